/*
 * Downloads to many terminals in waves and starts no further wave once one has failed. For each
 * wave rollOut notes the backups that exist, runs the downloads in child processes that hold back
 * their results, and turns each result into a RolledOut. restoreFailed then finds the new backups
 * by comparing with that note and rewrites the entries of the terminals it handled. The results
 * are told only after that, so a terminal is reported with its last fate. The lists of one wave
 * (targets, projects, earlier backups, outcomes) share one index and have to stay in step.
 */
#include "cli/Rollout.h"

#include "cli/CommandTable.h"
#include "cli/Interrupt.h"
#include "cli/JsonResult.h"
#include "cli/RunOutcome.h"
#include "cli/TerminalProcesses.h"
#include "transfer/Backup.h"

#include <QJsonObject>

#include <algorithm>

namespace tav::cli {

using namespace Qt::StringLiterals;

namespace {

// What became of one terminal of a rollout.
enum class Fate { Completed, Unchanged, Failed, Restored, RestoreFailed, NotStarted };

struct RolledOut {
    Fate fate = Fate::NotStarted;
    int code = exitcode::Failed;
    QString result;   // the Result line's text and the JSON "result"
    QString cause;    // why it failed, or why it was not started
    QString detail;   // the download's own Result text
    QJsonObject json; // the download's own JSON object, when it ran
};

// The backups of a terminal that are there now, by folder.
QStringList backupFolders(const QString& root, const Target& target, quint16 defaultPort)
{
    QStringList folders;
    // A target without a port of its own takes the default. The name has to come out the same
    // before and after the download, since restoreFailed finds the new backup by the difference of
    // the two lists.
    const QString name = backupTerminalName(target.host, target.ftpPort.value_or(defaultPort), defaultPort);
    for (const BackupManifest& backup : listBackups(root, name))
        folders << backup.folder;
    return folders;
}

// The terminals in waves: the canary first, then waves of --wave (default --jobs); without a canary
// all of them at once (--stop-on-failure alone stops between terminals, not between waves).
QList<QList<qsizetype>> rolloutWaves(const Command& command, qsizetype count)
{
    // With 10 terminals, a canary of 2 and waves of 3 the indexes come out as 0-1, 2-4, 5-7 and
    // 8-9, the last wave cut to what is left. No terminals give no waves.
    QList<QList<qsizetype>> waves;
    const qsizetype first = command.canary ? qsizetype(*command.canary) : count;
    const qsizetype size = qsizetype(command.wave.value_or(command.jobs));
    for (qsizetype i = 0; i < count;) {
        // Only the first wave takes the canary's size. Both sizes have to be at least 1: an empty
        // wave would leave i where it is and the loop would not end.
        const qsizetype end = std::min(count, i + (waves.isEmpty() ? first : size));
        QList<qsizetype> wave;
        for (; i < end; ++i)
            wave << i;
        waves << wave;
    }
    return waves;
}

// The download's own words made the rollout's: completed, unchanged, or failed with its cause.
RolledOut fateOf(const ProcessResult& process)
{
    RolledOut out;
    out.code = process.code;
    out.detail = process.result;
    out.json = process.json;
    if (process.code == exitcode::Served) {
        out.fate = process.result == u"unchanged" ? Fate::Unchanged : Fate::Completed;
        out.result = out.fate == Fate::Unchanged ? QStringLiteral("unchanged") : QStringLiteral("completed");
        return out;
    }
    out.fate = Fate::Failed;
    // The prefix of 8 characters is cut so that it is not said twice: "failed: the download did
    // not start" gives the cause "the download did not start", while "interrupted" has no prefix
    // and becomes "failed: interrupted".
    out.cause = process.result.startsWith(u"failed: ") ? process.result.mid(8) : process.result;
    if (out.cause.isEmpty())
        out.cause = QStringLiteral("no result");
    out.result = QStringLiteral("failed: ") + out.cause;
    return out;
}

// Puts each failed terminal back from the backup its download took first, each in a process of its
// own as restore --backup FOLDER would.
void restoreFailed(const Command& command, const QString& root, quint16 defaultPort,
                   const QList<Target>& targets, const QList<QStringList>& before, QList<RolledOut>& outs,
                   Console& console)
{
    // These two lists and options.extraArguments grow together: entry k of each belongs to the
    // same restore, and which[k] leads back to the terminal's place in the wave.
    QList<Target> restored;
    QList<qsizetype> which;
    ProcessOptions options;
    options.hold = true;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        RolledOut& out = outs[i];
        if (out.fate != Fate::Failed)
            continue;
        // Only a backup that was not there before the wave can be this download's: with A and B
        // noted before and C, B, A found now, C is left.
        QStringList taken = backupFolders(root, targets[i], defaultPort);
        for (const QString& folder : before[i])
            taken.removeAll(folder);
        if (taken.isEmpty()) {
            // Nothing was backed up: the download stopped before it, or backups are off.
            out.result += QStringLiteral("; not restored: no backup was taken before its download");
            console.report(targets[i].address, QStringLiteral("No backup of this download to restore"));
            continue;
        }
        // listBackups gives the newest first: the one taken just before this download.
        console.report(targets[i].address, QStringLiteral("Restoring %1").arg(taken.first()));
        out.json.insert(u"restoreFolder"_s, taken.first());
        restored << targets[i];
        which << i;
        options.extraArguments << QStringList{QStringLiteral("--backup"), taken.first()};
    }
    if (restored.isEmpty())
        return;
    // The restores run on a copy of the command, so the number of jobs, the JSON setting and the
    // like carry over. A dry run has to be switched off, as it is passed on to restores too and
    // nothing would be put back.
    Command restore = command;
    restore.action = Action::Restore;
    restore.project.clear();
    restore.ifChanged = false;
    restore.staged = false;
    restore.dryRun = false;
    const QList<ProcessResult> results = runInProcesses(restore, QStringList(), restored, console, options);
    for (qsizetype k = 0; k < which.size(); ++k) {
        RolledOut& out = outs[which[k]];
        const QString folder = options.extraArguments[k].last();
        const ProcessResult& result = results[k];
        // A restore does not undo the failure: only the fate and the texts change, and out.code
        // keeps the download's own exit code.
        if (result.started && result.code == exitcode::Served) {
            out.fate = Fate::Restored;
            out.result = QStringLiteral("failed; restored from ") + folder;
        } else {
            // Never told as restored: the terminal may hold half of either project now.
            out.fate = Fate::RestoreFailed;
            const QString why = result.started ? result.result : QStringLiteral("not started (interrupted)");
            // The three texts go in by one arg call, so a %2 that happens to stand in the cause is
            // not replaced by the folder.
            out.result = QStringLiteral("failed: %1; the restore from %2 failed: %3")
                             .arg(out.cause, folder, why.startsWith(u"failed: ") ? why.mid(8) : why);
        }
        out.json.insert(u"restore"_s, result.result);
    }
}

} // namespace

