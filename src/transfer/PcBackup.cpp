/*
 * Keeps dated copies of a project on the PC below the root's "pc" folder, lists them and puts one
 * back. A backup copies the files one by one, hashing them on the way, and writes the manifest
 * last from the sizes and hashes it measured. A restore checks the chosen backup, backs up the
 * present project, copies the files over it and then removes what the backup does not hold. Both
 * directions copy through the same routine, and failures come back as text in the outcome's
 * problem.
 */
#include "transfer/PcBackup.h"

#include "link/RemoteListing.h"
#include "net/ErrorText.h"
#include "storage/LocalFileWriter.h"
#include "storage/LocalProjectFiles.h"
#include "storage/OwnFile.h"
#include "storage/ProjectLock.h"
#include "transfer/BackupBudget.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tav {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Measured from the bytes that were read, so the manifest describes the copy itself even if the
// source changes meanwhile.
struct Copied {
    qint64 size = 0;
    QString sha256;
};

// Streams the open file `fd` (named `source` in texts) into `target`, which takes its place only
// once whole and, where `expectedSha` is given, only with that hash. Closes `fd`.
std::optional<Copied> copyInto(int fd, const QString& source, const QString& target,
                               const QString& expectedSha, QString& problem)
{
    // Closes the descriptor on every return, including the one where the target cannot be opened;
    // callers must not close it again.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    LocalFileWriter out(target);
    if (!out.open()) {
        problem = localFailureText(out.error(), target);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> piece(kPiece);
    Copied copied;
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        // A signal broke off the read before it gave any data; that is no failure, so the read is
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = localFailureText(errno, source);
            return std::nullopt;
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(piece.data(), got));
        if (!out.write(piece.data(), std::size_t(got))) {
            problem = localFailureText(out.error(), target);
            return std::nullopt;
        }
        copied.size += got;
    }
    // toHex gives lower-case digits and the comparison below is case-sensitive, so an expected
    // hash must be in lower case too.
    copied.sha256 = QString::fromLatin1(hash.result().toHex());
    // A file changed since the check would put the change in place of the project.
    if (!expectedSha.isEmpty() && copied.sha256 != expectedSha) {
        problem = QStringLiteral("Backup damaged: ") + source;
        return std::nullopt;
    }
    // The target changes only here, after the hash was compared; the earlier returns leave without
    // a commit.
    if (!out.commit()) {
        problem = localFailureText(out.error(), target);
        return std::nullopt;
    }
    return copied;
}

// Cuts the last four characters, so "Line1.ipp" gives "Line1". The name must end in a dot and
// three letters for this to be the project's folder.
QString folderNameOf(const QString& projectFile)
{
    const QString name = QFileInfo(projectFile).fileName();
    return name.left(name.size() - 4);
}

// A file of a backup of the PC's: the project file ("Line1.ipp") or one of its folder's files
// ("Line1/a.bin"); nothing that could lead elsewhere.
bool acceptedPcPath(const QString& path)
{
    const QStringList parts = path.split(u'/');
    return (parts.size() == 1 || parts.size() == 2) &&
           std::all_of(parts.begin(), parts.end(),
                       [](const QString& part) { return isSafeRemoteName(part); });
}

} // namespace

// Only the file name counts, not its directory: projects called "Line1.ipp" in two places share
// "pc/Line1.ipp" below the root. Names that isSafeRemoteName refuses all share "_".
QString pcBackupParent(const QString& root, const QString& projectFile)
{
    QString name = QFileInfo(projectFile).fileName();
    if (!isSafeRemoteName(name))
        name = QStringLiteral("_");
    return root + QStringLiteral("/pc/") + name;
}

std::optional<BackupManifest> readPcManifest(const QString& folder)
{
    std::optional<BackupManifest> manifest = readManifest(folder, acceptedPcPath);
    // A manifest that names no project is treated like none at all.
    if (manifest && manifest->project.isEmpty())
        return std::nullopt;
    return manifest;
}

