#include "cli/RunOutcome.h"

#include "cli/CliDialogs.h"
#include "cli/Interrupt.h"
#include "cli/JsonResult.h"
#include "net/ErrorText.h"

#include <QStringList>

#include <cstdio>

namespace tav::cli {

QString terminalsText(const QList<Target>& targets)
{
    QStringList addresses;
    for (const Target& target : targets)
        addresses << target.address;
    return addresses.join(QStringLiteral(", "));
}

// "12014: login refused (wrong login or password?)" for each number, joined.
QString meanings(const QList<std::uint32_t>& codes)
{
    QStringList said;
    for (const std::uint32_t code : codes) {
        const QString meaning = errorMeaning(code);
        said << (meaning.isEmpty() ? QString::number(code)
                                   : QString::number(code) + QStringLiteral(": ") + meaning);
    }
    return said.join(QStringLiteral("; "));
}

// A failed outcome with what its numbers mean, in brackets at its end.
QString withMeanings(const QString& text, const QList<std::uint32_t>& codes)
{
    return codes.isEmpty() ? text : text + QStringLiteral(" (") + meanings(codes) + u')';
}

// The closing summary of a transfer: "3 files, 1048576 bytes transferred in 2.0 seconds (0.50 MiB/s)",
// the time that of the files' transfers alone, as the rate is theirs.
QString transferSummaryLine(const TransferCounts& counts)
{
    const double seconds = double(counts.microseconds) / 1e6;
    const double rate = seconds > 0.0 ? double(counts.bytes) / seconds / (1024.0 * 1024.0) : 0.0;
    return QStringLiteral("%1 %2, %3 bytes transferred in %4 seconds (%5 MiB/s)")
        .arg(counts.transferred)
        .arg(counts.transferred == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(counts.bytes)
        // A transfer on a LAN often takes less than a second: its time in milliseconds then.
        .arg(seconds, 0, 'f', seconds < 1.0 ? 3 : 1)
        .arg(rate, 0, 'f', 2);
}

Outcome transferOutcome(const Command& command, const TransferSummary& summary, const CliDialogs& dialogs,
                        const QString& restoredFolder)
{
    const bool download = command.action != Action::Upload;
    const QString name = actionName(command.action);
    if (interrupted())
        return {exitcode::Failed, summary.halfDone.isEmpty()
                                      ? QStringLiteral("interrupted")
                                      : QStringLiteral("interrupted: ") + summary.halfDone};
    if (dialogs.refused())
        return {exitcode::Usage, QStringLiteral("not confirmed (no TTY to ask on; use --yes)")};
    if (dialogs.declined())
        return {exitcode::Failed, QStringLiteral("cancelled")};
    if (!summary.ran)
        return {exitcode::Failed, QStringLiteral("failed: the %1 did not start").arg(name)};
    // The reason as the report gave it: a full disk, a refusal, a stall.
    const QString reason =
        summary.errors.isEmpty() ? QString() : QStringLiteral(": ") + summary.errors.first();
    if (summary.backupFailed && !download)
        return {exitcode::Failed,
                QStringLiteral("failed: the project on the PC could not be backed up; nothing was fetched") +
                    reason};
    if (summary.backupFailed)
        return {exitcode::Failed,
                QStringLiteral("failed: the terminal's files could not be backed up; nothing "
                               "on the terminal was changed") +
                    reason + QStringLiteral(" (--no-backup downloads without a backup)")};
    // A listing that FtpTimeout cut is told in words rather than by its number's meaning.
    const auto explained = [&summary](const QString& text) {
        return summary.listingTimeout.isEmpty() ? withMeanings(text, summary.errorCodes)
                                                : text + QStringLiteral(": ") + summary.listingTimeout;
    };
    // A staged download that stopped before its swap: the terminal keeps its project.
    if (summary.stagedUntouched) {
        const QString said = QStringLiteral("nothing of the terminal's project was changed");
        return {exitcode::Failed,
                withMeanings(summary.errors.isEmpty() || summary.errors.first().contains(said)
                                 ? QStringLiteral("failed: ") + said
                                 : QStringLiteral("failed: ") + summary.errors.first() +
                                       QStringLiteral("; ") + said,
                             summary.errorCodes)};
    }
    const TransferCounts& counts = summary.counts;
    QStringList failures;
    if (counts.notDeleted > 0)
        failures << failureLine(counts.notDeleted, QStringLiteral("deleted"));
    // A DELE whose reply went with the connection: the cleaning did not end as it should have.
    if (counts.deleteUnknown > 0)
        failures << QStringLiteral("%1 file(s) not known to be deleted").arg(counts.deleteUnknown);
    if (counts.notTransferred > 0)
        failures << failureLine(counts.notTransferred,
                                download ? QStringLiteral("sent") : QStringLiteral("received"));
    if (counts.sendUnknown > 0)
        failures << QStringLiteral("%1 file(s) not known to be sent").arg(counts.sendUnknown);
    if (counts.notVerified > 0)
        failures << failureLine(counts.notVerified, QStringLiteral("verified"));
    // Every file went (and was verified), but the terminal was not restarted: the project is on it
    // and not yet in use, which is neither a download that failed nor one that completed.
    const QString restartFailed = summary.restartFailure.isEmpty()
                                      ? QString()
                                      : QStringLiteral("; restart failed: ") + summary.restartFailure;
    if (!failures.isEmpty()) {
        // The report's own end line said so; the result repeats it with the counts.
        const bool endedWithErrors =
            download && (summary.completed || !restartFailed.isEmpty()) && !command.dryRun;
        return {exitcode::Failed,
                explained((endedWithErrors ? name + QStringLiteral(" completed with errors: ")
                                           : QStringLiteral("failed: ")) +
                          failures.join(QStringLiteral(", "))) +
                    restartFailed};
    }
    if (download && !restartFailed.isEmpty()) {
        const QString completed = restoredFolder.isEmpty()
                                      ? QStringLiteral("%1 completed").arg(name)
                                      : QStringLiteral("%1 completed from %2").arg(name, restoredFolder);
        return {exitcode::Failed, completed + restartFailed};
    }
    if (!summary.completed)
        return {exitcode::Failed,
                explained(QStringLiteral("failed: the %1 did not run to its end").arg(name))};
    if (command.dryRun)
        return {exitcode::Served, QStringLiteral("dry run, nothing was changed")};
    if (!download)
        return {exitcode::Served, QStringLiteral("upload completed")};
    // A restore names the backup that went back.
    const QString completed = restoredFolder.isEmpty()
                                  ? QStringLiteral("%1 completed").arg(name)
                                  : QStringLiteral("%1 completed from %2").arg(name, restoredFolder);
    return {exitcode::Served,
            command.noRestart ? completed + QStringLiteral(", restart left out") : completed};
}

void writeJson(const QJsonObject& object)
{
    const QByteArray line = jsonLine(object);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

void printJson(const Command& command, const QString& address, const Outcome& outcome, double seconds,
               const TransferSummary& summary)
{
    writeJson(toJson(
        JsonResult{address, actionName(command.action), outcome.text, outcome.code, seconds, summary}));
}

int combinedExitCode(const QList<int>& codes)
{
    if (codes.contains(exitcode::Usage))
        return exitcode::Usage;
    if (!codes.isEmpty() && codes.count(exitcode::NotReached) == codes.size())
        return exitcode::NotReached;
    for (int code : codes)
        if (code != exitcode::Served)
            return exitcode::Failed;
    return exitcode::Served;
}

} // namespace tav::cli
