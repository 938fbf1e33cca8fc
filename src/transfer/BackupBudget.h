#pragma once

#include "transfer/Backup.h"

#include <QList>
#include <QString>

namespace tav {

// What the backup budget did after a new backup.
struct BudgetOutcome {
    int removed = 0;         // backups removed, oldest first
    qint64 removedBytes = 0; // what their manifests listed
    qint64 totalBytes = 0;   // what the backups left take
    bool stillOver = false;  // nothing more could be removed, and the total is over the budget
};
// Every backup of the root: the terminals' (ROOT/TERMINAL/TIME) and the projects' on the PC
// (ROOT/pc/PROJECT/TIME), only folders as timedBackupFolder names them, with a readable manifest,
// no link followed. In no particular order.
QList<BackupManifest> allBackups(const QString& root);
// Removes the oldest backups of the root, across terminals and projects, until what their manifests
// list is within `maxBytes`; never `newest` (the one just taken), never `inUse`, never one that a
// restore holds locked.
BudgetOutcome keepWithinBudget(const QString& root, qint64 maxBytes, const QString& newest,
                               const QString& inUse = QString());
// BackupMaxMB in bytes.
qint64 budgetBytes(qint64 maxMegabytes);
// The report line of a budget that removed backups (or could not remove enough); empty otherwise.
QString budgetReportLine(const BudgetOutcome& outcome, qint64 maxMegabytes);

} // namespace tav