// An empty project file means the backups of all projects. The result is grouped by project folder
// in name order, and within each group the folder names run backwards; it is not sorted across
// projects. Folders without an acceptable manifest are skipped.
QList<BackupManifest> listPcBackups(const QString& root, const QString& projectFile)
{
    QStringList parents;
    if (!projectFile.isEmpty()) {
        parents << pcBackupParent(root, projectFile);
    } else {
        const QDir all(root + QStringLiteral("/pc"));
        for (const QString& name :
             all.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
            parents << all.filePath(name);
    }
    QList<BackupManifest> found;
    for (const QString& parent : parents) {
        const QDir dir(parent);
        for (const QString& name :
             dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed))
            if (const std::optional<BackupManifest> manifest = readPcManifest(dir.filePath(name)))
                found << *manifest;
    }
    return found;
}

// Three results are possible: a problem text means that no backup was made, a folder means a
// complete one, and neither means there was nothing to keep.
PcBackupOutcome takePcBackup(const QString& root, int keep, const QString& projectFile,
                             const QString& projectFolder, const QString& inUse, qint64 maxMegabytes,
                             const QString& reason)
{
    PcBackupOutcome outcome;
    const QString absoluteFile = QFileInfo(projectFile).absoluteFilePath();
    if (!QFileInfo::exists(projectFile) && !QFileInfo(projectFolder).isDir())
        return outcome; // a new project: nothing on the PC to lose
    LocalProjectFiles local;
    if (!local.open(projectFile, projectFolder, true)) {
        outcome.problem = local.refusal();
        return outcome;
    }
    const QString parent = pcBackupParent(root, projectFile);
    const QString folder = timedBackupFolder(parent);
    const QString folderName = folderNameOf(projectFile);
    const QDateTime time = QDateTime::currentDateTimeUtc();
    // The deeper path is made at once, since the copies go both into the backup folder and into
    // the project's folder inside it.
    if (!makeFolders(folder + u'/' + folderName, outcome.problem))
        return outcome;

    QList<BackupFile> files;
    const auto keepFile = [&](const QString& source, const QString& name) {
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile. From here copyInto
        // owns it.
        const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            outcome.problem = localFailureText(errno, source);
            return false;
        }
        // No hash is expected, as this copy is the first to measure one; it goes into the manifest
        // for a later restore to compare.
        const std::optional<Copied> copied =
            copyInto(fd, source, folder + u'/' + name, QString(), outcome.problem);
        if (!copied)
            return false;
        files << BackupFile{name, copied->size, copied->sha256};
        return true;
    };
    // Without a project file the folder's files alone are kept. After the first failed copy, kept
    // stays false and the loop copies nothing more.
    bool kept =
        local.projectPath().isEmpty() || keepFile(local.projectPath(), QFileInfo(projectFile).fileName());
    for (const LocalProjectFiles::Source& file : local.folderFiles()) {
        // An upload never writes through a link, so the file it leads to is kept under its own name.
        if (!kept || file.viaLink)
            continue;
        kept = keepFile(file.path, folderName + u'/' + file.name);
    }
    // Written after all copies, so a manifest never lists a file that was not copied whole.
    if (kept)
        outcome.problem = writeManifest(folder,
                                        {{QStringLiteral("project"), absoluteFile},
                                         {QStringLiteral("time"), time.toUTC().toString(Qt::ISODate)},
                                         {QStringLiteral("reason"), reason}},
                                        files);
    // Covers both a failed copy and a failed manifest, whose text writeManifest returns.
    if (!outcome.problem.isEmpty()) {
        // Half a backup must never be taken for the newest one.
        QDir(folder).removeRecursively();
        return outcome;
    }
    outcome.folder = folder;
    outcome.files = int(files.size());
    // Older backups go only once the new one is complete, so a failed attempt costs none of them.
    // The one in use is passed along because a restore is still reading from it.
    removeOldBackups(parent, keep, inUse);
    // Zero or less means no size limit; a restore passes 0 for its own backup.
    if (maxMegabytes > 0)
        outcome.budget =
            budgetReportLine(keepWithinBudget(root, budgetBytes(maxMegabytes), folder, inUse), maxMegabytes);
    return outcome;
}

