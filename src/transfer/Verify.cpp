#include "transfer/Verify.h"

#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "transfer/StagedNames.h"

#include <QFile>

#include <algorithm>
#include <array>

#include <sys/stat.h>

#include <cerrno>

namespace tav {

void reportFailure(MainView& view, TransferSummary& summary, const QString& text)
{
    view.addReport(text);
    summary.errors << text;
    // A line that is a bare error number (a listing that failed, say) keeps the number for the
    // meaning the command line adds.
    bool number = false;
    const uint code = text.toUInt(&number);
    if (number && !text.startsWith(u'+'))
        noteErrorCode(summary, code);
}

void reportListingFailure(MainView& view, TransferSummary& summary, std::uint32_t error,
                          const QString& directory, int timeoutSeconds)
{
    reportFailure(view, summary, listingFailureLine(error));
    if (error == err::Timeout && summary.listingTimeout.isEmpty())
        summary.listingTimeout = listingFailureLine(error, directory, timeoutSeconds);
}

std::optional<SentFile> describeSent(const QString& localPath, const QString& remoteName, TransferType type)
{
    // A binary file needs its size alone: one status call, where opening a file through its
    // descriptor's /proc name costs several, before each of ten thousand sends.
    if (type != TransferType::Ascii) {
        struct stat info {};
        if (::stat(QFile::encodeName(localPath).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return SentFile{remoteName, qint64(info.st_size), 0, false};
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    SentFile sent{remoteName, file.size(), 0, true};
    std::array<char, 64 * 1024> buffer{};
    qint64 read = 0;
    while ((read = file.read(buffer.data(), qint64(buffer.size()))) > 0)
        sent.carriageReturns += std::count(buffer.data(), buffer.data() + read, '\r');
    if (read < 0)
        return std::nullopt;
    return sent;
}

bool sentSizeMatches(const SentFile& sent, qint64 listed)
{
    return listed == sent.size || (sent.ascii && listed == sent.size - sent.carriageReturns);
}

bool receivedSizeMatches(const ReceivedFile& received, qint64 listed, TransferType type)
{
    return received.size == listed ||
           (type == TransferType::Ascii && received.size - received.carriageReturns == listed);
}

ReceivedText copyReceivedText(const QString& from, LocalFileWriter& into)
{
    ReceivedText text;
    QFile wire(from);
    if (!wire.open(QIODevice::ReadOnly)) {
        text.error = EIO;
        return text;
    }
    if (!into.open()) {
        text.error = into.error() != 0 ? into.error() : EIO;
        return text;
    }
    std::array<char, 64 * 1024> buffer{};
    QByteArray out;
    out.reserve(qsizetype(buffer.size()) + 2);
    qint64 returns = 0; // CRs held back: whether they end a line is known only at the next byte
    qint64 read = 0;
    const auto flushReturns = [&](qint64 count) {
        out.append(QByteArray(qsizetype(count), '\r'));
        text.written += count;
    };
    while ((read = wire.read(buffer.data(), qint64(buffer.size()))) > 0) {
        text.size += read;
        out.clear();
        for (qint64 i = 0; i < read; ++i) {
            const char c = buffer[std::size_t(i)];
            if (c == '\r') {
                ++text.carriageReturns;
                // Only whether two stand before a LF matters: a run of CRs is never held whole.
                if (++returns > 2) {
                    flushReturns(1);
                    returns = 2;
                }
                continue;
            }
            if (c == '\n') {
                ++text.lineFeeds;
                // CR CR LF: the server's CR before the terminal's CR LF.
                flushReturns(returns >= 2 ? returns - 1 : returns);
            } else {
                flushReturns(returns);
            }
            returns = 0;
            out.append(c);
            ++text.written;
        }
        if (!out.isEmpty() && !into.write(out.constData(), std::size_t(out.size()))) {
            text.error = into.error() != 0 ? into.error() : EIO;
            return text;
        }
    }
    if (read < 0) {
        text.error = EIO;
        return text;
    }
    out.clear();
    flushReturns(returns);
    if (!out.isEmpty() && !into.write(out.constData(), std::size_t(out.size())))
        text.error = into.error() != 0 ? into.error() : EIO;
    return text;
}

bool receivedTextMatches(const ReceivedText& text, qint64 listed)
{
    return text.size == listed || text.size - text.lineFeeds == listed ||
           text.size - text.carriageReturns == listed;
}

namespace {

// Reads a text file in pieces with each CR LF given as LF.
class TextLines {
public:
    explicit TextLines(const QString& path)
        : m_file(path)
    {
        m_ok = m_file.open(QIODevice::ReadOnly);
    }
    bool ok() const { return m_ok; }
    // The next byte, or -1 at the end (and on a read error, with ok() false).
    int next()
    {
        const int c = raw();
        if (c != '\r')
            return c;
        if (peek() == '\n')
            return raw();
        return c;
    }

private:
    int raw()
    {
        if (m_at == m_size && !fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[std::size_t(m_at++)]);
    }
    int peek()
    {
        if (m_at == m_size && !fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[std::size_t(m_at)]);
    }
    bool fill()
    {
        m_at = 0;
        m_size = m_file.read(m_buffer.data(), qint64(m_buffer.size()));
        if (m_size < 0)
            m_ok = false;
        if (m_size <= 0) {
            m_size = 0;
            return false;
        }
        return true;
    }

    QFile m_file;
    bool m_ok = false;
    std::array<char, 64 * 1024> m_buffer{};
    qint64 m_at = 0;
    qint64 m_size = 0;
};

} // namespace

bool sameText(const QString& first, const QString& second)
{
    TextLines a(first);
    TextLines b(second);
    if (!a.ok() || !b.ok())
        return false;
    for (;;) {
        const int x = a.next();
        const int y = b.next();
        if (x != y || !a.ok() || !b.ok())
            return false;
        if (x < 0)
            return true;
    }
}

SizeListing listSizes(FtpService& ftp, InternetHandle connection, const QList<SentFile>& wanted,
                      const QString& directory, int timeoutSeconds)
{
    SizeListing listing;
    listing.sizes.reserve(wanted.size());
    for (const SentFile& file : wanted)
        listing.sizes.insert(file.name, kNotListed);
    // Each entry is looked up as it is read, and none is kept: ten thousand of them need not stand
    // beside the sizes. An entry is only looked up by its name; one whose name was cut or ended by
    // a NUL names another file, or none.
    QStringList staged;
    const RemoteFiles files =
        listRemoteFiles(ftp, connection, RemoteFileSet::Whole, [&](const RemoteEntry& entry) {
            if (!entry.name || entry.damaged)
                return false;
            if (const auto found = listing.sizes.find(*entry.name); found != listing.sizes.end())
                *found = entry.size.value_or(kNoSize);
            else if (isStagedName(*entry.name) && isSafeRemoteName(*entry.name))
                staged << *entry.name;
            return false;
        });
    const bool whole = files.end == ListingEnd::Complete && files.form != ListingForm::Unknown;
    if (!whole) // what was looked up came from a listing that does not count
        for (qint64& size : listing.sizes)
            size = kNotListed;
    switch (files.end) {
    case ListingEnd::Complete:
        break;
    case ListingEnd::NotStarted:
    case ListingEnd::Failed:
        listing.error = files.error;
        listing.failure = listingFailureLine(files.error);
        if (files.error == err::Timeout && timeoutSeconds > 0)
            listing.timeoutWords = listingFailureLine(files.error, directory, timeoutSeconds);
        return listing;
    }
    if (files.form == ListingForm::Unknown) {
        listing.failure = unknownFormLine(files.unknownLine, QStringLiteral("the files were not verified"));
        return listing;
    }
    listing.staged = std::move(staged);
    listing.ok = true;
    return listing;
}

int checkSent(MainView& view, TransferSummary& summary, const QList<SentFile>& sent,
              const SizeListing& listing)
{
    int failed = 0;
    for (const SentFile& file : sent) {
        const auto listed = listing.sizes.constFind(file.name);
        if (listed == listing.sizes.cend() || *listed == kNotListed) {
            reportFailure(view, summary, QStringLiteral("Missing on the terminal: ") + file.name);
            ++failed;
        } else if (*listed == kNoSize) {
            reportFailure(view, summary,
                          QStringLiteral("Size mismatch: %1 (sent %2 bytes, the terminal lists no size)")
                              .arg(file.name)
                              .arg(file.size));
            ++failed;
        } else if (!sentSizeMatches(file, *listed)) {
            reportFailure(view, summary,
                          QStringLiteral("Size mismatch: %1 (sent %2 bytes, the terminal holds %3)")
                              .arg(file.name)
                              .arg(file.size)
                              .arg(*listed));
            ++failed;
        } else {
            ++summary.counts.verified;
        }
    }
    return failed;
}

} // namespace tav