// download --canary or --stop-on-failure: the terminals in waves, no wave after a failure, each
// failed terminal restored (with --canary), and every terminal's result in the rollout's words.
int rollOut(const Command& command, const QStringList& projects, const QList<Target>& targets,
            const QString& root, quint16 defaultPort, Console& console)
{
    const QList<QList<qsizetype>> waves = rolloutWaves(command, targets.size());
    const bool restoring = command.canary && !command.noRestoreFailed;
    QString stopped; // why the waves left were not started
    QList<int> codes;
    QMap<Fate, int> counts;
    int wavesStarted = 0;
    // The loop also goes through the waves left after a stop, since their terminals need a result,
    // a count and an exit code too.
    for (qsizetype w = 0; w < waves.size(); ++w) {
        QList<Target> wave;
        QStringList waveProjects;
        QList<QStringList> before;
        for (const qsizetype i : waves[w]) {
            wave << targets[i];
            waveProjects << projects[i];
            // Has to be read before this wave's downloads start; read later, their own backups
            // would look like old ones and nothing would be restored.
            before << backupFolders(root, targets[i], defaultPort);
        }
        QList<RolledOut> outs;
        if (stopped.isEmpty() && interrupted())
            stopped = QStringLiteral("interrupted");
        if (stopped.isEmpty()) {
            ++wavesStarted;
            if (waves.size() > 1)
                console.report(QString(), QStringLiteral("Wave %1 of %2: %3")
                                              .arg(w + 1)
                                              .arg(waves.size())
                                              .arg(terminalsText(wave)));
            ProcessOptions options;
            options.hold = true;
            // With a canary a wave runs to its end even after a failure, and the stop comes
            // between waves. Without one there is a single wave, so the stop has to come between
            // its terminals, within runInProcesses.
            options.stopOnFailure = command.stopOnFailure && !command.canary;
            const QList<ProcessResult> results =
                runInProcesses(command, waveProjects, wave, console, options);
            QString firstFailed;
            for (qsizetype k = 0; k < wave.size(); ++k) {
                // Children are started in list order, so those not started stand after those that
                // ran, and firstFailed is already known here when a failure was the reason.
                if (!results[k].started) {
                    RolledOut out;
                    out.cause = interrupted()
                                    ? QStringLiteral("interrupted")
                                    : QStringLiteral("the rollout stopped: %1 failed").arg(firstFailed);
                    out.result = QStringLiteral("not started (%1)").arg(out.cause);
                    outs << out;
                    continue;
                }
                outs << fateOf(results[k]);
                if (outs.last().fate == Fate::Failed && firstFailed.isEmpty())
                    firstFailed = wave[k].address;
            }
            if (restoring)
                restoreFailed(command, root, defaultPort, wave, before, outs, console);
            // firstFailed was taken before the restores, so a wave whose failures were all put
            // back still stops the rollout.
            if (!firstFailed.isEmpty())
                stopped = QStringLiteral("the rollout stopped: %1 failed").arg(firstFailed);
        } else {
            for (qsizetype k = 0; k < wave.size(); ++k) {
                RolledOut out;
                out.cause = stopped;
                out.result = QStringLiteral("not started (%1)").arg(stopped);
                outs << out;
            }
        }
        for (qsizetype k = 0; k < wave.size(); ++k) {
            const RolledOut& out = outs[k];
            ++counts[out.fate];
            // A restored terminal still brings its download's failing code, so putting it back
            // does not make the rollout a success.
            codes << (out.fate == Fate::Completed || out.fate == Fate::Unchanged ? exitcode::Served
                                                                                 : out.code);
            console.report(wave[k].address, QStringLiteral("Result: ") + out.result);
            if (!command.json)
                continue;
            QJsonObject object =
                out.json.isEmpty() ? toJson(JsonResult{wave[k].address, actionName(command.action),
                                                       out.result, exitcode::Failed, 0.0, TransferSummary()})
                                   : out.json;
            object.insert(u"result"_s, out.result);
            object.insert(u"exitStatus"_s, codes.last());
            object.insert(u"wave"_s, int(w + 1));
            if (!out.cause.isEmpty())
                object.insert(u"cause"_s, out.cause);
            if (!out.detail.isEmpty())
                object.insert(u"detail"_s, out.detail);
            writeJson(object);
        }
    }
    // Completed, unchanged, failed and not started add up to all terminals. With 6 terminals, a
    // canary of 1 and waves of 2, a single failure in the second wave that is restored gives 2
    // completed, 1 failed and 3 not started, with 2 of 4 waves started.
    const int failed = counts[Fate::Failed] + counts[Fate::Restored] + counts[Fate::RestoreFailed];
    console.report(QString(),
                   QStringLiteral("Rollout: %1 completed, %2 unchanged, %3 failed (%4 restored, %5 "
                                  "not restored), %6 not started; %7 of %8 started")
                       .arg(counts[Fate::Completed])
                       .arg(counts[Fate::Unchanged])
                       .arg(failed)
                       .arg(counts[Fate::Restored])
                       .arg(counts[Fate::Failed] + counts[Fate::RestoreFailed])
                       .arg(counts[Fate::NotStarted])
                       .arg(wavesStarted)
                       .arg(counted(waves.size(), QStringLiteral("wave"), QStringLiteral("waves"))));
    if (command.json)
        writeJson(QJsonObject{{u"summary"_s, QJsonObject{{u"terminals"_s, int(targets.size())},
                                                         {u"completed"_s, counts[Fate::Completed]},
                                                         {u"unchanged"_s, counts[Fate::Unchanged]},
                                                         {u"failed"_s, failed},
                                                         {u"restored"_s, counts[Fate::Restored]},
                                                         {u"restoreFailed"_s, counts[Fate::RestoreFailed]},
                                                         {u"notStarted"_s, counts[Fate::NotStarted]},
                                                         {u"waves"_s, int(waves.size())},
                                                         {u"wavesStarted"_s, wavesStarted}}}});
    // A terminal not started counts as Failed, so a rollout that stopped early returns Failed even
    // when the terminals it tried were all unreached.
    return combinedExitCode(codes);
}

} // namespace tav::cli