// Nothing of the project changes before the copy loop. If a copy fails there, the files already
// listed as restored stay replaced, and the outcome's "before" folder holds the earlier state.
PcRestoreOutcome restorePcBackup(const QString& root, int keep, const BackupManifest& backup,
                                 const QString& projectFile)
{
    PcRestoreOutcome outcome;
    const QString fileName = QFileInfo(projectFile).fileName();
    const QString folderName = folderNameOf(projectFile);
    const QString projectFolder = QFileInfo(projectFile).absolutePath() + u'/' + folderName;
    // Exclusive, because the project's files are replaced and removed below; the backup itself is
    // only read, so a shared lock does for it.
    const ProjectLock project(projectFile, ProjectLock::Mode::Exclusive);
    if (project.state() != ProjectLock::State::Held) {
        outcome.problem = project.refusal();
        return outcome;
    }
    // Held to the end, so that no keep limit removes the backup half-way.
    const ProjectLock reading(backupLockTarget(backup.folder), ProjectLock::Mode::Shared);
    if (reading.state() != ProjectLock::State::Held) {
        outcome.problem = reading.refusal();
        return outcome;
    }
    QStringList names; // the folder's files that the backup holds
    for (const BackupFile& file : backup.files) {
        // Each path must be the project file or lie in its folder: for "Line1.ipp" that is
        // "Line1.ipp" or "Line1/a.bin", while "Line2.ipp" ends the restore.
        const bool inFolder = file.path.startsWith(folderName + u'/');
        if (!inFolder && file.path != fileName) {
            outcome.problem = QStringLiteral("The backup holds another project: ") + file.path;
            return outcome;
        }
        // Skips the folder name and its slash: for "Line1/a.bin" that is 5 + 1 characters, which
        // leaves "a.bin".
        if (inFolder)
            names << file.path.mid(folderName.size() + 1);
    }
    // Checks the whole backup before anything is touched, so that damage in its last file does not
    // show up with half the project replaced.
    if (!backupIntact(backup, {QString(), folderName}, outcome.problem))
        return outcome;

    // The project as it is now is kept first: a restore replaces it, and must be undone as well.
    const PcBackupOutcome before =
        takePcBackup(root, keep, projectFile, projectFolder, backup.folder, 0, QStringLiteral("restore"));
    if (!before.problem.isEmpty()) {
        outcome.problem = QStringLiteral("Backup failed: ") + before.problem;
        return outcome;
    }
    // Stays empty where the PC had neither project file nor folder, which is no failure.
    outcome.before = before.folder;
    if (!names.isEmpty() && !makeFolders(projectFolder, outcome.problem))
        return outcome;
    for (const BackupFile& file : backup.files) {
        const QString source = backup.folder + u'/' + file.path;
        // A refusal comes with its own words, an ordinary failure only with an error number. An
        // opened descriptor passes to copyInto, which closes it.
        const OwnFile own = openOwnFile(source, FileAccess::Owner);
        if (own.fd < 0) {
            outcome.problem = own.refusal.isEmpty() ? localFailureText(own.error, source)
                                                    : own.refusal + QStringLiteral(" (") + source + u')';
            return outcome;
        }
        const QString target =
            file.path == fileName ? projectFile : projectFolder + u'/' + file.path.mid(folderName.size() + 1);
        // The manifest's hash is compared again on the bytes being copied, which catches a change
        // made after the check above.
        if (!copyInto(own.fd, source, target, file.sha256, outcome.problem))
            return outcome;
        outcome.restored << file.path;
    }
    // What the upload added goes, so that the project is the one of the backup; it is in `before`.
    const bool projectInBackup = std::any_of(backup.files.begin(), backup.files.end(),
                                             [&](const BackupFile& f) { return f.path == fileName; });
    // Read anew after the copying, so the removals go by what the folder holds now.
    LocalProjectFiles now;
    if (now.open(projectFile, projectFolder, true)) {
        if (!projectInBackup && !now.projectPath().isEmpty() && QFile::remove(projectFile))
            outcome.removed << fileName;
        // With "a.bin" in the backup and "a.bin" and "b.bin" in the folder, only "b.bin" goes.
        // Links stay: takePcBackup skips them, so the backup taken before could not bring them
        // back.
        for (const LocalProjectFiles::Source& file : now.folderFiles())
            if (!file.viaLink && !names.contains(file.name) &&
                QFile::remove(projectFolder + u'/' + file.name))
                outcome.removed << folderName + u'/' + file.name;
    }
    return outcome;
}

} // namespace tav
