/*
 * Turns the program's arguments into one checked command, and that command into a project path and
 * a list of terminals with their credentials. parseCommandLine() comes first, since the other
 * steps rely on its checks. A password read by readPassword(), on which both file readers are
 * built, reaches resolveTargets() through PasswordSources; resolveHosts() then works on the
 * targets that gives. The functions share no state and report a failure as text for the caller to
 * show.
 */
#include "cli/CliCommand.h"

#include "cli/CommandTable.h"

#include "workbench/StoredSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tav::cli {

namespace {

constexpr int kMaxJobs = 100;
// A wave or canary beyond any fleet is a typing mistake.
constexpr int kMaxRolloutTerminals = 100000;
// Longer first lines are taken as a wrong file rather than a password.
constexpr int kMaxPasswordBytes = 1024;

const QString kPassword = QStringLiteral("password");

// Restores the TTY's echo however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        // When the settings cannot be read, m_active stays false and the destructor leaves the
        // terminal alone.
        if (tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        // Only ECHO is cleared. Line mode stays on, so backspace still edits the typing and Enter
        // ends it.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    // A copy would restore the saved settings a second time, at the end of its own life.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    // True only once echo has really been switched off, so that m_saved is written back only when
    // it holds settings that were replaced.
    bool m_active = false;
};

} // namespace

// An action without an entry in the command table gives an empty string.
QString actionName(Action action)
{
    const CommandEntry* command = commandFor(action);
    return command ? command->name : QString();
}

