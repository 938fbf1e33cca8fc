#include "cli/CliCommand.h"

#include "workbench/StoredSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace tav::cli {

namespace {

constexpr int kMaxJobs = 100;
// Longer first lines are taken as a wrong file rather than a password.
constexpr int kMaxPasswordBytes = 1024;

const QString kProject = QStringLiteral("project");
const QString kTerminal = QStringLiteral("terminal");
const QString kAll = QStringLiteral("all");
const QString kLogin = QStringLiteral("login");
const QString kPasswordFile = QStringLiteral("password-file");
const QString kPassword = QStringLiteral("password");
const QString kYes = QStringLiteral("yes");
const QString kNoRestart = QStringLiteral("no-restart");
const QString kNoBackup = QStringLiteral("no-backup");
const QString kDryRun = QStringLiteral("dry-run");
const QString kJson = QStringLiteral("json");
const QString kBackup = QStringLiteral("backup");
const QString kPc = QStringLiteral("pc");
const QString kTimestamps = QStringLiteral("timestamps");
const QString kJobs = QStringLiteral("jobs");
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");

struct ActionEntry {
    const char* name;
    Action action;
    QStringList options; // the options that apply to it
};

const QList<ActionEntry>& actionTable()
{
    static const QList<ActionEntry> table{
        {"terminals", Action::Terminals, {kJson}},
        {"check", Action::Check, {kLogin, kPasswordFile, kTimestamps, kJson}},
        {"download",
         Action::Download,
         {kProject, kTerminal, kAll, kLogin, kPasswordFile, kYes, kNoRestart, kNoBackup, kDryRun, kTimestamps,
          kJobs, kJson}},
        {"upload",
         Action::Upload,
         {kProject, kTerminal, kLogin, kPasswordFile, kYes, kNoBackup, kTimestamps, kJson}},
        {"restore",
         Action::Restore,
         {kTerminal, kBackup, kLogin, kPasswordFile, kYes, kNoRestart, kNoBackup, kDryRun, kTimestamps, kJson,
          kPc, kProject}},
        {"backup", Action::Backup, {kTerminal, kLogin, kPasswordFile, kTimestamps, kJson}},
        {"backups", Action::Backups, {kTerminal, kJson, kPc, kProject}},
        {"diff", Action::Diff, {kProject, kTerminal, kLogin, kPasswordFile, kTimestamps, kJson}},
    };
    return table;
}

// Restores the TTY's echo however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        if (tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

} // namespace

QString actionName(Action action)
{
    for (const ActionEntry& entry : actionTable())
        if (entry.action == action)
            return QLatin1StringView(entry.name);
    return QString();
}

