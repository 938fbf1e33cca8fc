#include "cli/CliCommand.h"
#include "cli/CommandTable.h"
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
    return usageError(text, QStringLiteral("discover"));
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
    bool counted = false;
    const int count = settings
                          .getSetting(kProgramName, QStringLiteral("General"), QStringLiteral("IdxHmi"),
                                      QStringLiteral("0"))
                          .trimmed()
                          .toInt(&counted);
    if (!settings.openProblem().isEmpty() || !counted || count != stored.terminals.size()) {
        // Added after a list that was not read whole, an entry could take the place of a stored one.
        failed = true;
        lines << QStringLiteral("The terminals found are not stored: the stored terminal list could not be "
                                "read whole");
        return lines;
    }
    // Only the new entries and the count are written: the projects, the folder and every stored
    // terminal stay as the file holds them.
    const auto put = [&settings](const QString& key, const QString& value) {
        settings.saveSetting(kProgramName, QStringLiteral("General"), key, value);
    };
    const qsizetype first = stored.terminals.size();
    for (qsizetype i = 0; i < additions.added.size(); ++i) {
        const QString n = QString::number(first + i);
        put(QStringLiteral("Hmi") + n, additions.added[i]);
        put(QStringLiteral("Login") + n, kFoundTerminalLogin);
        put(QStringLiteral("PW") + n, QString());
    }
    put(QStringLiteral("IdxHMI"), QString::number(first + additions.added.size()));
    QStringList problems;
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
    console.report(QString(), QStringLiteral("Searching %1 (%2), FTP port %3")
                                  .arg(network->text())
                                  .arg(counted(network->hosts().size(), QStringLiteral("address"),
                                               QStringLiteral("addresses")))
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