// Works in three passes: a scan of the raw arguments for passwords and unknown options, then Qt's
// parser, then the checks of values and combinations. result.command is set only on the successful
// exits, so a caller gets either a command or an error, and a half-filled command is dropped.
ParseResult parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Every option of every command is known here; which apply to the command is checked below.
    QList<QCommandLineOption> options;
    // The short name goes in front, so the long name is the last of each option's names. The
    // lookup below relies on that order.
    for (const OptionEntry& entry : optionTable()) {
        QStringList names{entry.name};
        if (!entry.shortName.isNull())
            names.prepend(QString(entry.shortName));
        options.append(QCommandLineOption(names, QString(), entry.value));
    }
    // Known only to be refused with a reason, rather than as an unknown option.
    QCommandLineOption password(kPassword, QString(), QStringLiteral("PASSWORD"));
    parser.addOptions(options);
    parser.addOption(password);
    // Finds an option by its long name. A name that is not in optionTable() runs into
    // Q_UNREACHABLE, so renaming a table entry means changing the calls here too. The reference
    // points into `options`, which must not change from here on.
    const auto option = [&](const char* name) -> const QCommandLineOption& {
        for (const QCommandLineOption& candidate : options)
            if (candidate.names().last() == QLatin1StringView(name))
                return candidate;
        Q_UNREACHABLE();
    };

    ParseResult result;
    // Looked at before the parser: it would take "-password=x" for the options p, a, s, ... and list
    // each of them, the value's characters included. No error shows what follows an "=".
    static const QRegularExpression passwordOption(QStringLiteral("^--?password(=|$)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QString passwordRefusal =
        QStringLiteral("a password is never taken from the command line, where other users can read it: use "
                       "--password-file FILE or %1")
            .arg(QLatin1StringView(kPasswordVariable));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // What follows "--" is positional, even when it starts with a dash.
        if (argument == u"--")
            break;
        if (passwordOption.match(argument).hasMatch()) {
            result.error = passwordRefusal;
            return result;
        }
        // A lone "-" is a value such as standard input, not an option.
        if (!argument.startsWith(u'-') || argument.size() < 2)
            continue;
        const bool isLong = argument.startsWith(QStringLiteral("--"));
        // Cuts off the dashes and the value: "--jobs=4" gives "jobs", so the messages below cannot
        // repeat what was typed after the "=".
        const QString name = argument.mid(isLong ? 2 : 1).section(u'=', 0, 0);
        const OptionEntry* known = findOption(name);
        if (isLong && !known) {
            result.error = QStringLiteral("unknown option --%1%2").arg(name, optionSuggestion(name));
            return result;
        }
        if (!isLong && name.size() > 1) {
            // "-yq" is -y -q; a longer word with other letters is a long option with one dash.
            bool flags = true;
            // Each letter must be a known option that takes no value; one that is unknown or needs
            // a value makes the word something other than a group of flags.
            for (const QChar c : name) {
                const OptionEntry* option = findOption(QString(c));
                flags = flags && option && option->value.isEmpty();
            }
            // A word is still accepted when its first letter is an option that takes a value: the
            // rest is then that value, written without a space.
            if (!flags && !(findOption(name.left(1)) && !findOption(name.left(1))->value.isEmpty())) {
                result.error = QStringLiteral("unknown option -%1%2").arg(name, optionSuggestion(name));
                return result;
            }
        }
        // The value of an option that takes one follows it and may itself start with "-".
        if (known && !known->value.isEmpty() && !argument.contains(u'='))
            ++i;
    }
    // parse() only reports, while process() would print the error and end the program itself. This
    // way the caller chooses the output and the exit status.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(password)) {
        result.error = passwordRefusal;
        return result;
    }
    Command command;
    QStringList positional = parser.positionalArguments();
    // Help and version are answered before the command is checked, so "download --help" works
    // without a project. A first word that is no command leaves helpTopic empty.
    if (parser.isSet(option("help"))) {
        // "download --help" is the help of download, as "help download" is.
        command.action = Action::Help;
        if (!positional.isEmpty() && findCommand(positional.first()))
            command.helpTopic = positional.first();
        result.command = command;
        return result;
    }
    if (parser.isSet(option("version"))) {
        command.action = Action::Version;
        result.command = command;
        return result;
    }

    if (positional.isEmpty()) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    // Taking the command's name out leaves only its own arguments in `positional`.
    const QString name = positional.takeFirst();
    const CommandEntry* chosen = findCommand(name);
    if (!chosen) {
        result.error = QStringLiteral("unknown command: %1%2").arg(name, commandSuggestion(name));
        return result;
    }
    command.action = chosen->action;
    // An option that the chosen command does not list is refused rather than ignored, so nobody
    // believes it took effect.
    for (const QString& typed : parser.optionNames()) {
        // optionNames() gives the names as typed; the short forms stand for the long ones.
        const OptionEntry* known = findOption(typed);
        const QString longName = known ? known->name : typed;
        if (!chosen->options.contains(longName)) {
            result.error = QStringLiteral("--%1 does not apply to %2").arg(longName, name);
            return result;
        }
    }

    // Reads an option that may be given once. One that is absent leaves `into` empty and succeeds,
    // while "--login=" gives one empty value and fails. After success, an empty string therefore
    // means "not given", which the later isEmpty() tests rely on.
    const auto single = [&](const char* name, QString& into) {
        const QStringList values = parser.values(option(name));
        if (values.size() > 1) {
            result.error = QStringLiteral("--%1 is given more than once").arg(QLatin1StringView(name));
            return false;
        }
        into = values.value(0);
        if (!values.isEmpty() && into.isEmpty()) {
            result.error = QStringLiteral("--%1 needs a value").arg(QLatin1StringView(name));
            return false;
        }
        return true;
    };
    QString telnetPort;
    QString ftpPort;
    if (!single("ftp-port", ftpPort))
        return result;
    if (!single("project", command.project) || !single("login", command.login) ||
        !single("password-file", command.passwordFile) || !single("backup", command.backupFolder) ||
        !single("config", command.configFile) || !single("telnet-port", telnetPort) ||
        !single("fleet", command.fleetFile))
        return result;
    command.groups = parser.values(option("group"));
    command.groups.removeDuplicates();
    // A null and an empty QString compare equal, so this finds the value of "--group=".
    if (command.groups.contains(QString())) {
        result.error = QStringLiteral("--group needs a name");
        return result;
    }
    command.ifChanged = parser.isSet(option("if-changed"));
    command.staged = parser.isSet(option("staged"));
    command.terminals = parser.values(option("terminal"));
    // Served twice, a terminal would be cleaned and sent to by two transfers at once.
    command.terminals.removeDuplicates();
    if (command.terminals.contains(QString())) {
        result.error = QStringLiteral("--terminal needs an address");
        return result;
    }
    command.all = parser.isSet(option("all"));
    command.yes = parser.isSet(option("yes"));
    command.noRestart = parser.isSet(option("no-restart"));
    command.noBackup = parser.isSet(option("no-backup"));
    command.dryRun = parser.isSet(option("dry-run"));
    command.json = parser.isSet(option("json"));
    command.pc = parser.isSet(option("pc"));
    command.timestamps = parser.isSet(option("timestamps"));
    command.quiet = parser.isSet(option("quiet"));
    command.verbose = parser.isSet(option("verbose"));
    if (command.quiet && command.verbose) {
        result.error = QStringLiteral("--quiet and --verbose exclude each other");
        return result;
    }
    // Without the option, jobs keeps its default of 1; the range check applies only to a number
    // that was typed.
    if (parser.isSet(option("jobs"))) {
        QString text;
        if (!single("jobs", text))
            return result;
        bool ok = false;
        command.jobs = text.toInt(&ok);
        // toInt() clears ok for text such as "4x" and for a number too large for an int, so both
        // are refused together with 0 and 101.
        if (!ok || command.jobs < 1 || command.jobs > kMaxJobs) {
            result.error =
                QStringLiteral("--jobs takes a number from 1 to %1, not %2").arg(kMaxJobs).arg(text);
            return result;
        }
    }
    if (parser.isSet(option("connections"))) {
        QString text;
        if (!single("connections", text))
            return result;
        bool ok = false;
        const int number = text.toInt(&ok);
        if (!ok || number < 1 || number > kMaxFtpConnections) {
            result.error = QStringLiteral("--connections takes a number from 1 to %1, not %2")
                               .arg(kMaxFtpConnections)
                               .arg(text);
            return result;
        }
        command.connections = number;
    }
    const auto count = [&](const char* name, std::optional<int>& into) {
        QString text;
        if (!parser.isSet(option(name)) || !single(name, text))
            return true;
        bool ok = false;
        const int number = text.toInt(&ok);
        if (!ok || number < 1 || number > kMaxRolloutTerminals) {
            result.error = QStringLiteral("--%1 takes a number from 1 to %2, not %3")
                               .arg(QLatin1StringView(name))
                               .arg(kMaxRolloutTerminals)
                               .arg(text);
            return false;
        }
        into = number;
        return true;
    };
    if (!count("canary", command.canary) || !count("wave", command.wave))
        return result;
    command.noRestoreFailed = parser.isSet(option("no-restore-failed"));
    command.stopOnFailure = parser.isSet(option("stop-on-failure"));
    // Both options only shape a canary rollout. Without --canary they would do nothing, so they
    // are refused.
    if (!command.canary && (command.wave || command.noRestoreFailed)) {
        result.error = QStringLiteral("--wave and --no-restore-failed go with --canary N");
        return result;
    }
    if (command.canary && command.noBackup && !command.noRestoreFailed) {
        // A failed terminal is put back from the backup taken before its download.
        result.error = QStringLiteral("--canary puts a failed terminal back from its backup: --no-backup "
                                      "needs --no-restore-failed");
        return result;
    }
    if (!telnetPort.isEmpty()) {
        bool ok = false;
        const uint number = telnetPort.toUInt(&ok);
        // The range is checked before the cast to quint16, which would turn 65536 into 0 and 65537
        // into 1.
        if (!ok || number < 1 || number > 65535) {
            result.error =
                QStringLiteral("--telnet-port takes a number from 1 to 65535, not %1").arg(telnetPort);
            return result;
        }
        command.telnetPort = quint16(number);
    }
    if (!ftpPort.isEmpty()) {
        bool ok = false;
        const uint number = ftpPort.toUInt(&ok);
        if (!ok || number < 1 || number > 65535) {
            result.error = QStringLiteral("--ftp-port takes a number from 1 to 65535, not %1").arg(ftpPort);
            return result;
        }
        command.ftpPort = quint16(number);
    }
    command.add = parser.isSet(option("add"));
    // resolveTargets() looks at the password file only when a login is given; without one the
    // stored credentials would be used and the file silently ignored.
    if (!command.passwordFile.isEmpty() && command.login.isEmpty()) {
        result.error = QStringLiteral("--password-file goes with --login");
        return result;
    }
    if (command.fromFleet() && (command.all || !command.login.isEmpty())) {
        // The fleet file names each terminal's login and where its password comes from.
        result.error = QStringLiteral("--fleet and --group take the terminals and their logins from the "
                                      "fleet file: no --all, no --login");
        return result;
    }

    // The command's own rules run once all options are filled in. An empty string means they are
    // met; what check() leaves in `positional` is refused further down.
    result.error = chosen->check(command, positional);
    if (!result.error.isEmpty())
        return result;
    // Runs after check(), so that an address the command took as an argument is tested like a
    // --terminal value. Only the error matters here; the parsed parts are worked out again by
    // target().
    for (const QString& terminal : command.terminals)
        if (!parseTerminalAddress(terminal, result.error))
            return result;
    if (!positional.isEmpty()) {
        result.error = QStringLiteral("unexpected argument: %1").arg(positional.first());
        return result;
    }
    result.command = command;
    return result;
}