ParseResult parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption project(kProject, QString(), QStringLiteral("FILE"));
    const QCommandLineOption terminal(kTerminal, QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption all(kAll);
    const QCommandLineOption login(kLogin, QString(), QStringLiteral("LOGIN"));
    const QCommandLineOption passwordFile(kPasswordFile, QString(), QStringLiteral("FILE"));
    // Known only to be refused with a reason, rather than as an unknown option.
    QCommandLineOption password(kPassword, QString(), QStringLiteral("PASSWORD"));
    password.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption yes(QStringList{QStringLiteral("y"), kYes});
    const QCommandLineOption noRestart(kNoRestart);
    const QCommandLineOption noBackup(kNoBackup);
    const QCommandLineOption dryRun(kDryRun);
    const QCommandLineOption json(kJson);
    const QCommandLineOption backup(kBackup, QString(), QStringLiteral("FOLDER"));
    const QCommandLineOption pc(kPc);
    const QCommandLineOption timestamps(kTimestamps);
    const QCommandLineOption jobs(QStringList{QStringLiteral("j"), kJobs}, QString(), QStringLiteral("N"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), kHelp});
    const QCommandLineOption version(kVersion);
    parser.addOptions({project, terminal, all, login, passwordFile, password, yes, noRestart, noBackup,
                       dryRun, json, backup, pc, timestamps, jobs, help, version});

    ParseResult result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(password)) {
        result.error = QStringLiteral("a password is never taken from the command line, where other users "
                                      "can read it: use --password-file FILE or %1")
                           .arg(QLatin1StringView(kPasswordVariable));
        return result;
    }
    Command command;
    if (parser.isSet(help)) {
        command.action = Action::Help;
        result.command = command;
        return result;
    }
    if (parser.isSet(version)) {
        command.action = Action::Version;
        result.command = command;
        return result;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    const QString name = positional.takeFirst();
    const ActionEntry* chosen = nullptr;
    for (const ActionEntry& candidate : actionTable())
        if (name == QLatin1StringView(candidate.name))
            chosen = &candidate;
    if (!chosen) {
        result.error = QStringLiteral("unknown command: %1").arg(name);
        return result;
    }
    command.action = chosen->action;
    for (const QString& option : parser.optionNames()) {
        // optionNames() gives the names as typed; map the short forms to the long ones.
        const QString longName = option == u"y" ? kYes : option == u"j" ? kJobs : option;
        if (!chosen->options.contains(longName)) {
            result.error = QStringLiteral("--%1 does not apply to %2").arg(longName, name);
            return result;
        }
    }

    const auto single = [&](const QCommandLineOption& option, QString& into) {
        const QStringList values = parser.values(option);
        if (values.size() > 1) {
            result.error = QStringLiteral("--%1 is given more than once").arg(option.names().last());
            return false;
        }
        into = values.value(0);
        if (!values.isEmpty() && into.isEmpty()) {
            result.error = QStringLiteral("--%1 needs a value").arg(option.names().last());
            return false;
        }
        return true;
    };
    if (!single(project, command.project) || !single(login, command.login) ||
        !single(passwordFile, command.passwordFile) || !single(backup, command.backupFolder))
        return result;
    command.terminals = parser.values(terminal);
    // Served twice, a terminal would be cleaned and sent to by two transfers at once.
    command.terminals.removeDuplicates();
    if (command.terminals.contains(QString())) {
        result.error = QStringLiteral("--terminal needs an address");
        return result;
    }
    command.all = parser.isSet(all);
    command.yes = parser.isSet(yes);
    command.noRestart = parser.isSet(noRestart);
    command.noBackup = parser.isSet(noBackup);
    command.dryRun = parser.isSet(dryRun);
    command.json = parser.isSet(json);
    command.pc = parser.isSet(pc);
    command.timestamps = parser.isSet(timestamps);
    if (parser.isSet(jobs)) {
        QString text;
        if (!single(jobs, text))
            return result;
        bool ok = false;
        command.jobs = text.toInt(&ok);
        if (!ok || command.jobs < 1 || command.jobs > kMaxJobs) {
            result.error =
                QStringLiteral("--jobs takes a number from 1 to %1, not %2").arg(kMaxJobs).arg(text);
            return result;
        }
    }
    if (!command.passwordFile.isEmpty() && command.login.isEmpty()) {
        result.error = QStringLiteral("--password-file goes with --login");
        return result;
    }

    switch (command.action) {
    case Action::Check:
        if (positional.size() != 1 || positional.first().isEmpty()) {
            result.error = QStringLiteral("check takes one terminal address");
            return result;
        }
        command.terminals = positional;
        positional.clear();
        break;
    case Action::Download:
        if (command.project.isEmpty()) {
            result.error = QStringLiteral("download needs --project FILE.ipp");
            return result;
        }
        if (command.all == !command.terminals.isEmpty()) {
            result.error = QStringLiteral("download needs either --terminal ADDRESS (one or more) or --all");
            return result;
        }
        break;
    case Action::Upload:
    case Action::Diff:
        if (command.project.isEmpty()) {
            result.error = QStringLiteral("%1 needs --project FILE.ipp").arg(name);
            return result;
        }
        if (command.terminals.size() != 1) {
            result.error = QStringLiteral("%1 takes exactly one --terminal ADDRESS").arg(name);
            return result;
        }
        break;
    case Action::Restore:
        if (command.pc) {
            // The PC's own backups: no terminal is touched.
            if (command.project.isEmpty() || !command.terminals.isEmpty() || !command.login.isEmpty() ||
                command.noRestart || command.noBackup || command.dryRun) {
                result.error =
                    QStringLiteral("restore --pc takes --project FILE.ipp [--backup FOLDER] [--yes] "
                                   "and no terminal");
                return result;
            }
            break;
        }
        if (!command.project.isEmpty()) {
            result.error = QStringLiteral("--project goes with restore --pc");
            return result;
        }
        [[fallthrough]];
    case Action::Backup:
        if (command.terminals.size() != 1) {
            result.error = QStringLiteral("%1 takes exactly one --terminal ADDRESS").arg(name);
            return result;
        }
        break;
    case Action::Backups:
        if (command.terminals.size() > 1 || (command.pc && !command.terminals.isEmpty())) {
            result.error =
                QStringLiteral("backups takes at most one --terminal ADDRESS, or --pc [--project FILE.ipp]");
            return result;
        }
        if (!command.pc && !command.project.isEmpty()) {
            result.error = QStringLiteral("--project goes with backups --pc");
            return result;
        }
        break;
    default:
        break;
    }
    if (!positional.isEmpty()) {
        result.error = QStringLiteral("unexpected argument: %1").arg(positional.first());
        return result;
    }
    result.command = command;
    return result;
}

