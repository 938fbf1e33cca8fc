#pragma once

#include "net/FtpService.h"
#include "transfer/TransferSummary.h"
#include "view/Config.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tav {

class FtpLink;

// One file of a backup, by its place in the backup folder ("APP/NAME" or "ETC/NAME").
struct BackupFile {
    QString path;
    qint64 size = 0;
    QString sha256; // lower-case hex
};

// What a backup folder's manifest.json says.
struct BackupManifest {
    QString folder;
    QString terminal;
    std::optional<quint16> port; // the terminal's FTP port, where it is not the default
    QString project; // of a backup taken on the PC: the project file it holds
    QDateTime time;  // UTC
    // Why it was taken: before a "download", an "upload" or a "restore", or on its own ("backup");
    // empty in a backup of an older version.
    QString reason;
    QList<BackupFile> files;
    qint64 bytes() const;
};

// Which of the terminal's files are fetched: those that a download's cleaning deletes (and the INI
// files of "/fr0/ETC" by the same rules), or every file of both directories' whole listings (the
// INI files of "/fr0/ETC" only), as a comparison wants them.
enum class TerminalFiles { Cleaned, Whole };

// The file that a fetch of the terminal's files moves now and the size its listing line gave (-1:
// none): its share shows while it moves, as the terminal does not name the size when the transfer
// starts.
struct FetchedFile {
    QString name;
    std::int64_t size = -1;
};

// What a fetch of the terminal's files works with: the connection the link holds, the selected
// terminal (whose password the reports mask) and where the file on its way is told.
struct TerminalFetch {
    MainView& view;
    FtpService& ftp;
    FtpLink& link;
    const Config& config;
    const TerminalTable& terminals;
    FetchedFile& fetching;
};

// Fetches the files of the connected terminal (the login directory into `folder`/APP, the INI files
// of "/fr0/ETC" into `folder`/ETC), each checked against its listed size when verification is on,
// and brings the connection back to its start directory. The progress line gains a dot per file.
// nullopt when an entry could not be fetched, or its name not read whole (the reason reported).
std::optional<QList<BackupFile>> fetchTerminalFiles(const TerminalFetch& fetch, const QString& folder,
                                                    TransferSummary& summary,
                                                    TerminalFiles which = TerminalFiles::Cleaned);

// The folder of every terminal's backups: BackupRoot of the configuration, or the default.
QString backupRoot(const Config& config);
// $XDG_DATA_HOME/Tavorlin/backups (by default ~/.local/share/Tavorlin/backups).
QString defaultBackupRoot();
// How a terminal is named for its backups (its folder, the backups' lists): its host, and
// "HOST:PORT" ("[HOST]:PORT" for an IPv6 host) where its FTP port is not `defaultPort`, the
// FtpPort setting. So two terminals on one host keep their backups apart, and the folders of the
// default port keep their names.
QString backupTerminalName(const QString& host, quint16 ftpPort, quint16 defaultPort);
// The same for the selected terminal (a HOST:PORT entry names its port).
QString backupTerminalName(const TerminalTable& terminals, const Config& config);
// The terminal a backup's manifest names, in the same form.
QString backupTerminalName(const BackupManifest& manifest, quint16 defaultPort);
// The FtpPort setting of the configuration.
quint16 defaultFtpPort(const Config& config);
// The folder that holds the backups of one terminal, by its name above.
QString terminalBackupFolder(const QString& root, const QString& address);
// The backups of a terminal whose manifest can be read, newest first.
QList<BackupManifest> listBackups(const QString& root, const QString& address);
// The manifest of one backup folder; nullopt when it is missing or unreadable.
std::optional<BackupManifest> readManifest(const QString& folder);
// The same with the rule for the files' names a backup of its kind may hold.
std::optional<BackupManifest> readManifest(const QString& folder,
                                           const std::function<bool(const QString& path)>& accepted);
// Whether every file of the manifest is in the folder with its size and SHA-256 (and no other).
bool backupIntact(const BackupManifest& manifest, QString& problem);
// The same for a backup whose files lie in `folders` of it ("" for the backup's own folder).
bool backupIntact(const BackupManifest& manifest, const QStringList& folders, QString& problem);
// Writes manifest.json into `folder`: `fields` and the list of files. The reason when it failed.
QString writeManifest(const QString& folder, QJsonObject fields, const QList<BackupFile>& files);
// Creates the folder and its parents (0700); false with the level that failed and why.
bool makeFolders(const QString& path, QString& problem);
// A new backup's folder below `parent`, named by the UTC time ("yyyyMMdd-HHmmss", "-01" ... when
// taken within the same second).
QString timedBackupFolder(const QString& parent);
// Whether a folder's name is one that timedBackupFolder gives: only such folders are ever removed.
bool isTimedBackupName(const QString& name);
// Keeps the newest `keep` backups in `parent`: only folders named as timedBackupFolder names them,
// never `inUse` and never one that a restore holds locked.
void removeOldBackups(const QString& parent, int keep, const QString& inUse = QString());
// Removes one backup folder, unless a restore holds it; whether it is gone.
bool removeBackupFolder(const QString& folder);
// What a restore locks (shared) while it reads a backup, and the keep limit (exclusive) before it
// removes one: a backup another process is restoring is never removed under it.
QString backupLockTarget(const QString& folder);
// SHA-256 of a file, read in pieces; empty when it cannot be read (`problem` then says why).
QString fileSha256(const QString& path, QString* problem = nullptr);

// The backup before a download, and the one the command line takes on its own.
class Backup {
public:
    Backup(MainView& view, FtpService& ftp, FtpLink& link, const Config& config,
           const TerminalTable& terminals);

    // The folder the next backup of the selected terminal would go to.
    QString nextFolder() const;
    // Takes the backup, writes its manifest, reports "Backup saved in ..." and removes the oldest
    // backups beyond BackupKeep. nullopt on failure, the partial folder removed. `reason` goes into
    // the manifest: what the backup was taken for.
    std::optional<QString> take(TransferSummary& summary, const QString& reason = QStringLiteral("backup"));

    // A backup being restored is never removed by the keep limit of the backup taken first.
    void setInUse(const QString& folder) { m_inUse = folder; }

    // A fetch of the terminal's files (the backup's own, or a comparison's) through this backup's
    // connection, telling its file on its way in fetchedFile().
    TerminalFetch fetch();
    const FetchedFile& fetchedFile() const { return m_fetching; }

private:
    QString root() const;
    MainView& m_view;
    FtpService& m_ftp;
    FtpLink& m_link;
    const Config& m_config;
    const TerminalTable& m_terminals;
    FetchedFile m_fetching;
    QString m_inUse;
};

} // namespace tav
