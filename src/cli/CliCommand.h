#pragma once

#include "net/TerminalAddress.h"
#include "view/Config.h"
#include "view/Selections.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace tav {

struct StoredLists;

namespace cli {

inline const QString kCliName = QStringLiteral("tavorlin-cli");
// Passwords may come from the environment: unlike the arguments, other users cannot read it.
inline const char* const kPasswordVariable = "TAVORLIN_PASSWORD";
// The password file "-" is standard input.
inline const QString kStandardInput = QStringLiteral("-");

// The exit status of the program and of the service of one terminal.
namespace exitcode {
constexpr int Served = 0;     // every terminal served, every file transferred
constexpr int Failed = 1;     // a terminal failed or a file was not transferred
constexpr int Usage = 2;      // the command line (or the stored list it relies on) was unusable;
                              // diff: the two sides could not be compared
constexpr int NotReached = 3; // no terminal answered the reachability check
} // namespace exitcode

enum class Action {
    Help,
    Version,
    Terminals,
    Check,
    Download,
    Upload,
    Restore,
    Backup,
    Backups,
    Diff,
    Discover
};

// The command's name as typed ("download", "restore", ...).
QString actionName(Action action);

// A terminal as --terminal names it (HOST or HOST:PORT): parsed where the window parses its entries.
using tav::parseTerminalAddress;
using tav::TerminalAddress;

struct Command {
    Action action = Action::Help;
    QString project;       // as given; made absolute by projectPath()
    QStringList terminals; // --terminal values, or the address of check
    bool all = false;
    QString login;        // --login; empty: the stored credentials
    QString passwordFile; // --password-file; kStandardInput for standard input
    bool yes = false;
    bool noRestart = false;
    bool noBackup = false;
    bool dryRun = false;
    bool json = false;    // one JSON object per terminal on standard output, report lines on standard error
    QString backupFolder; // restore --backup; empty: the newest backup of the terminal
    bool pc = false;      // backups, restore: the backups of the project on the PC, not of a terminal
    bool timestamps = false;
    int jobs = 1;
    std::optional<int> connections; // --connections, instead of the settings' FtpConnections
    bool quiet = false;                // only the errors and the Result line
    bool verbose = false;              // the FTP commands and replies as well
    std::optional<quint16> telnetPort; // --telnet-port, instead of the settings' TelnetPort
    QString configFile;                // --config; empty: the per-user settings file
    QString helpTopic;                 // help COMMAND, COMMAND --help: the command whose help to show
    QString fleetFile;                 // --fleet; empty: [Config] Fleet where --group is given
    QStringList groups;                // --group values: the fleet's terminals of these groups
    bool ifChanged = false;            // download: leave a terminal that holds the project exactly
    bool staged = false;               // download: every file under a temporary name, then swapped in
    QString network;                   // discover: NETWORK/PREFIX to search
    bool add = false;                  // discover: store the terminals found
    std::optional<quint16> ftpPort;    // discover --ftp-port, instead of the settings' FtpPort
    // download in waves: the first `canary` terminals, then waves of `wave` (default --jobs); no
    // wave starts after a failure, and a failed terminal gets its backup back unless noRestoreFailed.
    std::optional<int> canary;
    std::optional<int> wave;
    bool noRestoreFailed = false;
    bool stopOnFailure = false; // no further terminal is started after the first failure
    // Whether the terminals are served as a rollout: each one's result in its words, a summary.
    bool rollout() const { return canary.has_value() || stopOnFailure; }
    // Whether the terminals come from a fleet file.
    bool fromFleet() const { return !fleetFile.isEmpty() || !groups.isEmpty(); }
};

struct ParseResult {
    std::optional<Command> command;
    QString error; // why the command line is unusable (exit 2)
};

// Parses the arguments, program name first.
ParseResult parseCommandLine(const QStringList& arguments);

// The name of a target where a file name holds it: "{terminal}" in upload's --project.
inline const QString kTerminalPlaceholder = QStringLiteral("{terminal}");

// A terminal to serve and the credentials to use for it.
struct Target {
    QString address; // as given (with its port, if any): the prefix of its lines and its JSON name
    TerminalLogin login;
    QString host;                      // the address without the port
    std::optional<quint16> ftpPort;    // the port given with it; none: the settings' FtpPort
    std::optional<quint16> telnetPort; // its own (fleet file); none: --telnet-port or the settings'
    QString name;                      // its name in the fleet file; else the address
    QString hostName;                  // the name that `host` was looked up from; empty: none
};

// Each target's host as the IPv4 address to use (a host name looked up, its name kept in hostName);
// the reason, in words, where one has none.
QString resolveHosts(QList<Target>& targets);

struct TargetsResult {
    QList<Target> targets;
    QString error; // exit 2
};

// Where a password comes from when --login is given: the password file (read by readPassword)
// or the environment variable.
struct PasswordSources {
    std::optional<QString> fromFile;        // read from --password-file, when given
    std::optional<QString> fromEnvironment; // TAVORLIN_PASSWORD, when set
};

// The terminals of the command with their credentials: every stored terminal (--all), or each
// given address with the first stored entry of that address, or all of them with --login and the
// password of `passwords`. Never takes an empty password: it would be a failed login at best.
TargetsResult resolveTargets(const Command& command, const StoredLists& stored,
                             const PasswordSources& passwords);

// The first line of `stream` without its line end; nullopt with `error` when there is none or it
// is longer than a password can be. Reads no more than that line. On a TTY the typing is not
// echoed (the prompt goes to standard error).
std::optional<QString> readPassword(std::FILE* stream, const QString& origin, QString& error);
// The same from a file, or from standard input for kStandardInput.
std::optional<QString> readPasswordFile(const QString& path, QString& error);
// The same from a file that a shared file names: read only when it is a regular file (so a FIFO
// cannot hold the command), the user's own, and neither group nor others can read it.
std::optional<QString> readPrivatePasswordFile(const QString& path, QString& error);

// The project file as an absolute path, or the reason it cannot be used for the action.
struct ProjectResult {
    QString path;
    QString error;
};
ProjectResult projectPath(const Command& command);

} // namespace cli
} // namespace tav
