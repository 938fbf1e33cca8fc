#pragma once

#include "platform/FtpService.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tav {

enum class ListingEnd { NotStarted, Complete, Failed, Stopped };

struct ListingResult {
    ListingEnd end;
    std::uint32_t error = 0;
};

// The name of an entry: from character 58 (1-based) of cFileName up to the first NUL, as ISO 8859-1;
// nullopt when the first NUL stands before character 58.
std::optional<QString> entryName(const FindData& entry);

// The terminal's listings open with entries that name no file: "total N", then "." and ".." for
// "*.*"; "*.INI" has the first alone.
constexpr int kProjectLeadingEntries = 3;
constexpr int kIniLeadingEntries = 1;

// Reads one listing of the connection's current directory and hands each entry's name to `deliver`,
// in the terminal's order. The first `consumed` entries (3 for "*.*", 1 for "*.INI") carry no file
// and are skipped; so is every later entry whose line starts with "d" (a folder). `deliver` returns false to
// stop early. The find handle is closed in every case in which it was opened.
ListingResult ReadRemoteListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                                int consumed,
                                const std::function<bool(const std::optional<QString>& name)>& deliver);

// The report line of a listing that failed or was not started with `error`: "Listing too long" for
// a listing longer than the FTP layer holds, else the number.
QString listingFailureLine(std::uint32_t error);
// The same, handing each entry's raw line over beside its name.
ListingResult ReadRemoteEntries(
    FtpService& ftp, InternetHandle connection, const QString& pattern, int consumed,
    const std::function<bool(const std::optional<QString>& name, const FindData& entry)>& deliver);

// The size field of an entry: the number before the date (month, day, time or year), which stand
// before the name's column; nullopt when there is no such number.
std::optional<qint64> entrySize(const FindData& entry);
// A folder's line starts with "d".
bool isFolderEntry(const FindData& entry);

// A name from a listing that stays inside the directory it was listed in, here and on the PC: not
// empty, not "." or "..", and without "/" or "\".
bool isSafeRemoteName(const QString& name);

} // namespace tav