namespace {

// The address was checked by the parser; a stored one is taken as a host alone when it is no
// address with a port.
Target target(const QString& address, const TerminalLogin& login)
{
    // The reason is dropped: an address that does not parse is a valid case here and is used whole
    // as the host.
    QString error;
    const std::optional<TerminalAddress> parsed = parseTerminalAddress(address, error);
    return {address,
            login,
            parsed ? parsed->host : address,
            parsed ? parsed->ftpPort : std::nullopt,
            std::nullopt,
            address,
            {}};
}

} // namespace

// Has two ways to find credentials: one login for all addresses, or the stored entry of each. The
// first terminal that cannot be given a password ends the call with an error, and targets
// collected before it stay in the result, so `error` must be looked at first.
TargetsResult resolveTargets(const Command& command, const StoredLists& stored,
                             const PasswordSources& passwords)
{
    TargetsResult result;
    QStringList addresses = command.terminals;
    // The stored list replaces the given addresses, in its stored order; the loop below uses that
    // order to pair terminals with logins.
    if (command.all) {
        if (stored.terminals.isEmpty()) {
            result.error = QStringLiteral("--all: there are no stored terminals");
            return result;
        }
        addresses = stored.terminals;
    }

    if (!command.login.isEmpty()) {
        // A password from the file wins over the environment. An empty one from the file is an
        // error and does not fall back to the variable.
        std::optional<QString> password = passwords.fromFile;
        if (!password && passwords.fromEnvironment && !passwords.fromEnvironment->isEmpty())
            password = passwords.fromEnvironment;
        if (!password || password->isEmpty()) {
            result.error = QStringLiteral("--login needs a password: --password-file FILE or %1")
                               .arg(QLatin1StringView(kPasswordVariable));
            return result;
        }
        for (const QString& address : addresses)
            result.targets.append(target(address, {command.login, *password}));
        return result;
    }

    for (qsizetype n = 0; n < addresses.size(); ++n) {
        const QString& address = addresses[n];
        // --all serves every entry with its own credentials, also where an address is stored twice.
        // A port given with the address leaves the stored entry of its host the one to use.
        qsizetype index = command.all ? n : stored.terminals.indexOf(address);
        if (index < 0)
            index = stored.terminals.indexOf(target(address, {}).host);
        if (index < 0) {
            result.error =
                QStringLiteral("terminal %1 is not stored: give --login and a password").arg(address);
            return result;
        }
        // value() gives a default login when the list of logins is shorter than that of terminals,
        // and its empty password ends in the error below.
        const TerminalLogin login = stored.logins.value(index);
        if (login.password.isEmpty()) {
            result.error = QStringLiteral("the stored password of terminal %1 is empty or could not be read: "
                                          "give --login and a password")
                               .arg(address);
            return result;
        }
        result.targets.append(target(address, login));
    }
    return result;
}

