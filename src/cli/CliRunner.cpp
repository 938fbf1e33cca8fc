#include "cli/CliRunner.h"

#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "cli/CommandDocs.h"
#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/FleetFile.h"
#include "cli/Handlers.h"
#include "cli/Interrupt.h"
#include "cli/JsonResult.h"
#include "cli/Rollout.h"
#include "cli/RunOutcome.h"
#include "cli/TerminalProcesses.h"
#include "cli/TerminalView.h"
#include "net/ErrorText.h"
#include "net/LinuxAdapterService.h"
#include "net/LinuxIcmpService.h"
#include "net/PocoFtpService.h"
#include "net/QtTcpClient.h"
#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "transfer/Backup.h"
#include "transfer/BackupBudget.h"
#include "transfer/Compare.h"
#include "transfer/Download.h"
#include "transfer/PasswordMask.h"
#include "transfer/PcBackup.h"
#include "transfer/TerminalInUse.h"
#include "view/ProgressLine.h"
#include "workbench/StoredSettings.h"
#include "workbench/Workbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace tav::cli {

using namespace Qt::StringLiterals;

namespace {

// Whether the command line asked for --json: a usage error is then also an object on standard
// output, where a script reads the results (the line still goes to standard error).
bool jsonErrors = false;

} // namespace

int usageError(const QString& text, const QString& command)
{
    const QString help = command.isEmpty() ? kCliName + QStringLiteral(" --help")
                                           : kCliName + u' ' + command + QStringLiteral(" --help");
    const QByteArray bytes =
        (kCliName + QStringLiteral(": ") + text + QStringLiteral("\nTry '") + help + QStringLiteral("'.\n"))
            .toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    if (jsonErrors) {
        QJsonObject object{{u"result"_s, QStringLiteral("usage error: ") + text},
                           {u"error"_s, text},
                           {u"exitStatus"_s, exitcode::Usage}};
        if (!command.isEmpty())
            object.insert(u"command"_s, command);
        writeJson(object);
    }
    return exitcode::Usage;
}

