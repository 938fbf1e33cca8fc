/*
 * Keeps the total size of the backups under one root within a limit by removing the oldest. The
 * manifests are gathered first and sorted by time, and sizes come from them, not from the disk. A
 * folder without a readable manifest is therefore neither counted nor removed.
 */
#include "transfer/BackupBudget.h"

#include "transfer/PcBackup.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tav {

namespace {

constexpr qint64 kMegabyte = 1024 * 1024;

// The folders below `parent` that are links or not named as our backups are somebody else's.
QStringList ownFolders(const QString& parent)
{
    return QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

void addBackupsOf(const QString& parent, bool onThePc, QList<BackupManifest>& found)
{
    const QDir dir(parent);
    for (const QString& name : ownFolders(parent)) {
        if (!isTimedBackupName(name))
            continue;
        const QString folder = dir.filePath(name);
        const std::optional<BackupManifest> manifest =
            onThePc ? readPcManifest(folder) : readManifest(folder);
        if (manifest)
            found << *manifest;
    }
}

} // namespace

QList<BackupManifest> allBackups(const QString& root)
{
    QList<BackupManifest> found;
    const QDir dir(root);
    for (const QString& owner : ownFolders(root)) {
        // Done for "pc" too, where it takes only timed folders lying directly there.
        addBackupsOf(dir.filePath(owner), false, found);
        // The projects' backups lie one level deeper, in a folder per project file.
        if (owner == u"pc")
            for (const QString& project : ownFolders(dir.filePath(owner)))
                addBackupsOf(dir.filePath(owner) + u'/' + project, true, found);
    }
    return found;
}

BudgetOutcome keepWithinBudget(const QString& root, qint64 maxBytes, const QString& newest,
                               const QString& inUse)
{
    QList<BackupManifest> backups = allBackups(root);
    // The removal loop relies on oldest first; equal times fall back to the folder path, so the
    // order is the same on each run.
    std::sort(backups.begin(), backups.end(), [](const BackupManifest& a, const BackupManifest& b) {
        return a.time != b.time ? a.time < b.time : a.folder < b.folder;
    });
    BudgetOutcome outcome;
    for (const BackupManifest& backup : backups)
        outcome.totalBytes += backup.bytes();
    // Compares as files, not as strings, so two spellings of one path match; an empty `other`
    // protects nothing.
    const auto same = [](const QString& folder, const QString& other) {
        return !other.isEmpty() && QFileInfo(folder) == QFileInfo(other);
    };
    // With backups of 40, 30 and 50 MB, oldest first, and a limit of 80, removing the first leaves
    // 80 and the loop stops. Were the first in use, the second would go and 90 would remain: still
    // over.
    for (const BackupManifest& backup : backups) {
        if (outcome.totalBytes <= maxBytes)
            break;
        if (same(backup.folder, newest) || same(backup.folder, inUse))
            continue;
        // A folder that was not removed keeps its bytes in the total, and the next newer one is
        // tried.
        if (!removeBackupFolder(backup.folder))
            continue;
        ++outcome.removed;
        outcome.removedBytes += backup.bytes();
        outcome.totalBytes -= backup.bytes();
    }
    outcome.stillOver = outcome.totalBytes > maxBytes;
    return outcome;
}

QString budgetReportLine(const BudgetOutcome& outcome, qint64 maxMegabytes)
{
    QString line;
    if (outcome.removed > 0)
        line = QStringLiteral("Removed %1 old %2 (%3 bytes) to stay within BackupMaxMB=%4")
                   .arg(outcome.removed)
                   .arg(outcome.removed == 1 ? QStringLiteral("backup") : QStringLiteral("backups"))
                   .arg(outcome.removedBytes)
                   .arg(maxMegabytes);
    // May follow the removal text, when removing some backups was not enough.
    if (outcome.stillOver)
        line += (line.isEmpty() ? QString() : QStringLiteral("; ")) +
                QStringLiteral("the backups take %1 bytes, more than BackupMaxMB=%2 allows, and none "
                               "more can be removed")
                    .arg(outcome.totalBytes)
                    .arg(maxMegabytes);
    return line;
}

qint64 budgetBytes(qint64 maxMegabytes)
{
    return maxMegabytes * kMegabyte;
}

} // namespace tav
