#include "transfer/Verify.h"

#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "transfer/StagedNames.h"

#include <QFile>

#include <algorithm>
#include <array>

#include <sys/stat.h>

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

SizeListing listSizes(FtpService& ftp, InternetHandle connection, const QList<SentFile>& wanted)
{
    SizeListing listing;
    listing.sizes.reserve(wanted.size());
    for (const SentFile& file : wanted)
        listing.sizes.insert(file.name, kNotListed);
    const RemoteFiles files = listRemoteFiles(ftp, connection, RemoteFileSet::Whole);
    switch (files.end) {
    case ListingEnd::Complete:
        break;
    case ListingEnd::NotStarted:
    case ListingEnd::Failed:
        listing.error = files.error;
        listing.failure = listingFailureLine(files.error);
        return listing;
    }
    if (files.form == ListingForm::Unknown) {
        listing.failure = unknownFormLine(files.unknownLine, QStringLiteral("the files were not verified"));
        return listing;
    }
    // An entry is only looked up by its name; one whose name was cut or ended by a NUL names
    // another file, or none.
    for (const RemoteEntry& entry : files.files) {
        if (!entry.name || entry.damaged)
            continue;
        if (const auto found = listing.sizes.find(*entry.name); found != listing.sizes.end())
            *found = entry.size.value_or(kNoSize);
        else if (isStagedName(*entry.name) && isSafeRemoteName(*entry.name))
            listing.staged << *entry.name;
    }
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