namespace {

bool stdinIsTty()
{
    return isatty(STDIN_FILENO) == 1;
}

// What every terminal's service shares: the settings file (read only) and what it holds.
struct Shared {
    explicit Shared(const QString& settingsPath)
        : settings(settingsPath)
        , settingsPath(settingsPath)
    {
    }
    IniSettingsStore settings;
    QString settingsPath;
    SodiumPasswordProtector passwords{defaultKeyPath()};
    Config config;
    StoredLists stored;
};

// The backup that restore puts back: the one named, or the terminal's newest.
std::optional<BackupManifest> chosenBackup(const Command& command, const Config& config,
                                           const QString& address, QString& error)
{
    if (!command.backupFolder.isEmpty()) {
        const QString folder = QDir::cleanPath(QFileInfo(command.backupFolder).absoluteFilePath());
        std::optional<BackupManifest> manifest = readManifest(folder);
        if (!manifest) {
            error =
                QStringLiteral("no backup in %1 (its manifest.json is missing or unreadable)").arg(folder);
        } else if (const QString owner = backupTerminalName(*manifest, defaultFtpPort(config));
                   owner.compare(address, Qt::CaseInsensitive) != 0) {
            // Another terminal's project would replace this one's.
            error = QStringLiteral("the backup in %1 is one of %2, not of %3: it is not restored")
                        .arg(folder, owner, address);
            return std::nullopt;
        }
        return manifest;
    }
    const QList<BackupManifest> backups = listBackups(config.backupRoot, address);
    if (backups.isEmpty()) {
        error = QStringLiteral("no backup of %1 in %2")
                    .arg(address, terminalBackupFolder(config.backupRoot, address));
        return std::nullopt;
    }
    return backups.first();
}

// Whether the terminal holds the project exactly, by the bytes that diff compares. Any doubt (a
// listing or a file that could not be fetched) means it does not.
bool holdsProject(const TerminalFetch& fetch, const ProjectPaths& paths, TerminalView& view)
{
    TransferSummary compared;
    const std::optional<QStringList> differences = compareWithTerminal(fetch, paths, compared);
    if (!differences) {
        view.addReport(QStringLiteral("The terminal's files could not be compared with the project: "
                                      "downloading"));
        return false;
    }
    if (!differences->isEmpty())
        return false;
    view.addReport(QStringLiteral("The terminal holds the project already, byte for byte: left as it is"));
    return true;
}

// One terminal served in this process, through the window's own routines: the selection runs the
// check and the connection, and the transfer starts only where the check enabled its button.
int serveTerminal(const Command& command, const QString& project, const Target& target, const QString& prefix,
                  Shared& shared, Console& console)
{
    QElapsedTimer clock;
    clock.start();
    Config config = shared.config;
    config.settingsFtpPort = config.ftpPort; // a terminal on another port keeps its backups apart
    config.ftpPort = target.ftpPort.value_or(config.ftpPort);
    // The command line's port is for every terminal; the fleet file's for its own.
    config.telnetPort = command.telnetPort.value_or(target.telnetPort.value_or(config.telnetPort));
    config.restartAfterDownload = !command.noRestart;
    // Each terminal's connection is closed once its command is done: no new login after the restart.
    config.reconnectAfterDownload = false;
    if (command.noBackup) {
        config.backupBeforeDownload = false;
        config.backupBeforeUpload = false;
    }
    config.dryRun = command.dryRun;
    // Only a download of a project is staged; a restore stays plain, the way back from a failed one.
    config.stagedDownload = command.action == Action::Download && (command.staged || config.stagedDownload);
    config.ftpConnections = command.connections.value_or(config.ftpConnections);
    TransferSummary own;                 // of the commands that are no download or upload
    std::uint32_t connectError = 0;      // why the FTP connection failed, for the meaning of its number
    const TerminalView* moved = nullptr; // counts the bytes that moved, a file cut short included
    const auto finish = [&](Outcome outcome, const TransferSummary& ran) {
        TransferSummary summary = ran;
        if (moved)
            summary.counts.bytes =
                std::max(summary.counts.bytes, moved->bytesMoved(command.action != Action::Upload));
        // diff exits as diff(1) does: 0 the same, 1 different, 2 where it could not compare.
        if (command.action == Action::Diff && outcome.code != exitcode::Served)
            outcome.code = outcome.text == u"different" ? exitcode::Failed : exitcode::Usage;
        const double seconds = double(clock.elapsed()) / 1000.0;
        const bool transfers = command.action == Action::Download || command.action == Action::Upload ||
                               command.action == Action::Restore;
        if (transfers && summary.ran && !command.dryRun)
            console.report(prefix, transferSummaryLine(summary.counts));
        // Quiet, the report lines of the failures were left out: they come with the result.
        if (console.quiet())
            for (const QString& line : summary.errors)
                console.error(prefix, line);
        console.report(prefix, QStringLiteral("Result: ") + outcome.text);
        if (command.json) {
            // A failure that no report line told of (a restart that failed, say) is named by its result.
            TransferSummary shown = summary;
            if (outcome.code != exitcode::Served && shown.errors.isEmpty())
                shown.errors << outcome.text;
            if (outcome.code != exitcode::Served)
                noteErrorCode(shown, connectError);
            printJson(command, target.address, outcome, seconds, shown);
        }
        return outcome.code;
    };

    std::optional<BackupManifest> backup;
    if (command.action == Action::Restore) {
        QString error;
        backup = chosenBackup(command, config,
                              backupTerminalName(target.host, config.ftpPort, defaultFtpPort(config)), error);
        if (!backup) {
            own.errors << error;
            console.report(prefix, error);
            return finish({exitcode::Failed, QStringLiteral("failed: ") + error}, own);
        }
    }

    TerminalView view(console, prefix, interrupted);
    moved = &view;
    // The address a name stood for is the one every connection of the run goes to.
    if (!target.hostName.isEmpty())
        console.report(prefix, QStringLiteral("%1 is %2").arg(target.hostName, target.host));
    CliDialogs dialogs(console, prefix, command.yes, stdinIsTty());
    PocoFtpService ftp(FtpOptions{config.ftpConnectTimeoutSeconds * 1000, config.ftpTimeoutSeconds * 1000});
    if (command.verbose)
        ftp.setTraceHandler(
            [&console, &prefix, password = target.login.password](bool sent, const QString& line) {
                console.error(prefix, ftpTraceLine(password, sent, line));
            });
    LinuxIcmpService icmp;
    LinuxAdapterService adapters;
    QtTcpClient telnet;
    Workbench bench(view, {ftp, icmp, adapters, telnet, shared.settings, shared.passwords, dialogs}, config,
                    QCoreApplication::applicationDirPath());

    bench.link().openSession();
    if (!project.isEmpty())
        bench.projects().fill({project});
    bench.terminals().fill({target.host}, {target.login});
    // Reached: the terminal answered the echo, which is what enables the transfer buttons.
    const bool reached = view.controlEnabled(Control::Download);
    const bool connected = bench.link().connection() != kNoHandle;
    const std::optional<PortAnswer> portCheck = bench.reachability().portCheck();
    connectError = connected ? 0 : ftp.lastError();
    const QList<std::uint32_t> connectCodes =
        connectError == 0 ? QList<std::uint32_t>() : QList<std::uint32_t>{connectError};

    const TransferSummary* summary = &own;
    Outcome outcome{exitcode::Served, QString()};
    if (interrupted()) {
        outcome = {exitcode::Failed, QStringLiteral("interrupted")};
    } else if (!reached) {
        outcome = {exitcode::NotReached,
                   portCheck ? QStringLiteral("not reached (%1)").arg(portAnswerText(*portCheck))
                             : QStringLiteral("not reached (no answer to the echo)")};
    } else if (command.action == Action::Check) {
        // Where no echo could be sent, the check on the FTP port says what it found.
        const QString answered = portCheck ? portAnswerText(*portCheck) : QStringLiteral("answers the echo");
        outcome = connected ? Outcome{exitcode::Served, QStringLiteral("connected")}
                  : portCheck == PortAnswer::Refused
                      ? Outcome{exitcode::Failed, answered}
                      : Outcome{exitcode::Failed,
                                withMeanings(answered + QStringLiteral(", but the FTP connection failed"),
                                             connectCodes)};
    } else if (!connected) {
        // The window would let the user press the button, but without a connection the download
        // would only wait for a restart that never comes.
        outcome = {exitcode::Failed, withMeanings(QStringLiteral("failed: no FTP connection"), connectCodes)};
    } else if (command.action == Action::Download && command.ifChanged &&
               holdsProject(bench.backup().fetch(), bench.state().paths, view)) {
        outcome = {exitcode::Served, QStringLiteral("unchanged")};
    } else if (command.action == Action::Download) {
        bench.runDownload();
        summary = &bench.download().summary();
        outcome = transferOutcome(command, *summary, dialogs);
    } else if (command.action == Action::Restore) {
        const bool started = bench.restore().restoreFrom(*backup);
        summary = &bench.download().summary();
        outcome = transferOutcome(command, started ? *summary : own, dialogs, backup->folder);
        if (!started && !dialogs.refused() && !dialogs.declined())
            outcome = {exitcode::Failed, QStringLiteral("failed: the backup is damaged")};
    } else if (command.action == Action::Backup) {
        // Not while another transfer works on the terminal: its half-written project is no backup.
        const TerminalLock terminal = lockSelectedTerminal(bench.state().terminals, bench.config());
        const QString refusal = terminal.refusal();
        if (!refusal.isEmpty()) {
            own.errors << refusal;
            view.addReport(refusal);
        }
        const std::optional<QString> folder = refusal.isEmpty() ? bench.backup().take(own) : std::nullopt;
        own.ran = true;
        own.completed = folder.has_value();
        own.backupFolder = folder.value_or(QString());
        outcome = folder ? Outcome{exitcode::Served, QStringLiteral("backup saved in ") + *folder}
                         : Outcome{exitcode::Failed,
                                   QStringLiteral("failed: ") +
                                       (refusal.isEmpty() ? QStringLiteral("the backup could not be taken")
                                                          : refusal)};
    } else if (command.action == Action::Diff) {
        const std::optional<QStringList> differences =
            compareWithTerminal(bench.backup().fetch(), bench.state().paths, own);
        own.ran = true;
        own.completed = differences.has_value();
        if (!differences) {
            outcome = {exitcode::Failed, QStringLiteral("failed: the terminal's files could not be fetched")};
        } else {
            for (const QString& line : *differences)
                view.addReport(line);
            if (differences->isEmpty())
                view.addReport(QStringLiteral("same"));
            own.errors << *differences;
            outcome = differences->isEmpty() ? Outcome{exitcode::Served, QStringLiteral("same")}
                                             : Outcome{exitcode::Failed, QStringLiteral("different")};
        }
    } else {
        bench.runUpload();
        summary = &bench.upload().summary();
        outcome = transferOutcome(command, *summary, dialogs);
    }

    bench.link().closeConnection();
    bench.link().closeSession();
    return finish(outcome, *summary);
}

// One backup's line, "FOLDER  TIME  N files  M bytes  REASON", and with --json its object, which
// names what it is the backup of (`owner`: the terminal, or the project on the PC).
void reportBackup(const Command& command, Console& console, const std::pair<QString, QString>& owner,
                  const BackupManifest& backup)
{
    const QString time = backup.time.toUTC().toString(Qt::ISODate);
    QString line = QStringLiteral("%1  %2  %3  %4 bytes")
                       .arg(backup.folder, time)
                       .arg(counted(backup.files.size(), QStringLiteral("file"), QStringLiteral("files")))
                       .arg(backup.bytes());
    // Why it was taken: a restore's backup is the project before that restore, not an upload's find.
    if (!backup.reason.isEmpty())
        line += QStringLiteral("  ") + backup.reason;
    console.report(QString(), line);
    if (command.json) {
        QJsonObject object{{owner.first, owner.second},
                           {u"folder"_s, backup.folder},
                           {u"time"_s, time},
                           {u"files"_s, backup.files.size()},
                           {u"bytes"_s, backup.bytes()}};
        if (!backup.reason.isEmpty())
            object.insert(u"reason"_s, backup.reason);
        writeJson(object);
    }
}

// "FOLDER  TIME  N files  M bytes" per backup, newest first, of the terminals given or of all;
// the backups listed.
QList<BackupManifest> listStoredBackups(const Command& command, const QStringList& hosts, const QString& root,
                                        quint16 defaultPort, Console& console)
{
    QStringList terminals = hosts;
    for (const QString& terminal : command.terminals) {
        QString error;
        const std::optional<TerminalAddress> address = parseTerminalAddress(terminal, error);
        // Backups are kept by the address that was served: a name stands for its IPv4 address; a
        // terminal on another port than FtpPort has its backups apart.
        const ResolvedHost resolved = address ? resolveHost(address->host) : ResolvedHost{};
        const QString host = !resolved.address.isEmpty() ? resolved.address
                             : address                   ? address->host
                                                         : terminal;
        terminals << (address ? backupTerminalName(host, address->ftpPort.value_or(defaultPort), defaultPort)
                              : terminal);
    }
    terminals.removeDuplicates();
    if (terminals.isEmpty())
        terminals = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QList<BackupManifest> listed;
    for (const QString& terminal : terminals) {
        for (const BackupManifest& backup : listBackups(root, terminal)) {
            reportBackup(command, console, {u"terminal"_s, backup.terminal}, backup);
            listed << backup;
        }
    }
    return listed;
}

// The backups of projects on the PC, of one project or of all: "FOLDER  TIME  N files  M bytes".
QList<BackupManifest> listStoredPcBackups(const Command& command, const QString& project,
                                          const Config& config, Console& console)
{
    const QList<BackupManifest> listed = listPcBackups(backupRoot(config), project);
    for (const BackupManifest& backup : listed)
        reportBackup(command, console, {u"project"_s, backup.project}, backup);
    return listed;
}

// restore --pc: a backup of the PC's own put back in place of the project; no terminal is touched.
int restorePcProject(const Command& command, const QString& project, const Config& config, Console& console)
{
    QElapsedTimer clock;
    clock.start();
    TransferSummary summary;
    const auto finish = [&](int code, const QString& text) {
        console.report(QString(), QStringLiteral("Result: ") + text);
        if (command.json)
            writeJson(toJson(JsonResult{QString(), actionName(command.action), text, code,
                                        double(clock.elapsed()) / 1000.0, summary}));
        return code;
    };
    const QString root = backupRoot(config);
    std::optional<BackupManifest> backup;
    if (!command.backupFolder.isEmpty()) {
        const QString folder = QDir::cleanPath(QFileInfo(command.backupFolder).absoluteFilePath());
        backup = readPcManifest(folder);
        if (!backup)
            summary.errors << QStringLiteral("no backup of a project in %1 (its manifest.json is missing or "
                                             "unreadable)")
                                  .arg(folder);
    } else {
        // The newest that an upload took: the one a restore takes first holds the project the
        // restore replaced, and putting that back would undo the restore. Backups of an older
        // version say nothing of why they were taken, and count as an upload's.
        const QList<BackupManifest> backups = listPcBackups(root, project);
        for (const BackupManifest& candidate : backups)
            if (!backup && (candidate.reason == u"upload" || candidate.reason.isEmpty()))
                backup = candidate;
        if (!backup && backups.isEmpty())
            summary.errors
                << QStringLiteral("no backup of %1 in %2").arg(project, pcBackupParent(root, project));
        else if (!backup)
            summary.errors << QStringLiteral("no backup of %1 that an upload took in %2 (the %3 there were "
                                             "taken by restores: name one with --backup FOLDER)")
                                  .arg(project, pcBackupParent(root, project),
                                       counted(backups.size(), QStringLiteral("backup"),
                                               QStringLiteral("backups")));
    }
    if (!backup) {
        console.report(QString(), summary.errors.first());
        return finish(exitcode::Failed, QStringLiteral("failed: ") + summary.errors.first());
    }
    if (!command.yes) {
        const std::optional<QString> answer =
            console.ask(QString(), QStringLiteral("Restore ") + backup->folder + QStringLiteral(" into ") +
                                       project + QStringLiteral(" ?"));
        if (!answer || (answer->compare(u"y", Qt::CaseInsensitive) != 0 &&
                        answer->compare(u"yes", Qt::CaseInsensitive) != 0))
            return finish(exitcode::Failed, QStringLiteral("cancelled"));
    }
    const PcRestoreOutcome restored = restorePcBackup(root, config.backupKeep, *backup, project);
    if (!restored.before.isEmpty())
        console.report(QString(), QStringLiteral("Project backup saved in ") + restored.before);
    for (const QString& name : restored.restored)
        console.report(QString(), name);
    for (const QString& name : restored.removed)
        console.report(QString(), QStringLiteral("Removed (not in the backup): ") + name);
    summary.ran = true;
    summary.backupFolder = restored.before;
    summary.counts.transferred = int(restored.restored.size());
    if (!restored.problem.isEmpty()) {
        summary.errors << restored.problem;
        console.report(QString(), restored.problem);
        return finish(exitcode::Failed, QStringLiteral("failed: ") + restored.problem);
    }
    summary.completed = true;
    return finish(exitcode::Served, QStringLiteral("restore completed from ") + backup->folder);
}

// What every command that reads the settings shares: the project checked, the streams, the
// settings and the stored lists.
struct Run {
    QString project;
    std::unique_ptr<Console> console;
    std::unique_ptr<Shared> shared;
};

// Checks what can be checked before anything is touched; an exit status where the command cannot run.
std::optional<int> prepare(const Command& command, Run& run)
{
    const Action action = command.action;
    const bool onThePc = command.pc && (action == Action::Restore || action == Action::Backups);
    if (action == Action::Download || action == Action::Upload || action == Action::Diff ||
        (onThePc && !command.project.isEmpty())) {
        const ProjectResult checked = projectPath(command);
        if (!checked.error.isEmpty())
            return usageError(checked.error);
        run.project = checked.path;
    }
    const bool asks = (action == Action::Download || action == Action::Upload || action == Action::Restore) &&
                      !command.dryRun;
    // Asked now rather than half-way: nothing is touched when it cannot be answered.
    if (asks && !command.yes && !stdinIsTty())
        return usageError(
            QStringLiteral("%1 asks for a confirmation, but standard input is no TTY: confirm with --yes")
                .arg(actionName(action)));
    // Another file than the user's own is meant to be there: its defaults would serve the wrong terminals.
    if (!command.configFile.isEmpty() && !QFileInfo(command.configFile).isFile())
        return usageError(QStringLiteral("the settings file %1 does not exist").arg(command.configFile));

    // With --json standard output carries the JSON objects alone.
    const ProgressMode progress = isatty(STDERR_FILENO) == 1 ? ProgressMode::Redrawn : ProgressMode::Plain;
    run.console =
        std::make_unique<Console>(command.json ? stderr : stdout, stderr, command.timestamps, progress);
    run.console->setQuiet(command.quiet);
    run.shared = std::make_unique<Shared>(command.configFile.isEmpty()
                                              ? defaultSettingsPath()
                                              : QFileInfo(command.configFile).absoluteFilePath());
    Shared& shared = *run.shared;
    shared.config = loadConfig(shared.settings);
    for (const QString& line : shared.config.problems)
        run.console->error(QString(), line);
    shared.stored =
        loadStoredLists(shared.settings, shared.passwords, QCoreApplication::applicationDirPath());
    for (const QString& line : shared.stored.reportLines)
        run.console->error(QString(), line);
    return std::nullopt;
}

// The terminals of the fleet file that the command picks: that of --fleet, or Fleet of the
// settings (relative to the settings file's folder).
std::optional<QList<FleetEntry>> fleetEntries(const Command& command, Shared& shared, QString& error)
{
    QString path = command.fleetFile;
    if (path.isEmpty()) {
        path = shared.settings.getSetting(kProgramName, QStringLiteral("Config"), QStringLiteral("Fleet"),
                                          QString());
        if (path.isEmpty()) {
            error = QStringLiteral(
                "--group needs a fleet file: --fleet FILE or Fleet in [Config] of the settings");
            return std::nullopt;
        }
        path = QFileInfo(shared.settingsPath).absoluteDir().absoluteFilePath(path);
    }
    const FleetFile fleet = readFleetFile(QFileInfo(path).absoluteFilePath(), shared.config.ftpPort);
    if (!fleet.error.isEmpty()) {
        error = fleet.error;
        return std::nullopt;
    }
    return selectGroups(fleet.entries, command.groups, error);
}

// A terminal's name as a file name holds it: "{terminal}" of upload's project.
QString fileNameOf(const Target& target)
{
    QString name = target.name;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u'_')
            c = u'_';
    return name;
}

