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
    QString file;             // the fleet file, for the messages
    int addressLine = 0;      // where Address is given
    int passwordLine = 0;     // where PasswordFile or PasswordVariable is given
    // The fleet file's folder where PasswordFile was given relative to it: the file must stay in it.
    QString passwordFolder;
};

struct FleetFile {
    QList<FleetEntry> entries; // in the order of the file
    QString error;             // "FILE:LINE: what is wrong"; nothing is served then
};

// Reads a fleet file. Sections name terminals; keys (in any letter case) are Address, FtpPort,
// TelnetPort, Login, PasswordFile (relative to the fleet file's folder, and then inside it),
// PasswordVariable and Groups (separated by commas or blanks). A password itself is refused: the
// file is meant to be shared, a password in it would be readable by everyone who can read the file.
// Two entries are one terminal when their hosts match in any letter case and their FTP ports match,
// `defaultFtpPort` standing for a port not given.
FleetFile readFleetFile(const QString& path, quint16 defaultFtpPort = 21);

// The entries that belong to at least one of `groups` (compared without regard to letter case);
// every entry when `groups` is empty. A group with no terminal is an error: it is a typing mistake.
std::optional<QList<FleetEntry>> selectGroups(const QList<FleetEntry>& entries, const QStringList& groups,
                                              QString& error);

// The terminals of the entries with their credentials: the password from its file or variable, or
// the stored one of the host (of the stored entry with that login, when a login is given), and the
// host looked up where it is a name. A password file is read only when it is a regular file of the
// user's own that neither group nor others can read. `error` is "FILE:LINE: what is wrong".
std::optional<QList<Target>> fleetTargets(const QList<FleetEntry>& entries, const StoredLists& stored,
                                          QString& error);

} // namespace cli
} // namespace tav