QString helpText()
{
    return QStringLiteral(
               R"(Usage: %1 COMMAND [OPTIONS]

Moves the project of ZR operator terminals between this PC and the terminals with the same steps,
report lines and checks as the Tavorlin window, and the same stored terminals and settings.

Commands:
  terminals                      list the stored terminals: address and login
  check ADDRESS                  check that the terminal answers an echo and open the FTP
                                 connection, as selecting it in the window does
  download --project FILE.ipp (--terminal ADDRESS [--terminal ADDRESS ...] | --all)
                                 send the project to each terminal, then restart it over Telnet
  upload --project FILE.ipp --terminal ADDRESS
                                 fetch the terminal's project into FILE.ipp and its folder FILE/
  restore --terminal ADDRESS [--backup FOLDER]
                                 put a backup back on the terminal (the newest by default), as a
                                 download does: backup first, cleaning, sending, restart
  restore --pc --project FILE.ipp [--backup FOLDER]
                                 put back the project on the PC as an upload found it (the newest
                                 backup by default); the project as it is now is backed up first
  backup --terminal ADDRESS      back up the terminal's files now
  backups [--terminal ADDRESS]   list the backups: folder, time, files, bytes
  backups --pc [--project FILE.ipp]
                                 list the backups taken on the PC before uploads
  diff --project FILE.ipp --terminal ADDRESS
                                 compare the project with the terminal's files, byte by byte

Options:
  --project FILE.ipp             the project file; its folder (FILE without .ipp) lies beside it
  --terminal ADDRESS             a terminal to serve (download: repeatable)
  --all                          every stored terminal (download)
  --login LOGIN                  log in as LOGIN instead of with the stored credentials; the
                                 password comes from --password-file or $%2
  --password-file FILE           the password is the first line of FILE ("-": standard input)
  -y, --yes                      answer the confirmations with yes (needed without a TTY)
  --no-restart                   send the files but leave out the Telnet restart and its waits
  --no-backup                    leave out the backup of the terminal's files before a download,
                                 or of the project on the PC before an upload
  --pc                           the backups of projects on the PC (backups, restore)
  --dry-run                      connect and list, print what would be deleted, sent and backed
                                 up, and change nothing (download, restore)
  --backup FOLDER                the backup folder to restore (restore)
  --json                         one JSON object per terminal on standard output when it ends;
                                 the report lines go to standard error
  --timestamps                   put the elapsed seconds before each line
  -j, --jobs N                   serve up to N terminals at once, each with its own connection
                                 (download; default 1: one after another)
  -h, --help                     show this text
  --version                      show the version

Report lines go to standard output, prefixed by the terminal's address when several terminals
are served; the progress line goes to standard error when that is a TTY. Without --yes each
confirmation is asked on the TTY.

Credentials: the stored terminal with the same address (its first entry), or --login with the
password from --password-file or $%2. A password is never taken from the command line.

Exit status:
  0  every terminal served and every file transferred (diff: the same)
  1  a terminal failed or a file was not transferred (diff: different)
  2  usage error (nothing was done)
  3  no terminal could be reached (none answered the echo)

Settings (read, never written): $XDG_CONFIG_HOME/Tavorlin/Tavorlin.ini, see the README.
)")
        .arg(kCliName, QLatin1StringView(kPasswordVariable));
}

