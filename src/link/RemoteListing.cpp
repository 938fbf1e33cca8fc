#include "link/RemoteListing.h"

#include "net/ErrorCodes.h"
#include "net/FtpReplyReader.h"

#include <QByteArrayView>

#include <algorithm>
#include <deque>
#include <memory>

namespace tav {

namespace {
// The field up to its first NUL.
QByteArrayView fieldText(const FindData& entry)
{
    const auto& field = entry.line;
    const auto nul = std::size_t(std::find(field.begin(), field.end(), '\0') - field.begin());
    return QByteArrayView(field.data(), qsizetype(nul));
}

// The texts of a listing's lines, side by side in blocks that never move: a block of ten thousand
// lines costs no allocation per line.
class LineTexts {
public:
    QByteArray add(QByteArrayView text)
    {
        if (m_blocks.empty() || m_blocks.back().size() + text.size() > kBlock) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlock);
        }
        QByteArray& block = m_blocks.back();
        const qsizetype at = block.size();
        block.append(text);
        return QByteArray::fromRawData(block.constData() + at, text.size());
    }

private:
    static constexpr qsizetype kBlock = 64 * 1024; // more than a line of the listing record
    std::deque<QByteArray> m_blocks;
};

ListingLine lineOf(const FindData& entry, LineTexts& texts)
{
    const QByteArrayView text = fieldText(entry);
    const auto& field = entry.line;
    const bool nulInside =
        std::any_of(field.begin() + text.size(), field.end(), [](char c) { return c != 0; });
    return {texts.add(text), nulInside, entry.cut};
}

// The lines as the FTP layer held them, each read as its listing record would hold it: cut to the
// record, its text up to the first NUL. Let go block by block once read into entries.
class HeldLines : public ListingLineSource {
public:
    explicit HeldLines(ListingLines& lines)
        : m_lines(lines)
    {
    }
    qsizetype size() const override { return qsizetype(m_lines.size()); }
    ListingLine at(qsizetype index) const override
    {
        const std::string_view line = m_lines[std::size_t(index)];
        const std::string_view field = line.substr(0, kListingLineLength);
        const std::size_t nul = std::min(field.find('\0'), field.size());
        const bool nulInside =
            std::any_of(field.begin() + qsizetype(nul), field.end(), [](char c) { return c != 0; });
        return {QByteArray::fromRawData(field.data(), qsizetype(nul)), nulInside,
                line.size() > kListingLineLength};
    }
    void doneBefore(qsizetype index) override { m_lines.releaseBefore(std::size_t(index)); }

private:
    ListingLines& m_lines;
};

// `keep` says which entries stay, once the form is known and whether the listing came whole.
using ReadingKeep = std::function<bool(ListingForm form, bool complete, const RemoteEntry& entry)>;

EntryKeep entryKeep(const ReadingKeep& keep, bool complete)
{
    if (!keep)
        return {};
    return
        [&keep, complete](ListingForm form, const RemoteEntry& entry) { return keep(form, complete, entry); };
}

// One listing read whole and then in its form.
struct WholeListing {
    ListingEnd end = ListingEnd::Complete;
    std::uint32_t error = 0;
    ListingReading reading;
    std::shared_ptr<void> find; // closes the find handle when the last holder lets go
};

// The calls go in the order that the terminal's form asks: the consumed entries read into the
// record as it stands, every later one into a cleared record.
WholeListing readWholeListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                              int consumed, const ReadingKeep& keep = {})
{
    WholeListing listing;
    FindData entry;
    entry.line.fill('\0');
    const InternetHandle find = ftp.findFirstFile(connection, pattern, entry);
    if (find == kNoHandle) {
        listing.end = ListingEnd::NotStarted;
        listing.error = ftp.lastError();
        return listing;
    }
    listing.find = std::shared_ptr<void>(nullptr, [&ftp, find](void*) { ftp.closeHandle(find); });
    // Where the FTP layer hands its lines over, they are read where they are: no copy of them.
    ListingLines held;
    if (ftp.takeListing(find, held)) {
        HeldLines lines(held);
        listing.reading = readListingLines(lines, consumed, entryKeep(keep, true));
        return listing;
    }
    LineTexts texts;
    QList<ListingLine> lines{lineOf(entry, texts)};
    for (int skipped = 1; skipped < consumed; ++skipped)
        if (ftp.findNextFile(find, entry))
            lines << lineOf(entry, texts);
    for (;;) {
        entry.line.fill('\0');
        entry.cut = false;
        if (!ftp.findNextFile(find, entry)) {
            const std::uint32_t error = ftp.lastError();
            if (error != err::NoMoreFiles) {
                listing.end = ListingEnd::Failed;
                listing.error = error;
            }
            break;
        }
        lines << lineOf(entry, texts);
    }
    // What came before a failure is read too: a caller that acts on each name as it comes has
    // acted on those.
    listing.reading = readListingLines(lines, consumed, entryKeep(keep, listing.end == ListingEnd::Complete));
    return listing;
}

