#include "link/RemoteListing.h"

#include "platform/ErrorCodes.h"

#include <QByteArrayView>

#include <algorithm>

namespace tav {

namespace {
// The terminal's listing lines carry the file name from this column on.
constexpr std::size_t kNameColumn = 58;
// The first character of a listing line that names a folder.
constexpr char kFolderMark = 'd';
} // namespace

std::optional<QString> entryName(const FindData& entry)
{
    const auto& field = entry.cFileName;
    const auto nul = std::size_t(std::find(field.begin(), field.end(), '\0') - field.begin());
    if (nul < kNameColumn - 1)
        return std::nullopt;
    const char* start = field.data() + (kNameColumn - 1);
    return QString::fromLatin1(start, qsizetype(nul - (kNameColumn - 1)));
}

ListingResult ReadRemoteListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                                int consumed,
                                const std::function<bool(const std::optional<QString>& name)>& deliver)
{
    return ReadRemoteEntries(
        ftp, connection, pattern, consumed,
        [&](const std::optional<QString>& name, const FindData&) { return deliver(name); });
}

ListingResult ReadRemoteEntries(
    FtpService& ftp, InternetHandle connection, const QString& pattern, int consumed,
    const std::function<bool(const std::optional<QString>& name, const FindData& entry)>& deliver)
{
    FindData entry;
    entry.cFileName.fill('\0');
    const InternetHandle find = ftp.FtpFindFirstFileA(connection, pattern, entry);
    if (find == kNoHandle)
        return {ListingEnd::NotStarted};

    // The find-first entry counts as the first consumed one; the others are read into the same
    // record and left unlooked-at, as the terminal's leading lines hold no file.
    for (int skipped = 1; skipped < consumed; ++skipped)
        ftp.InternetFindNextFileA(find, entry);

    ListingResult result{ListingEnd::Complete};
    for (;;) {
        entry.cFileName.fill('\0');
        if (!ftp.InternetFindNextFileA(find, entry)) {
            const std::uint32_t error = ftp.lastError();
            result = error == err::NoMoreFiles ? ListingResult{ListingEnd::Complete}
                                               : ListingResult{ListingEnd::Failed, error};
            break;
        }
        // A folder is no file of the project: neither deleted nor fetched, nor missed.
        if (isFolderEntry(entry))
            continue;
        if (!deliver(entryName(entry), entry)) {
            result = {ListingEnd::Stopped};
            break;
        }
    }
    ftp.InternetCloseHandle(find);
    return result;
}

QString listingFailureLine(std::uint32_t error)
{
    return error == err::NotEnoughMemory ? QStringLiteral("Listing too long") : QString::number(error);
}

std::optional<qint64> entrySize(const FindData& entry)
{
    const auto& field = entry.cFileName;
    const auto nul = std::size_t(std::find(field.begin(), field.end(), '\0') - field.begin());
    // The words of the columns before the name, read from their end in place: a verification
    // reads ten thousand of these lines. Words are split as QByteArray::simplified() splits them.
    const char* const begin = field.data();
    const char* end = begin + std::min(nul, kNameColumn - 1);
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto previousWord = [&]() -> QByteArrayView {
        while (end != begin && isSpace(end[-1]))
            --end;
        const char* const wordEnd = end;
        while (end != begin && !isSpace(end[-1]))
            --end;
        return QByteArrayView(end, wordEnd - end);
    };
    // permissions, links, owner, group, size, month, day, time: at least the size and the date.
    constexpr int kDateWords = 3;
    for (int i = 0; i < kDateWords; ++i)
        if (previousWord().isEmpty())
            return std::nullopt;
    const QByteArrayView sizeWord = previousWord();
    if (sizeWord.isEmpty() || previousWord().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 size = sizeWord.toLongLong(&ok);
    if (!ok || size < 0)
        return std::nullopt;
    return size;
}

bool isFolderEntry(const FindData& entry)
{
    return entry.cFileName[0] == kFolderMark;
}

bool isSafeRemoteName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

} // namespace tav