TargetsResult resolveTargets(const Command& command, const StoredLists& stored,
                             const PasswordSources& passwords)
{
    TargetsResult result;
    QStringList addresses = command.terminals;
    if (command.all) {
        if (stored.terminals.isEmpty()) {
            result.error = QStringLiteral("--all: there are no stored terminals");
            return result;
        }
        addresses = stored.terminals;
    }

    if (!command.login.isEmpty()) {
        std::optional<QString> password = passwords.fromFile;
        if (!password && passwords.fromEnvironment && !passwords.fromEnvironment->isEmpty())
            password = passwords.fromEnvironment;
        if (!password || password->isEmpty()) {
            result.error = QStringLiteral("--login needs a password: --password-file FILE or %1")
                               .arg(QLatin1StringView(kPasswordVariable));
            return result;
        }
        for (const QString& address : addresses)
            result.targets.append({address, {command.login, *password}});
        return result;
    }

    for (qsizetype n = 0; n < addresses.size(); ++n) {
        const QString& address = addresses[n];
        // --all serves every entry with its own credentials, also where an address is stored twice.
        const qsizetype index = command.all ? n : stored.terminals.indexOf(address);
        if (index < 0) {
            result.error =
                QStringLiteral("terminal %1 is not stored: give --login and a password").arg(address);
            return result;
        }
        const HmiLogin login = stored.logins.value(index);
        if (login.PW.isEmpty()) {
            result.error = QStringLiteral("the stored password of terminal %1 is empty or could not be read: "
                                          "give --login and a password")
                               .arg(address);
            return result;
        }
        result.targets.append({address, login});
    }
    return result;
}

std::optional<QString> readPassword(std::FILE* stream, const QString& origin, QString& error)
{
    const int fd = fileno(stream);
    std::optional<EchoOff> quiet;
    if (fd >= 0 && isatty(fd)) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        quiet.emplace(fd);
    }
    QByteArray line;
    bool ended = false;
    for (int c; (c = std::fgetc(stream)) != EOF;) {
        if (c == '\n') {
            ended = true;
            break;
        }
        if (line.size() == kMaxPasswordBytes) {
            error = QStringLiteral("the first line of %1 is too long for a password").arg(origin);
            return std::nullopt;
        }
        line.append(char(c));
    }
    if (quiet) {
        quiet.reset();
        std::fputs("\n", stderr);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        error = !ended && std::ferror(stream) ? QStringLiteral("%1 could not be read").arg(origin)
                                              : QStringLiteral("no password in %1").arg(origin);
        return std::nullopt;
    }
    return QString::fromUtf8(line);
}

std::optional<QString> readPasswordFile(const QString& path, QString& error)
{
    if (path == kStandardInput)
        return readPassword(stdin, QStringLiteral("standard input"), error);
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file) {
        error = QStringLiteral("cannot read the password file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const std::optional<QString> password =
        readPassword(file, QStringLiteral("the password file ") + path, error);
    std::fclose(file);
    return password;
}

ProjectResult projectPath(const Command& command)
{
    ProjectResult result;
    const QFileInfo given(command.project);
    // The folder is the file's name less its last four characters: without ".ipp" an upload would
    // write into a folder the user never meant.
    if (!command.project.endsWith(QStringLiteral(".ipp"), Qt::CaseInsensitive) ||
        given.fileName().size() <= 4) {
        result.error = QStringLiteral("the project must be a file FILE.ipp: %1").arg(command.project);
        return result;
    }
    const QString path = QDir::cleanPath(given.absoluteFilePath());
    const QFileInfo file(path);
    const QFileInfo folder(path.left(path.size() - 4));
    if (command.action == Action::Download || command.action == Action::Diff) {
        if (!file.isFile()) {
            result.error = QStringLiteral("project file not found: %1").arg(path);
            return result;
        }
    } else if (command.action == Action::Upload || command.action == Action::Restore) {
        if (!QFileInfo(file.absolutePath()).isDir()) {
            result.error =
                QStringLiteral("the folder of the project does not exist: %1").arg(file.absolutePath());
            return result;
        }
        if (file.exists() && !file.isFile()) {
            result.error = QStringLiteral("the project is not a file: %1").arg(path);
            return result;
        }
        if (folder.exists() && !folder.isDir()) {
            result.error = QStringLiteral("the project folder is not a folder: %1").arg(folder.filePath());
            return result;
        }
    }
    result.path = path;
    return result;
}

} // namespace tav::cli
