#pragma once

#include "transfer/Backup.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tav {

// The project on the PC as it was before an upload replaced it: the project file and the regular
// files of its folder, copied into BackupRoot/pc/<project file name>/<UTC yyyyMMdd-HHmmss>/ with a
// manifest, under the keep limit and the rules of the terminal's backups.

// The folder that holds the backups of one project file.
QString pcBackupParent(const QString& root, const QString& projectFile);
// The backups of a project (or of every project, for an empty `projectFile`), newest first.
QList<BackupManifest> listPcBackups(const QString& root, const QString& projectFile);
// The manifest of one backup folder of the PC's; nullopt when it is missing or unreadable.
std::optional<BackupManifest> readPcManifest(const QString& folder);

struct PcBackupOutcome {
    QString folder; // where it went; empty when there was nothing to keep (or it failed)
    int files = 0;
    QString problem; // why it could not be taken; empty on success
    QString budget;  // the line of the backup budget, when it removed backups
};

// Copies the project file and its folder's files, each streamed and hashed, never through a link
// out of the folder. On failure the partial folder is removed. After a good backup only the newest
// `keep` of the project are kept (never `inUse`), and with a budget (BackupMaxMB, 0: none) the
// oldest backups of the root go until the rest fit in it.
// `reason` goes into the manifest: "upload", or "restore" for the one that a restore takes first.
PcBackupOutcome takePcBackup(const QString& root, int keep, const QString& projectFile,
                             const QString& projectFolder, const QString& inUse = QString(),
                             qint64 maxMegabytes = 0, const QString& reason = QStringLiteral("upload"));

struct PcRestoreOutcome {
    QStringList restored; // the names put back
    QStringList removed;  // the folder's files that the backup did not hold (kept in `before`)
    QString before;       // the backup of the project as it was before the restore
    QString problem;      // why it did not run (or stopped); empty on success
};

// Puts a backup back in place of the project: first the project as it is now is backed up, then the
// backup is checked against its manifest, each file goes back through a temporary file and a rename,
// and the folder's files that the backup does not hold are removed. The project and the backup are
// locked for the whole run.
PcRestoreOutcome restorePcBackup(const QString& root, int keep, const BackupManifest& backup,
                                 const QString& projectFile);

} // namespace tav