RemoteFiles filesOf(WholeListing&& listing, const std::function<bool(const RemoteEntry&)>& wanted)
{
    RemoteFiles files;
    files.end = listing.end;
    files.error = listing.error;
    files.form = listing.reading.form;
    files.unknownLine = std::move(listing.reading.unknownLine);
    files.find = std::move(listing.find);
    files.files = std::move(listing.reading.entries);
    files.files.removeIf([&](const RemoteEntry& entry) { return entry.folder || !wanted(entry); });
    return files;
}
} // namespace

std::optional<QString> entryName(const FindData& entry)
{
    return terminalName(fieldText(entry));
}

RemoteFiles readRemoteListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                              int consumed)
{
    return filesOf(readWholeListing(ftp, connection, pattern, consumed),
                   [](const RemoteEntry&) { return true; });
}

QString listingFailureLine(std::uint32_t error)
{
    return error == err::NotEnoughMemory ? QStringLiteral("Listing too long") : QString::number(error);
}

QString listingFailureLine(std::uint32_t error, const QString& directory, int timeoutSeconds)
{
    if (error == err::Timeout)
        return QStringLiteral("timed out waiting for the listing of %1 (FtpTimeout=%2 s)")
            .arg(directory.isEmpty() ? QStringLiteral("the login directory") : directory)
            .arg(timeoutSeconds);
    return listingFailureLine(error);
}

RemoteFiles listRemoteFiles(FtpService& ftp, InternetHandle connection, RemoteFileSet set)
{
    return listRemoteFiles(ftp, connection, set, {});
}

RemoteFiles listRemoteFiles(FtpService& ftp, InternetHandle connection, RemoteFileSet set,
                            const std::function<bool(const RemoteEntry&)>& keep)
{
    const auto any = [](const RemoteEntry&) { return true; };
    // Each reading keeps only what its result would hold, as `keep` takes it. A pattern's listing
    // that came whole in a common form is read again without the pattern: its entries need not
    // be built at all, nor shown to `keep`.
    const auto keeping = [&keep](bool patterned, bool iniOnly) -> ReadingKeep {
        if (!keep && !patterned)
            return {};
        return [&keep, patterned, iniOnly](ListingForm form, bool complete, const RemoteEntry& entry) {
            if (patterned && complete && form != ListingForm::Terminal)
                return false;
            if (entry.folder || (iniOnly && !(entry.name && isIniFileName(*entry.name))))
                return false;
            return !keep || keep(entry);
        };
    };
    if (set != RemoteFileSet::Whole) {
        const bool settings = set == RemoteFileSet::SettingsFiles;
        WholeListing patterned =
            readWholeListing(ftp, connection, settings ? QStringLiteral("*.INI") : QStringLiteral("*.*"),
                             settings ? kIniLeadingEntries : kProjectLeadingEntries, keeping(true, false));
        if (patterned.end == ListingEnd::Complete && patterned.reading.form == ListingForm::Terminal)
            return filesOf(std::move(patterned), any);
        // Only a listing that was read, or that the server answered with no match, is worth another
        // try; a lost connection or a timeout would only come again.
        const bool refused = patterned.end == ListingEnd::NotStarted &&
                             (patterned.error == err::NoMoreFiles || patterned.error == err::ExtendedError);
        if (patterned.end == ListingEnd::Failed || (patterned.end == ListingEnd::NotStarted && !refused))
            return filesOf(std::move(patterned), any);
        // Neither the pattern's names nor its handle are needed beside the whole listing.
        patterned.find.reset();
        patterned.reading.entries = {};
        WholeListing whole = readWholeListing(ftp, connection, QString(), -1, keeping(false, settings));
        // A server in a common form sends nothing at all for an empty directory, which is then no
        // failure: the directory of a new bench terminal is empty.
        if (whole.end == ListingEnd::NotStarted && whole.error == err::NoMoreFiles)
            return RemoteFiles{ListingEnd::Complete, 0, ListingForm::Unix, {}, {}, {}};
        // Where the whole listing was refused as well, the pattern's refusal says why; one that
        // stalled or broke says so itself, never through the pattern's refusal or the reply
        // that came before its stall.
        const bool wholeRefused = whole.end == ListingEnd::NotStarted &&
                                  (whole.error == err::NoMoreFiles || whole.error == err::ExtendedError);
        if (wholeRefused && patterned.end == ListingEnd::NotStarted)
            return filesOf(std::move(patterned), any);
        if (!settings)
            return filesOf(std::move(whole), any);
        return filesOf(std::move(whole),
                       [](const RemoteEntry& entry) { return entry.name && isIniFileName(*entry.name); });
    }
    WholeListing whole = readWholeListing(ftp, connection, QString(), -1, keeping(false, false));
    if (whole.end == ListingEnd::NotStarted && whole.error == err::NoMoreFiles)
        return RemoteFiles{ListingEnd::Complete, 0, ListingForm::Unix, {}, {}, {}};
    return filesOf(std::move(whole), any);
}

bool isIniFileName(const QString& name)
{
    // Asked of every file of the project: an ASCII ending is compared in place, any other goes
    // through the full upper-casing (some letters upper-case to "I").
    const QStringView end = QStringView(name).right(3);
    const bool ascii = std::all_of(end.begin(), end.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        return end.toString().toUpper() == QLatin1String("INI");
    return end.compare(QLatin1String("INI"), Qt::CaseInsensitive) == 0;
}

bool isSafeRemoteName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

} // namespace tav
