#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tav {

struct StoredLists;

namespace cli {

struct Target;

// One terminal of a fleet file: a [NAME] section with its keys.
struct FleetEntry {
    QString name; // the section's name: letters, digits, ".", "_" and "-"
    QString host;
    std::optional<quint16> ftpPort;
    std::optional<quint16> telnetPort;
    QString login;            // empty: the login stored for the host
    QString passwordFile;     // absolute; the password is its first line
    QString passwordVariable; // the environment variable that holds the password
    QStringList groups;       // plants, lines, whatever the user groups terminals by
    int line = 0;             // where its section starts, for the messages
};

struct FleetFile {
    QList<FleetEntry> entries; // in the order of the file
    QString error;             // "FILE:LINE: what is wrong"; nothing is served then
};

// Reads a fleet file. Sections name terminals; keys (in any letter case) are Address, FtpPort,
// TelnetPort, Login, PasswordFile (relative to the fleet file's folder), PasswordVariable and
// Groups (separated by commas or blanks). A password itself is refused: the file is meant to be
// shared, a password in it would be readable by everyone who can read the file.
FleetFile readFleetFile(const QString& path);

// The entries that belong to at least one of `groups` (compared without regard to letter case);
// every entry when `groups` is empty. A group with no terminal is an error: it is a typing mistake.
std::optional<QList<FleetEntry>> selectGroups(const QList<FleetEntry>& entries, const QStringList& groups,
                                              QString& error);

// The terminals of the entries with their credentials: the password from its file or variable, or
// the stored one of the host (of the stored entry with that login, when a login is given).
std::optional<QList<Target>> fleetTargets(const QList<FleetEntry>& entries, const StoredLists& stored,
                                          QString& error);

} // namespace cli
} // namespace tav