// Changes the targets in place and stops at the first host that cannot be resolved; those before
// it have been rewritten by then. Messages use `address`, which stays as the user gave it.
QString resolveHosts(QList<Target>& targets)
{
    for (Target& target : targets) {
        const ResolvedHost resolved = resolveHost(target.host);
        if (!resolved.error.isEmpty())
            return QStringLiteral("terminal %1: %2").arg(target.address, resolved.error);
        // A host that comes back unchanged needed no lookup, so hostName stays empty. Otherwise
        // the name is saved before the address overwrites it.
        if (resolved.address != target.host) {
            target.hostName = target.host;
            target.host = resolved.address;
        }
    }
    return QString();
}

std::optional<QString> readPassword(std::FILE* stream, const QString& origin, QString& error)
{
    const int fd = fileno(stream);
    // Lives until the function returns, so the early return for a line that is too long also
    // brings the echo back. It stays empty when the input is a file or a pipe.
    std::optional<EchoOff> quiet;
    if (fd >= 0 && isatty(fd)) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        quiet.emplace(fd);
    }
    QByteArray line;
    bool ended = false;
    // c is an int, because a char could not tell EOF from the byte 0xFF.
    for (int c; (c = std::fgetc(stream)) != EOF;) {
        if (c == '\n') {
            ended = true;
            break;
        }
        // A line of exactly 1024 bytes passes; one more byte before the line break is refused. The
        // limit also keeps a wrong file without line breaks from being read into memory whole.
        if (line.size() == kMaxPasswordBytes) {
            error = QStringLiteral("the first line of %1 is too long for a password").arg(origin);
            return std::nullopt;
        }
        line.append(char(c));
    }
    if (quiet) {
        // The Enter that ended the line was not echoed either, so a line break is written to keep
        // the next output off the prompt's line.
        quiet.reset();
        std::fputs("\n", stderr);
    }
    // Files with CRLF line ends leave one "\r" here. A further one counts as a control character
    // below.
    if (line.endsWith('\r'))
        line.chop(1);
    // A NUL or a line break inside the password would cut or split the login command.
    for (const char c : std::as_const(line))
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            // The unsigned cast keeps the bytes of UTF-8 text from 0x80 up from comparing as
            // negative numbers and ending here. A tab is allowed.
            error = QStringLiteral("the first line of %1 holds a control character: no password holds one")
                        .arg(origin);
            return std::nullopt;
        }
    if (line.isEmpty()) {
        // An empty line and an empty file both mean that there is no password; only a stream that
        // failed before any line end is reported as unreadable.
        error = !ended && std::ferror(stream) ? QStringLiteral("%1 could not be read").arg(origin)
                                              : QStringLiteral("no password in %1").arg(origin);
        return std::nullopt;
    }
    return QString::fromUtf8(line);
}

