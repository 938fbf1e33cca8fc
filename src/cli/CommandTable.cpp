#include "cli/CommandTable.h"

#include "cli/Handlers.h"

#include <algorithm>

namespace tav::cli {

using namespace Qt::StringLiterals;

namespace {

QString needsProject(const Command& command, const QString& name)
{
    return command.project.isEmpty() ? QStringLiteral("%1 needs --project FILE.ipp").arg(name) : QString();
}

// Exactly one way of naming the terminals: addresses, every stored one, or the fleet file.
QString someTerminals(const Command& command, const QString& name, const QString& addresses)
{
    const int ways = int(!command.terminals.isEmpty()) + int(command.all) + int(command.fromFleet());
    return ways != 1
               ? QStringLiteral("%1 needs either %2 (one or more), --all, or --fleet FILE / --group NAME")
                     .arg(name, addresses)
               : QString();
}

QString severalTerminals(const Command& command)
{
    return command.terminals.size() > 1 || command.all || command.fromFleet()
               ? QStringLiteral("several terminals")
               : QString();
}

QString checkHelp(Command& command, QStringList& operands)
{
    if (operands.size() > 1)
        return QStringLiteral("help takes at most one command");
    if (!operands.isEmpty()) {
        if (!findCommand(operands.first()))
            return QStringLiteral("unknown command: %1%2")
                .arg(operands.first(), commandSuggestion(operands.first()));
        command.helpTopic = operands.takeFirst();
    }
    return QString();
}

QString checkNothing(Command&, QStringList&)
{
    return QString();
}

QString checkCheck(Command& command, QStringList& operands)
{
    if (operands.contains(QString()))
        return QStringLiteral("check takes terminal addresses");
    command.terminals = operands;
    command.terminals.removeDuplicates();
    operands.clear();
    return someTerminals(command, QStringLiteral("check"), QStringLiteral("ADDRESS"));
}

QString checkDownload(Command& command, QStringList&)
{
    if (command.project.isEmpty())
        return QStringLiteral("download needs --project FILE.ipp");
    return someTerminals(command, QStringLiteral("download"), QStringLiteral("--terminal ADDRESS"));
}

QString checkUpload(Command& command, QStringList&)
{
    const QString missing = needsProject(command, QStringLiteral("upload"));
    if (!missing.isEmpty())
        return missing;
    // Several terminals' projects in one file would overwrite each other.
    if (!severalTerminals(command).isEmpty() && !command.project.contains(kTerminalPlaceholder))
        return QStringLiteral("upload from several terminals needs %1 in --project FILE.ipp: each "
                              "terminal's name takes its place")
            .arg(kTerminalPlaceholder);
    return someTerminals(command, QStringLiteral("upload"), QStringLiteral("--terminal ADDRESS"));
}

QString checkDiff(Command& command, QStringList&)
{
    const QString missing = needsProject(command, QStringLiteral("diff"));
    return missing.isEmpty()
               ? someTerminals(command, QStringLiteral("diff"), QStringLiteral("--terminal ADDRESS"))
               : missing;
}

QString checkRestore(Command& command, QStringList&)
{
    if (command.pc) {
        // The PC's own backups: no terminal is touched. What does not fit is named.
        QStringList misfits;
        if (!command.terminals.isEmpty())
            misfits << u"--terminal"_s;
        if (command.all)
            misfits << u"--all"_s;
        if (!command.fleetFile.isEmpty())
            misfits << u"--fleet"_s;
        if (!command.groups.isEmpty())
            misfits << u"--group"_s;
        if (!command.login.isEmpty())
            misfits << u"--login"_s;
        if (command.noRestart)
            misfits << u"--no-restart"_s;
        if (command.noBackup)
            misfits << u"--no-backup"_s;
        if (command.dryRun)
            misfits << u"--dry-run"_s;
        if (command.telnetPort)
            misfits << u"--telnet-port"_s;
        if (command.jobs > 1)
            misfits << u"--jobs"_s;
        if (!misfits.isEmpty())
            return QStringLiteral(
                       "restore --pc puts back a project on the PC and touches no terminal: %1 "
                       "does not go with it (it takes --project FILE.ipp [--backup FOLDER] [--yes])")
                .arg(misfits.join(u", "));
        if (command.project.isEmpty())
            return QStringLiteral("restore --pc needs --project FILE.ipp");
        return QString();
    }
    if (!command.project.isEmpty())
        return QStringLiteral("--project goes with restore --pc");
    // A backup folder holds the files of one terminal.
    if (!command.backupFolder.isEmpty() && !severalTerminals(command).isEmpty())
        return QStringLiteral("restore --backup FOLDER takes one --terminal ADDRESS");
    return someTerminals(command, QStringLiteral("restore"), QStringLiteral("--terminal ADDRESS"));
}

QString checkBackup(Command& command, QStringList&)
{
    return someTerminals(command, QStringLiteral("backup"), QStringLiteral("--terminal ADDRESS"));
}

QString checkDiscover(Command& command, QStringList& operands)
{
    if (operands.size() != 1 || operands.first().isEmpty())
        return QStringLiteral("discover takes one network: NETWORK/PREFIX");
    command.network = operands.takeFirst();
    return QString();
}

QString checkBackups(Command& command, QStringList&)
{
    if (command.pc && (!command.terminals.isEmpty() || command.fromFleet()))
        return QStringLiteral("backups takes --terminal ADDRESS (one or more), --fleet FILE / --group NAME, "
                              "or --pc [--project FILE.ipp]");
    if (!command.terminals.isEmpty() && command.fromFleet())
        return QStringLiteral("backups takes either --terminal ADDRESS or --fleet FILE / --group NAME");
    if (!command.pc && !command.project.isEmpty())
        return QStringLiteral("--project goes with backups --pc");
    return QString();
}

// The options of every command that serves a terminal, after its own.
const QStringList kServing{u"login"_s, u"password-file"_s, u"timestamps"_s, u"json"_s,
                           u"quiet"_s, u"verbose"_s,       u"config"_s,     u"help"_s};

QStringList serving(QStringList own)
{
    return own + kServing;
}

} // namespace

QString OptionEntry::label() const
{
    QString text = shortName.isNull() ? QString() : QStringLiteral("-") + shortName + QStringLiteral(", ");
    text += QStringLiteral("--") + name;
    if (!value.isEmpty())
        text += u' ' + value;
    return text;
}

const QList<OptionEntry>& optionTable()
{
    static const QList<OptionEntry> options{
        {u"project"_s,
         {},
         u"FILE.ipp"_s,
         u"the project file; its folder (FILE without .ipp) lies beside it"_s,
         ValueKind::Project},
        {u"terminal"_s,
         {},
         u"ADDRESS"_s,
         u"a terminal to serve: HOST, or HOST:PORT with the port of its FTP; HOST an IPv4 address or a host "
         "name (repeatable)"_s,
         ValueKind::Terminal},
        {u"all"_s, {}, {}, u"every stored terminal"_s},
        {u"fleet"_s,
         {},
         u"FILE"_s,
         u"the terminals of the fleet file FILE, each with its address, ports, login and password source "
         "(default: Fleet of the settings, with --group)"_s,
         ValueKind::File},
        {u"group"_s,
         {},
         u"NAME"_s,
         u"only the terminals of the fleet file in group NAME (repeatable: those of any of them)"_s,
         ValueKind::Text},
        {u"login"_s,
         {},
         u"LOGIN"_s,
         QStringLiteral("log in as LOGIN instead of with the stored credentials; the password comes from "
                        "--password-file or $%1")
             .arg(QLatin1StringView(kPasswordVariable)),
         ValueKind::Text},
        {u"password-file"_s,
         {},
         u"FILE"_s,
         u"the password is the first line of FILE (\"-\": standard input)"_s,
         ValueKind::File},
        {u"yes"_s, u'y', {}, u"answer the confirmations with yes (needed without a TTY)"_s},
        {u"no-restart"_s, {}, {}, u"send the files but leave out the Telnet restart and its waits"_s},
        {u"no-backup"_s,
         {},
         {},
         u"leave out the backup of the terminal's files before a download, or of the project on the PC "
         "before an upload"_s},
        {u"pc"_s, {}, {}, u"the backups of projects on the PC (backups, restore)"_s},
        {u"dry-run"_s,
         {},
         {},
         u"connect and list, print what would be deleted, sent and backed up, and change nothing "
         "(download, restore)"_s},
        {u"if-changed"_s,
         {},
         {},
         u"leave alone a terminal that holds the project byte for byte (no backup, no cleaning, no restart): "
         "its result is \"unchanged\" (download)"_s},
        {u"staged"_s,
         {},
         {},
         u"send every file under a temporary name first and swap the project in only once all of them "
         "arrived whole; a failure before the swap leaves the terminal's project as it was (download; "
         "also StagedDownload=on in [Config])"_s},
        {u"canary"_s,
         {},
         u"N"_s,
         u"a rollout: the first N terminals first, then the others in waves; no wave starts after a "
         "terminal failed, and each failed one gets back the backup taken before its download "
         "(download; N at most the number of terminals)"_s,
         ValueKind::Number},
        {u"wave"_s,
         {},
         u"M"_s,
         u"the waves after the canary hold M terminals (default: --jobs) (download --canary)"_s,
         ValueKind::Number},
        {u"no-restore-failed"_s,
         {},
         {},
         u"leave a terminal that failed in a rollout as the failure left it, not put back from its backup "
         "(download --canary)"_s},
        {u"stop-on-failure"_s,
         {},
         {},
         u"start no further terminal after the first one failed; those running finish (download)"_s},
        {u"backup"_s, {}, u"FOLDER"_s, u"the backup folder to restore (restore)"_s, ValueKind::Folder},
        {u"telnet-port"_s,
         {},
         u"PORT"_s,
         u"the Telnet port of the restart instead of TelnetPort of the settings (download, restore)"_s,
         ValueKind::Number},
        {u"add"_s, {}, {}, u"store the terminals found, with no password (discover)"_s},
        {u"ftp-port"_s,
         {},
         u"PORT"_s,
         u"the FTP port to probe and greet instead of FtpPort of the settings (discover)"_s,
         ValueKind::Number},
        {u"config"_s,
         {},
         u"FILE"_s,
         u"read the settings from FILE instead of $XDG_CONFIG_HOME/Tavorlin/Tavorlin.ini"_s,
         ValueKind::File},
        {u"json"_s,
         {},
         {},
         u"one JSON object per terminal on standard output when it ends; the report lines go to standard "
         "error"_s},
        {u"timestamps"_s, {}, {}, u"put the elapsed seconds before each line"_s},
        {u"jobs"_s, u'j', u"N"_s,
         u"serve up to N terminals at once, each with its own connection (default 1: one after another)"_s,
         ValueKind::Number},
        {u"connections"_s, {}, u"N"_s,
         u"open up to N FTP sessions (1 to 8) to each terminal and spread its files over them, as many "
         "as the terminal takes (default: FtpConnections of the settings, else 1)"_s,
         ValueKind::Number},
        {u"quiet"_s, u'q', {}, u"print only the errors and the Result line"_s},
        {u"verbose"_s, u'v', {}, u"print the FTP commands and replies as they go, the password masked"_s},
        {u"help"_s, u'h', {}, u"show the help, of the command when one is given"_s},
        {u"version"_s, {}, {}, u"show the version"_s},
    };
    return options;
}

const QList<CommandEntry>& commandTable()
{
    static const QList<CommandEntry> commands{
        {u"help"_s,
         Action::Help,
         {u"[COMMAND]"_s},
         u"show this text, or the help of COMMAND"_s,
         u"Show the help of the program, or that of COMMAND (the same as COMMAND --help)."_s,
         {},
         checkHelp,
         runHelp},
        {u"terminals"_s,
         Action::Terminals,
         {u""_s},
         u"list the stored terminals: address and login"_s,
         u"List the stored terminals, one \"ADDRESS LOGIN\" per line."_s,
         {u"json"_s, u"config"_s, u"help"_s},
         checkNothing,
         runTerminals},
        {u"check"_s,
         Action::Check,
         {u"ADDRESS [ADDRESS ...]"_s, u"(--all | --fleet FILE | --group NAME)"_s},
         u"check that each terminal answers an echo and open the FTP connection"_s,
         u"Check that the terminal answers an echo and open the FTP connection, as selecting it in the "
         "window does; for each terminal given."_s,
         serving({u"all"_s, u"fleet"_s, u"group"_s, u"jobs"_s}),
         checkCheck,
         runServe},
        {u"download"_s,
         Action::Download,
         {u"--project FILE.ipp (--terminal ADDRESS ... | --all | --fleet FILE | --group NAME)"_s},
         u"send the project to each terminal, then restart it over Telnet"_s,
         u"Back up the terminal's files, empty its login directory, send the project file and the files "
         "of its folder, send the project's INI files to /fr0/ETC, check the sizes the terminal lists, "
         "and restart the terminal over Telnet; for each terminal given. With --if-changed, a terminal whose "
         "files are already the project's, byte for byte, with no other file in its login directory, is "
         "left as it is. With --canary N, a rollout: the first N terminals, then waves of --jobs (or "
         "--wave M) terminals, each wave only once every terminal before it has completed; after a failure "
         "no further wave starts, and each failed terminal gets back the backup taken before its download "
         "(unless --no-restore-failed). Each terminal's result is completed, unchanged, failed: CAUSE, "
         "failed; restored from FOLDER, or not started (the rollout stopped), and a summary closes it."_s,
         serving({u"project"_s, u"terminal"_s, u"all"_s, u"fleet"_s, u"group"_s, u"yes"_s, u"no-restart"_s,
                  u"no-backup"_s, u"dry-run"_s, u"if-changed"_s, u"staged"_s, u"jobs"_s, u"telnet-port"_s,
                  u"canary"_s, u"wave"_s, u"no-restore-failed"_s, u"stop-on-failure"_s, u"connections"_s}),
         checkDownload,
         runServe},
        {u"upload"_s,
         Action::Upload,
         {u"--project FILE.ipp --terminal ADDRESS"_s,
          u"--project FILE{terminal}.ipp (--terminal ADDRESS ... | --all | --fleet FILE | --group NAME)"_s},
         u"fetch the terminal's project into FILE.ipp and its folder FILE/"_s,
         u"Back up the project on the PC, then fetch every file of the terminal's login directory into "
         "FILE.ipp and its folder FILE/, and the INI files of /fr0/ETC into the folder. From several "
         "terminals, {terminal} in the project's name is each terminal's name (its name in the fleet file, "
         "else its address, \":\" and brackets made \"_\")."_s,
         serving({u"project"_s, u"terminal"_s, u"all"_s, u"fleet"_s, u"group"_s, u"yes"_s, u"no-backup"_s,
                  u"jobs"_s, u"connections"_s}),
         checkUpload,
         runServe},
        {u"restore"_s,
         Action::Restore,
         {u"--terminal ADDRESS [--backup FOLDER]"_s,
          u"(--terminal ADDRESS ... | --all | --fleet FILE | --group NAME)"_s,
          u"--pc --project FILE.ipp [--backup FOLDER]"_s},
         u"put a backup back on the terminal, or the project on the PC as an upload found it"_s,
         u"Put a backup back on the terminal (the newest by default), as a download does: backup first, "
         "cleaning, sending, restart. With --pc, put back the project on the PC as an upload found it "
         "(the newest backup by default); the project as it is now is backed up first. Several terminals "
         "each get their own newest backup."_s,
         serving({u"terminal"_s, u"all"_s, u"fleet"_s, u"group"_s, u"backup"_s, u"pc"_s, u"project"_s,
                  u"yes"_s, u"no-restart"_s, u"no-backup"_s, u"dry-run"_s, u"jobs"_s, u"telnet-port"_s,
                  u"connections"_s}),
         checkRestore,
         runRestore},
        {u"backup"_s,
         Action::Backup,
         {u"(--terminal ADDRESS ... | --all | --fleet FILE | --group NAME)"_s},
         u"back up the terminal's files now"_s,
         u"Back up the terminal's files now, into the backups folder; for each terminal given."_s,
         serving({u"terminal"_s, u"all"_s, u"fleet"_s, u"group"_s, u"jobs"_s, u"connections"_s}),
         checkBackup,
         runServe},
        {u"backups"_s,
         Action::Backups,
         {u"[--terminal ADDRESS ... | --fleet FILE | --group NAME]"_s, u"--pc [--project FILE.ipp]"_s},
         u"list the backups: folder, time, files, bytes"_s,
         u"List the backups of the terminals given or of all, newest first: folder, time, files, bytes. "
         "With --pc, the backups taken on the PC before uploads."_s,
         {u"terminal"_s, u"fleet"_s, u"group"_s, u"pc"_s, u"project"_s, u"json"_s, u"config"_s, u"help"_s},
         checkBackups,
         runBackups},
        {u"diff"_s,
         Action::Diff,
         {u"--project FILE.ipp (--terminal ADDRESS ... | --all | --fleet FILE | --group NAME)"_s},
         u"compare the project with the terminal's files, byte by byte"_s,
         u"Compare the project with the terminal's files, byte by byte, as download --if-changed does. "
         "Exits 0 when both sides are the same (on every terminal), 1 when they differ, 2 when they could "
         "not be compared."_s,
         serving({u"project"_s, u"terminal"_s, u"all"_s, u"fleet"_s, u"group"_s, u"jobs"_s,
                  u"connections"_s}),
         checkDiff,
         runServe},
        {u"discover"_s,
         Action::Discover,
         {u"NETWORK/PREFIX [--add] [--ftp-port PORT]"_s},
         u"find the terminals of a network: the hosts that answer, with their FTP greetings"_s,
         u"Send an echo to every host of the IPv4 network NETWORK/PREFIX (at most a /22; the network and "
         "broadcast addresses left out below a /31), at most 200 a second with at most 100 waiting at once, "
         "each waited for up to 1 second; where ICMP is not permitted, a connection to the FTP port takes "
         "the echo's place. Then read the first reply of the FTP server of each host that answered (up to "
         "4096 bytes within 2 seconds) and list each: address, round trip and greeting, control characters "
         "escaped. With --add, the hosts that greet as FTP servers are stored as terminals, with the login "
         "\"default\" and no password, unless they are stored already. Exits 0 when a host answered, 3 when "
         "none did."_s,
         {u"add"_s, u"ftp-port"_s, u"json"_s, u"timestamps"_s, u"quiet"_s, u"config"_s, u"help"_s},
         checkDiscover,
         runDiscover},
    };
    return commands;
}

const QList<ExitEntry>& exitTable()
{
    static const QList<ExitEntry> codes{
        {exitcode::Served, u"every terminal served and every file transferred (diff: the same)"_s},
        {exitcode::Failed, u"a terminal failed or a file was not transferred (diff: different)"_s},
        {exitcode::Usage, u"usage error, nothing was done (diff: the two sides could not be compared)"_s},
        {exitcode::NotReached, u"no terminal could be reached (none answered the echo)"_s},
    };
    return codes;
}

const OptionEntry* findOption(const QString& name)
{
    for (const OptionEntry& option : optionTable())
        if (option.name == name || (name.size() == 1 && option.shortName == name.front()))
            return &option;
    return nullptr;
}

const CommandEntry* findCommand(const QString& name)
{
    for (const CommandEntry& command : commandTable())
        if (command.name == name)
            return &command;
    return nullptr;
}

const CommandEntry* commandFor(Action action)
{
    for (const CommandEntry& command : commandTable())
        if (command.action == action)
            return &command;
    return nullptr;
}

std::optional<ChildUse> childUse(const QString& option)
{
    static const QStringList passed{
        u"no-restart"_s, u"no-backup"_s, u"pc"_s,     u"dry-run"_s, u"if-changed"_s, u"staged"_s, u"backup"_s,
        u"add"_s,        u"ftp-port"_s,  u"config"_s, u"json"_s,    u"quiet"_s,      u"verbose"_s,
        u"connections"_s};
    static const QStringList replaced{u"project"_s,       u"terminal"_s, u"login"_s,
                                      u"password-file"_s, u"yes"_s,      u"telnet-port"_s};
    static const QStringList parentOnly{u"all"_s,
                                        u"fleet"_s,
                                        u"group"_s,
                                        u"canary"_s,
                                        u"wave"_s,
                                        u"jobs"_s,
                                        u"no-restore-failed"_s,
                                        u"stop-on-failure"_s,
                                        u"help"_s,
                                        u"version"_s,
                                        u"timestamps"_s};
    if (passed.contains(option))
        return ChildUse::Passed;
    if (replaced.contains(option))
        return ChildUse::Replaced;
    if (parentOnly.contains(option))
        return ChildUse::ParentOnly;
    return std::nullopt;
}

QStringList optionArguments(const QString& option, const Command& command)
{
    const QString name = QStringLiteral("--") + option;
    const auto flag = [&](bool set) {
        QStringList arguments;
        if (set)
            arguments << name;
        return arguments;
    };
    const auto value = [&](const QString& text) {
        QStringList arguments;
        if (!text.isEmpty())
            arguments << name << text;
        return arguments;
    };
    const auto number = [&](const auto& given) {
        QStringList arguments;
        if (given)
            arguments << name << QString::number(*given);
        return arguments;
    };
    const auto each = [&](const QStringList& values) {
        QStringList arguments;
        for (const QString& text : values)
            arguments << name << text;
        return arguments;
    };
    if (option == u"project")
        return value(command.project);
    if (option == u"terminal")
        return each(command.terminals);
    if (option == u"all")
        return flag(command.all);
    if (option == u"fleet")
        return value(command.fleetFile);
    if (option == u"group")
        return each(command.groups);
    if (option == u"login")
        return value(command.login);
    if (option == u"password-file")
        return value(command.passwordFile);
    if (option == u"yes")
        return flag(command.yes);
    if (option == u"no-restart")
        return flag(command.noRestart);
    if (option == u"no-backup")
        return flag(command.noBackup);
    if (option == u"pc")
        return flag(command.pc);
    if (option == u"dry-run")
        return flag(command.dryRun);
    if (option == u"if-changed")
        return flag(command.ifChanged);
    if (option == u"staged")
        return flag(command.staged);
    if (option == u"canary")
        return number(command.canary);
    if (option == u"wave")
        return number(command.wave);
    if (option == u"no-restore-failed")
        return flag(command.noRestoreFailed);
    if (option == u"stop-on-failure")
        return flag(command.stopOnFailure);
    if (option == u"backup")
        return value(command.backupFolder);
    if (option == u"telnet-port")
        return number(command.telnetPort);
    if (option == u"add")
        return flag(command.add);
    if (option == u"ftp-port")
        return number(command.ftpPort);
    if (option == u"config")
        return value(command.configFile);
    if (option == u"json")
        return flag(command.json);
    if (option == u"timestamps")
        return flag(command.timestamps);
    if (option == u"jobs")
        return number(command.jobs > 1 ? std::optional<int>(command.jobs) : std::nullopt);
    if (option == u"connections")
        return number(command.connections);
    if (option == u"quiet")
        return flag(command.quiet);
    if (option == u"verbose")
        return flag(command.verbose);
    return QStringList(); // help and version end the parsing: a command never holds them
}

QString nearestName(const QString& typed, const QStringList& known)
{
    // The optimal string alignment distance: a swap of two neighbours counts as one typing mistake.
    const auto distance = [](const QString& a, const QString& b) {
        QList<QList<int>> d(a.size() + 1, QList<int>(b.size() + 1, 0));
        for (qsizetype i = 0; i <= a.size(); ++i)
            d[i][0] = int(i);
        for (qsizetype j = 0; j <= b.size(); ++j)
            d[0][j] = int(j);
        for (qsizetype i = 1; i <= a.size(); ++i)
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const int cost = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    };
    QString best;
    int bestDistance = 0;
    for (const QString& name : known) {
        const int found = distance(typed, name);
        if (best.isEmpty() || found < bestDistance) {
            best = name;
            bestDistance = found;
        }
    }
    const int allowed = std::max<int>(1, int(std::min(typed.size(), best.size()) / 3));
    return !best.isEmpty() && bestDistance <= allowed ? best : QString();
}

QString commandSuggestion(const QString& typed)
{
    QStringList names;
    for (const CommandEntry& command : commandTable())
        names << command.name;
    const QString near = nearestName(typed, names);
    return near.isEmpty() ? QString() : QStringLiteral(" (did you mean '%1'?)").arg(near);
}

QString optionSuggestion(const QString& typed)
{
    QStringList names;
    for (const OptionEntry& option : optionTable())
        names << option.name;
    const QString near = nearestName(typed, names);
    return near.isEmpty() ? QString() : QStringLiteral(" (did you mean '--%1'?)").arg(near);
}

QString counted(qsizetype count, const QString& one, const QString& many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

QString helpClosing()
{
    return QStringLiteral(
               "Report lines go to standard output, prefixed by the terminal's address when several "
               "terminals are served; a transfer ends with a summary (\"N files, B bytes transferred in S "
               "seconds (R MiB/s)\"), and each terminal with its Result line. The progress line goes to "
               "standard error: "
               "redrawn in place on a TTY, else a plain line every few seconds. Without --yes each "
               "confirmation is asked on the TTY.\n\n"
               "Credentials: the stored terminal with the same address (its first entry), or --login with "
               "the password from --password-file or $%1. A password is never taken from the command "
               "line; with --fleet or --group, each terminal's entry in the fleet file names its login and "
               "where its password comes from.\n\n"
               "Settings (read; only discover --add writes to them, and only the terminal list): "
               "$XDG_CONFIG_HOME/Tavorlin/Tavorlin.ini or --config FILE, see the README and %2(1).")
        .arg(QLatin1StringView(kPasswordVariable), kCliName);
}

} // namespace tav::cli