int serveTargets(const Command& command, Run& run, const QList<Target>& targets);

// Serves the terminals of the command, one after another or at once.
int serveTargets(const Command& command, Run& run)
{
    Shared& shared = *run.shared;
    if (command.fromFleet()) {
        QString error;
        const std::optional<QList<FleetEntry>> entries = fleetEntries(command, shared, error);
        const std::optional<QList<Target>> targets =
            entries ? fleetTargets(*entries, shared.stored, error) : std::nullopt;
        if (!targets)
            return usageError(error);
        return serveTargets(command, run, *targets);
    }
    PasswordSources passwords;
    if (!command.login.isEmpty()) {
        if (!command.passwordFile.isEmpty()) {
            QString error;
            passwords.fromFile = readPasswordFile(command.passwordFile, error);
            if (!passwords.fromFile)
                return usageError(error);
        }
        if (qEnvironmentVariableIsSet(kPasswordVariable))
            passwords.fromEnvironment = qEnvironmentVariable(kPasswordVariable);
    }
    TargetsResult resolved = resolveTargets(command, shared.stored, passwords);
    if (!resolved.error.isEmpty())
        return usageError(resolved.error);
    if (const QString problem = resolveHosts(resolved.targets); !problem.isEmpty())
        return usageError(problem);
    return serveTargets(command, run, resolved.targets);
}