std::optional<QString> readPasswordFile(const QString& path, QString& error)
{
    // Standard input is not opened here and so not closed either.
    if (path == kStandardInput)
        return readPassword(stdin, QStringLiteral("standard input"), error);
    // The "e" sets close-on-exec, so a program started later does not inherit the open password
    // file.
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

// Opens first and checks afterwards, on the descriptor. The file that is checked is then the file
// that is read, even if the path is made to point elsewhere in between.
std::optional<QString> readPrivatePasswordFile(const QString& path, QString& error)
{
    // Opened without blocking: a FIFO would wait for a writer that never comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = QStringLiteral("cannot read the password file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat status {};
    // The first test that fails sets the text, and the rest are skipped. Any permission bit for
    // group or others refuses the file: 0640 leaves 040 under the mask and is shown as "0640",
    // while 0600 and 0400 pass. The last branch runs only for an accepted file and takes
    // O_NONBLOCK off again, keeping its other flags.
    QString problem;
    if (fstat(fd, &status) != 0)
        problem = QStringLiteral("cannot read the password file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("the password file %1 is no regular file").arg(path);
    else if (status.st_uid != geteuid())
        problem = QStringLiteral("the password file %1 belongs to another user (uid %2): it must be your own")
                      .arg(path)
                      .arg(status.st_uid);
    else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        problem = QStringLiteral("the password file %1 is open to group or others (mode %2): chmod 600 %1")
                      .arg(path, QStringLiteral("0%1").arg(status.st_mode & 07777, 3, 8, QChar(u'0')));
    else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        problem = QStringLiteral("cannot read the password file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!problem.isEmpty()) {
        ::close(fd);
        error = problem;
        return std::nullopt;
    }
    // From here the stream owns the descriptor, and fclose() closes both. Only when fdopen() fails
    // must fd be closed by hand.
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        // The message is built before close(), which may change errno.
        error = QStringLiteral("cannot read the password file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return std::nullopt;
    }
    const std::optional<QString> password =
        readPassword(file, QStringLiteral("the password file ") + path, error);
    std::fclose(file);
    return password;
}

// Checks the name for every action but looks at the disk only for the four that read or write the
// project here; the others get the path without a test that it exists.
ProjectResult projectPath(const Command& command)
{
    ProjectResult result;
    const QFileInfo given(command.project);
    // The folder is the file's name less its last four characters: without ".ipp" an upload would
    // write into a folder the user never meant.
    if (!command.project.endsWith(QStringLiteral(".ipp"), Qt::CaseInsensitive) ||
        given.fileName().size() <= 4) {
        // A bare ".ipp" is refused as well: "/p/.ipp" less four characters would make "/p/" itself
        // the project folder.
        result.error = QStringLiteral("the project must be a file FILE.ipp: %1").arg(command.project);
        return result;
    }
    // Makes the path absolute from the current directory and resolves "." and ".." in its text,
    // without following symbolic links.
    const QString path = QDir::cleanPath(given.absoluteFilePath());
    const QFileInfo file(path);
    // "/p/line.ipp" gives the folder "/p/line". The suffix was checked above, so exactly ".ipp" is
    // cut off.
    const QFileInfo folder(path.left(path.size() - 4));
    if (command.action == Action::Download || command.action == Action::Diff) {
        if (!file.isFile()) {
            result.error = QStringLiteral("project file not found: %1").arg(path);
            return result;
        }
    } else if (command.action == Action::Upload || command.action == Action::Restore) {
        // The project may be new, but the folder that holds it must exist already: a mistyped path
        // is reported rather than created.
        if (!QFileInfo(file.absolutePath()).isDir()) {
            result.error =
                QStringLiteral("the folder of the project does not exist: %1").arg(file.absolutePath());
            return result;
        }
        if (file.exists() && !file.isFile()) {
            result.error = QStringLiteral("the project is not a file: %1").arg(path);
            return result;
        }
        // The project folder may be missing; a file that has its name would stand in the way of
        // what is to be written there.
        if (folder.exists() && !folder.isDir()) {
            result.error = QStringLiteral("the project folder is not a folder: %1").arg(folder.filePath());
            return result;
        }
    }
    result.path = path;
    return result;
}

} // namespace tav::cli
