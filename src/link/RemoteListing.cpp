#include "link/RemoteListing.h"

#include "platform/ErrorCodes.h"

#include <QStringList>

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

std::int64_t entrySize(const FindData& entry)
{
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto& field = entry.cFileName;
    const auto nul = std::size_t(std::find(field.begin(), field.end(), '\0') - field.begin());
    const QStringList words = QString::fromLatin1(field.data(), qsizetype(std::min(nul, kNameColumn - 1)))
                                  .split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (!months.contains(words[i]))
            continue;
        bool number = false;
        const qlonglong size = words[i - 1].toLongLong(&number);
        return number && size >= 0 ? size : -1;
    }
    return -1;
}

ListingResult ReadRemoteListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                                int consumed,
                                const std::function<bool(const std::optional<QString>& name)>& deliver,
                                std::int64_t* listedSize)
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
        if (entry.cFileName[0] == kFolderMark)
            continue;
        if (listedSize)
            *listedSize = entrySize(entry);
        if (!deliver(entryName(entry))) {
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

bool isSafeRemoteName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

} // namespace tav