int serveTargets(const Command& command, Run& run, const QList<Target>& targets)
{
    Console& console = *run.console;
    Shared& shared = *run.shared;
    const QString& project = run.project;
    // Each terminal's own project where upload's names one per terminal; checked before any is served.
    QStringList projects;
    for (const Target& target : targets) {
        if (command.action != Action::Upload || !project.contains(kTerminalPlaceholder)) {
            projects << project;
            continue;
        }
        Command own = command;
        own.project = QString(project).replace(kTerminalPlaceholder, fileNameOf(target));
        const ProjectResult checked = projectPath(own);
        if (!checked.error.isEmpty())
            return usageError(checked.error);
        if (projects.contains(checked.path))
            return usageError(QStringLiteral("two terminals would upload into %1").arg(checked.path));
        projects << checked.path;
    }

    if (command.canary && *command.canary > targets.size())
        return usageError(
            QStringLiteral("--canary %1 is more than the %2 to serve")
                .arg(*command.canary)
                .arg(counted(targets.size(), QStringLiteral("terminal"), QStringLiteral("terminals"))));
    installSignalHandlers();
    QList<int> codes;
    const bool rollout = command.action == Action::Download && command.rollout();
    if ((command.jobs > 1 && targets.size() > 1) || rollout) {
        const Action action = command.action;
        const bool asks =
            (action == Action::Download || action == Action::Upload || action == Action::Restore);
        if (asks && !command.yes) {
            // One question for the whole fleet: the terminals are served at once.
            const QString question = action == Action::Download
                                         ? QStringLiteral("Download ") + project + QStringLiteral(" into ") +
                                               terminalsText(targets) + QStringLiteral(" ?")
                                     : action == Action::Upload
                                         ? QStringLiteral("Upload from ") + terminalsText(targets) +
                                               QStringLiteral(" into their project files ?")
                                         : QStringLiteral("Restore the newest backup of each of ") +
                                               terminalsText(targets) + QStringLiteral(" ?");
            const std::optional<QString> answer = console.ask(QString(), question);
            if (!answer || (answer->compare(u"y", Qt::CaseInsensitive) != 0 &&
                            answer->compare(u"yes", Qt::CaseInsensitive) != 0)) {
                for (const Target& target : targets)
                    console.report(target.address, QStringLiteral("Result: cancelled"));
                return exitcode::Failed;
            }
        }
        if (rollout)
            return rollOut(command, projects, targets, backupRoot(shared.config), shared.config.ftpPort,
                           console);
        codes = serveInProcesses(command, projects, targets, console);
    } else {
        const bool several = targets.size() > 1;
        for (qsizetype i = 0; i < targets.size(); ++i) {
            const Target& target = targets[i];
            const QString prefix = several ? target.address : QString();
            if (interrupted()) {
                console.report(prefix, QStringLiteral("Result: not started (interrupted)"));
                codes << exitcode::Failed;
                continue;
            }
            codes << serveTerminal(command, projects[i], target, prefix, shared, console);
        }
    }
    return combinedExitCode(codes);
}

} // namespace

