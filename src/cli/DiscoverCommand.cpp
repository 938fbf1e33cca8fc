#include "cli/CliCommand.h"
#include "cli/Console.h"
#include "cli/Handlers.h"
#include "cli/Interrupt.h"
#include "cli/RunOutcome.h"
#include "link/Discovery.h"
#include "net/LinuxDiscoveryService.h"
#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "workbench/StoredSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>

#include <unistd.h>

namespace tav::cli {

using namespace Qt::StringLiterals;

namespace {

int refuse(const QString& text)
{
    const QByteArray bytes = (kCliName + QStringLiteral(": ") + text + QStringLiteral("\nTry '") + kCliName +
                              QStringLiteral(" discover --help'.\n"))
                                 .toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return exitcode::Usage;
}

// Appends the terminals found to the stored list and writes it; the lines that say what was done.
QStringList storeFound(IniSettingsStore& settings, PasswordProtector& passwords, const QStringList& entries,
                       std::uint16_t settingsPort, bool& failed)
{
    StoredLists stored = loadStoredLists(settings, passwords, QCoreApplication::applicationDirPath());
    const TerminalAdditions additions =
        terminalAdditions(stored.terminals, entries, kTerminalCapacity, settingsPort);
    QStringList lines;
    for (const QString& entry : additions.alreadyStored)
        lines << QStringLiteral("%1 is stored already: left as it is").arg(entry);
    for (const QString& entry : additions.noRoom)
        lines << QStringLiteral("%1 not stored: the terminal list is full (%2 terminals)")
                     .arg(entry)
                     .arg(kTerminalCapacity);
    if (additions.added.isEmpty())
        return lines;
    for (const QString& entry : additions.added) {
        stored.terminals << entry;
        stored.logins << TerminalLogin{kFoundTerminalLogin, QString()};
    }
    QStringList problems = saveStoredLists(settings, passwords, stored);
    problems << settings.flush();
    problems.removeAll(QString());
    if (!problems.isEmpty()) {
        failed = true;
        for (const QString& problem : problems)
            lines << QStringLiteral("The terminals found could not be stored: %1").arg(problem);
        return lines;
    }
    for (const QString& entry : additions.added)
        lines << QStringLiteral(
                     "%1 stored as a terminal with the login %2 and no password: give the password "
                     "with --login and --password-file, or add it in the window")
                     .arg(entry, kFoundTerminalLogin);
    return lines;
}

} // namespace

int runDiscover(const Command& command)
{
    QString error;
    const std::optional<SearchNetwork> network = parseSearchNetwork(command.network, error);
    if (!network)
        return refuse(error);
    if (!command.configFile.isEmpty() && !QFileInfo(command.configFile).isFile())
        return refuse(QStringLiteral("the settings file %1 does not exist").arg(command.configFile));

    const ProgressMode progress = isatty(STDERR_FILENO) == 1 ? ProgressMode::Redrawn : ProgressMode::Plain;
    Console console(command.json ? stderr : stdout, stderr, command.timestamps, progress);
    console.setQuiet(command.quiet);
    IniSettingsStore settings(command.configFile.isEmpty()
                                  ? defaultSettingsPath()
                                  : QFileInfo(command.configFile).absoluteFilePath());
    const Config config = loadConfig(settings);
    const std::uint16_t port = command.ftpPort.value_or(config.ftpPort);

    installSignalHandlers();
    console.report(QString(), QStringLiteral("Searching %1 (%2 addresses), FTP port %3")
                                  .arg(network->text())
                                  .arg(network->hosts().size())
                                  .arg(port));
    LinuxDiscoveryService service;
    const SearchResult result = searchNetwork(service, *network, port, [] { return interrupted(); });
    if (!result.methodNote().isEmpty())
        console.report(QString(), result.methodNote());

    QStringList found;
    for (const FoundHost& host : result.hosts) {
        console.report(
            QString(),
            QStringLiteral("%1  %2 ms  %3").arg(host.address).arg(host.roundTripMs).arg(host.description()));
        if (host.isFtpServer())
            found << terminalEntryFor(host, port, config.ftpPort);
    }
    console.report(QString(), QStringLiteral("Result: ") + result.summary());

    bool failed = false;
    if (command.add) {
        SodiumPasswordProtector passwords(defaultKeyPath());
        for (const QString& line : storeFound(settings, passwords, found, config.ftpPort, failed))
            console.report(QString(), line);
    }
    if (command.json) {
        for (const FoundHost& host : result.hosts) {
            QJsonObject object{{u"address"_s, host.address},
                               {u"round_trip_ms"_s, qint64(host.roundTripMs)},
                               {u"greeting"_s, host.shownGreeting()},
                               {u"ftp"_s, host.isFtpServer()}};
            if (!host.problem.isEmpty())
                object.insert(QStringLiteral("problem"), host.problem);
            if (host.isFtpServer())
                object.insert(QStringLiteral("terminal"), terminalEntryFor(host, port, config.ftpPort));
            writeJson(object);
        }
    }
    if (failed)
        return exitcode::Failed;
    return result.hosts.isEmpty() ? exitcode::NotReached : exitcode::Served;
}

} // namespace tav::cli
