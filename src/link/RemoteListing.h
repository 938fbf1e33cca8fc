#pragma once

#include "link/ListingForms.h"
#include "net/FtpService.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

enum class ListingEnd { NotStarted, Complete, Failed };

// The name of an entry: from character 58 (1-based) of the listing line up to the first NUL, as ISO 8859-1;
// nullopt when the first NUL stands before character 58.
std::optional<QString> entryName(const FindData& entry);

// The terminal's listings open with entries that name no file: "total N", then "." and ".." for
// "*.*"; "*.INI" has the first alone.
constexpr int kProjectLeadingEntries = 3;
constexpr int kIniLeadingEntries = 1;

// The report line of a listing that failed or was not started with `error`: "Listing too long" for
// a listing longer than the FTP layer holds, else the number.
QString listingFailureLine(std::uint32_t error);
// The same for a listing of `directory`, where one that FtpTimeout cut reads so: "timed out waiting
// for the listing of /fr0/APP (FtpTimeout=30 s)".
QString listingFailureLine(std::uint32_t error, const QString& directory, int timeoutSeconds);

// Which files of the current directory a routine works on.
enum class RemoteFileSet {
    ProjectFiles,  // the login directory's files, which the cleaning deletes and the upload fetches
    SettingsFiles, // the INI files of "/fr0/ETC"
    Whole,         // every file, from a listing without a pattern
};

// The files of one directory, read in the listing's own form; folders are left out. A listing that
// failed holds what came before the failure.
struct RemoteFiles {
    ListingEnd end = ListingEnd::Complete; // NotStarted, Complete or Failed
    std::uint32_t error = 0;               // Failed: the error; NotStarted: the opening call's
    ListingForm form = ListingForm::Unknown;
    QList<RemoteEntry> files;
    QByteArray unknownLine; // Complete in no known form: the line that no form reads
    // The listing's find handle stays open while this (or a copy) lives, so that a caller acting on
    // each name does so before the listing is closed.
    std::shared_ptr<void> find;
};

// Reads one listing of the connection's current directory with `pattern` (none: the whole
// directory) whole, and then in its form: for the terminal's, the first `consumed` entries (3 for
// "*.*", 1 for "*.INI") carry no file; -1 has the leading lines known by what they say.
RemoteFiles readRemoteListing(FtpService& ftp, InternetHandle connection, const QString& pattern,
                              int consumed);

// Lists the current directory for `set`. Where the terminal lists in its own form, the patterns
// "*.*" and "*.INI" with their leading entries are used; a server in another form matches patterns
// by its own rules ("*.*" needs a dot, "*.INI" is matched with case), so there the directory is
// listed whole and the files are picked by the program's rules (an INI file's name ends in INI in
// any case). An empty directory is complete with no files.
RemoteFiles listRemoteFiles(FtpService& ftp, InternetHandle connection, RemoteFileSet set);
// The same, each file that the result would hold handed to `keep` as it is read, in the listing's
// order; only those that it takes stay in the result. What it was handed counts only where the
// result came whole in a known form.
RemoteFiles listRemoteFiles(FtpService& ftp, InternetHandle connection, RemoteFileSet set,
                            const std::function<bool(const RemoteEntry&)>& keep);

// A file that goes to (or comes from) the terminal's INI directory: its last three characters,
// upper-cased, are "INI" (a shorter name is compared whole).
bool isIniFileName(const QString& name);

// A name from a listing that stays inside the directory it was listed in, here and on the PC: not
// empty, not "." or "..", and without "/" or "\".
bool isSafeRemoteName(const QString& name);

// The entry from `from` on that a fetching loop takes next, as the file following the one it
// fetches: the first whose name is safe and whole and that `wanted` takes, unless an entry without a
// name, where such a loop ends, comes first.
template <typename Wanted>
std::optional<FollowingFile> followingFetch(const QList<RemoteEntry>& files, qsizetype from, TransferType type,
                                            Wanted&& wanted)
{
    for (qsizetype i = from; i < files.size(); ++i) {
        const RemoteEntry& entry = files[i];
        if (!entry.name)
            return std::nullopt;
        if (!entry.damaged && isSafeRemoteName(*entry.name) && wanted(*entry.name))
            return FollowingFile{*entry.name, QString(), type};
    }
    return std::nullopt;
}

} // namespace tav