int runHelp(const Command& command)
{
    const CommandEntry* topic = command.helpTopic.isEmpty() ? nullptr : findCommand(command.helpTopic);
    const QString text = topic ? commandHelp(*topic) : globalHelp();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return exitcode::Served;
}

int runTerminals(const Command& command)
{
    Run run;
    if (const std::optional<int> code = prepare(command, run))
        return *code;
    const StoredLists& stored = run.shared->stored;
    if (stored.terminals.isEmpty())
        run.console->report(QString(), QStringLiteral("No terminal is stored: add one in the window, or find "
                                                      "them with discover NETWORK/PREFIX --add"));
    for (qsizetype i = 0; i < stored.terminals.size(); ++i) {
        const QString& address = stored.terminals[i];
        const QString login = stored.logins.value(i).user;
        run.console->report(QString(), address + u' ' + login);
        if (command.json)
            writeJson(QJsonObject{{u"terminal"_s, address}, {u"login"_s, login}});
    }
    return exitcode::Served;
}

// The closing line of backups: the total of those listed, and, where that is not all of them,
// what every backup on this PC takes against the budget.
void reportBackupTotal(const Command& command, const QList<BackupManifest>& listed, const Config& config,
                       Console& console)
{
    const auto bytesOf = [](const QList<BackupManifest>& backups) {
        qint64 bytes = 0;
        for (const BackupManifest& backup : backups)
            bytes += backup.bytes();
        return bytes;
    };
    const QList<BackupManifest> all = allBackups(backupRoot(config));
    const qint64 bytes = bytesOf(listed);
    const qint64 allBytes = bytesOf(all);
    const QString budget = QStringLiteral("BackupMaxMB=%1").arg(config.backupMaxMegabytes);
    const QString whole =
        all.size() == listed.size() && allBytes == bytes
            ? budget
            : QStringLiteral("all backups on this PC: %1, %2 bytes; %3")
                  .arg(counted(all.size(), QStringLiteral("backup"), QStringLiteral("backups")))
                  .arg(allBytes)
                  .arg(budget);
    console.report(QString(),
                   QStringLiteral("Total: %1, %2 bytes (%3)")
                       .arg(counted(listed.size(), QStringLiteral("backup"), QStringLiteral("backups")))
                       .arg(bytes)
                       .arg(whole));
    if (command.json)
        writeJson(
            QJsonObject{{u"total"_s, QJsonObject{{u"backups"_s, listed.size()},
                                                 {u"bytes"_s, bytes},
                                                 {u"allBackups"_s, all.size()},
                                                 {u"allBytes"_s, allBytes},
                                                 {u"maxBytes"_s, budgetBytes(config.backupMaxMegabytes)}}}});
}

int runBackups(const Command& command)
{
    Run run;
    if (const std::optional<int> code = prepare(command, run))
        return *code;
    if (command.pc) {
        const QList<BackupManifest> listed =
            listStoredPcBackups(command, run.project, run.shared->config, *run.console);
        reportBackupTotal(command, listed, run.shared->config, *run.console);
        return exitcode::Served;
    }
    QStringList hosts;
    if (command.fromFleet()) {
        QString error;
        const std::optional<QList<FleetEntry>> entries = fleetEntries(command, *run.shared, error);
        if (!entries)
            return usageError(error);
        for (const FleetEntry& entry : *entries)
            hosts << entry.host;
    }
    const QList<BackupManifest> listed = listStoredBackups(command, hosts, run.shared->config.backupRoot,
                                                           run.shared->config.ftpPort, *run.console);
    reportBackupTotal(command, listed, run.shared->config, *run.console);
    return exitcode::Served;
}

int runRestore(const Command& command)
{
    Run run;
    if (const std::optional<int> code = prepare(command, run))
        return *code;
    if (command.pc)
        return restorePcProject(command, run.project, run.shared->config, *run.console);
    return serveTargets(command, run);
}

int runServe(const Command& command)
{
    Run run;
    if (const std::optional<int> code = prepare(command, run))
        return *code;
    return serveTargets(command, run);
}

int runProgram(const QStringList& arguments)
{
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    jsonErrors = arguments.mid(0, end < 0 ? arguments.size() : end).contains(QStringLiteral("--json"));
    const ParseResult parsed = parseCommandLine(arguments);
    if (!parsed.command)
        return usageError(parsed.error);
    const Command& command = *parsed.command;
    if (command.action == Action::Version) {
        std::fputs(qPrintable(kCliName + u' ' + QCoreApplication::applicationVersion() + u'\n'), stdout);
        return exitcode::Served;
    }
    return commandFor(command.action)->run(command);
}

} // namespace tav::cli
