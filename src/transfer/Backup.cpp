#include "transfer/Backup.h"

#include "link/FtpLink.h"
#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "net/TerminalAddress.h"
#include "storage/OwnFile.h"
#include "storage/ProjectLock.h"
#include "transfer/BackupBudget.h"
#include "transfer/FailureText.h"
#include "transfer/PasswordMask.h"
#include "transfer/SessionPool.h"
#include "transfer/Verify.h"
#include "view/ProgressLine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tav {

namespace {

const QString kSettingsDirectory = QStringLiteral("/fr0/ETC");
const QString kManifest = QStringLiteral("manifest.json");
const QString kFolderTime = QStringLiteral("yyyyMMdd-HHmmss");
const QString kBackupFailed = QStringLiteral("Backup failed: ");

// The error of the call that failed, with the terminal's own words where it answered with an error
// (which may quote the password). A listing of `directory` that FtpTimeout cut says so, never by
// the reply that came before it stalled.
QString failureText(const TerminalFetch& ctx, std::uint32_t error, const QString& directory = QString())
{
    if (error == err::Timeout && !directory.isEmpty())
        return listingFailureLine(error, directory, ctx.config.ftpTimeoutSeconds);
    if (error == err::ExtendedError)
        return terminalReply(ctx.ftp, ctx.terminals).trimmed();
    // A local failure (a full disk, a file-size limit) is told in words with its file.
    if (const QString text = ctx.ftp.lastErrorText(); !text.isEmpty())
        return kBackupFailed + text;
    return listingFailureLine(error);
}

// The same for a file's transfer: a stall names the file.
QString fileFailureText(const TerminalFetch& ctx, const QString& name)
{
    const FtpService& ftp = ctx.ftp;
    return lastCallStalled(ftp) ? fileFailureLine(ctx.ftp, ctx.terminals, QString(), name)
                                : failureText(ctx, ftp.lastError());
}

// Fetches one listing's files into `into`; false (with the reason reported) on the first failure.
// The listing is the one the cleaning reads (or, with `whole`, the directory's whole listing, of
// which `settingsOnly` keeps the INI files), so that what is deleted afterwards is what was saved.
// The files of `entries` fetched over the sessions of `sessions`, the largest first; false (with the
// reason reported) on the first file that the first session cannot fetch either. A file that
// another session could not fetch goes to the first one; none is kept but whole.
bool fetchSplit(const TerminalFetch& ctx, SessionPool& sessions, const QList<const RemoteEntry*>& entries, TransferType type,
                const QString& into, const QString& prefix, QList<BackupFile>& files, TransferSummary& summary)
{
    FtpService& ftp = ctx.ftp;
    MainView& view = ctx.view;
    const InternetHandle connection = ctx.link.connection();
    QList<SessionFetch> planned;
    // What each file held as it came, written by the session that fetches it, read after it has.
    std::vector<ReceivedFile> arrived(std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RemoteEntry& entry = *entries[i];
        const std::optional<qint64> listed = entry.size;
        ReceiveCheck check;
        if (ctx.config.verifyTransfers)
            check = [listed, type, slot = &arrived[std::size_t(i)]](const ReceivedFile& file) {
                *slot = file;
                return listed && receivedSizeMatches(file, *listed, type);
            };
        planned << SessionFetch{*entry.name, into + u'/' + *entry.name, type, listed.value_or(-1), check};
    }
    // Read by the other sessions' threads while they run: never changed (nor detached) meanwhile.
    const QList<SessionFetch> fetches = std::move(planned);
    std::vector<std::optional<BackupFile>> got(std::size_t(entries.size()));
    bool failed = false;
    const auto keep = [&](qsizetype i) {
        const SessionFetch& file = fetches[i];
        QString unreadable;
        const QString sha = fileSha256(file.localPath, &unreadable);
        if (sha.isEmpty()) {
            reportFailure(view, summary, kBackupFailed + unreadable);
            failed = true;
            return;
        }
        got[std::size_t(i)] = BackupFile{prefix + file.remoteName, QFileInfo(file.localPath).size(), sha};
        progressStep(view, caption::BackingUp);
    };
    const SessionPool::FirstPiece first = [&](qsizetype i, std::optional<qsizetype> following) {
        if (failed)
            return true;
        const SessionFetch& file = fetches[i];
        std::optional<FollowingFile> next;
        if (following)
            next = FollowingFile{fetches[*following].remoteName, QString(), type};
        ftp.setFollowingFile(next);
        ctx.fetching.name = file.remoteName;
        ctx.fetching.size = file.bytes;
        const bool fetched = ftp.fetchFile(connection, file.remoteName, file.localPath, type, file.check);
        ctx.fetching.name.clear();
        ctx.fetching.size = -1;
        if (!fetched) {
            const std::optional<qint64> listed = entries[i]->size;
            const ReceivedFile& came = arrived[std::size_t(i)];
            const QString reason =
                ftp.lastError() == err::InvalidData
                    ? QStringLiteral("Size mismatch: %1 (received %2 bytes, the terminal lists %3)")
                          .arg(file.remoteName)
                          .arg(came.size)
                          .arg(listed ? QString::number(*listed) : QStringLiteral("no size"))
                    : fileFailureText(ctx, file.remoteName);
            reportFailure(view, summary, reason);
            failed = true;
            return true;
        }
        keep(i);
        return true;
    };
    const SessionPool::Told other = [&](const SessionOutcome& outcome) {
        if (!outcome.done || failed)
            return;
        FtpActivity activity;
        activity.file = fetches[outcome.index].remoteName;
        activity.done = QFileInfo(fetches[outcome.index].localPath).size();
        activity.total = activity.done;
        activity.finished = true;
        view.showFileActivity(activity);
        keep(outcome.index);
    };
    EventPoll poll(view);
    sessions.fetch(fetches, first, other, [&] { return failed || poll(); });
    if (failed || view.closing())
        return false;
    // In the listing's order, as one session keeps them.
    for (const std::optional<BackupFile>& file : got)
        if (file)
            files << *file;
    return true;
}

bool fetchListing(const TerminalFetch& ctx, RemoteFileSet set, bool settingsOnly, TransferType type, const QString& into,
                  const QString& prefix, QList<BackupFile>& files, TransferSummary& summary,
                  SessionPool* sessions = nullptr)
{
    FtpService& ftp = ctx.ftp;
    MainView& view = ctx.view;
    const InternetHandle connection = ctx.link.connection();
    const QString directory = prefix == u"ETC/" ? kSettingsDirectory : ftp.startDirectory(connection);
    const RemoteFiles listing = listRemoteFiles(ftp, connection, set);
    switch (listing.end) {
    case ListingEnd::Complete:
        break;
    case ListingEnd::NotStarted:
        // The terminal finds nothing in an empty directory.
        if (listing.error == err::NoMoreFiles)
            return true;
        reportFailure(view, summary,
                      failureText(ctx, listing.error,
                                  directory.isEmpty() ? QStringLiteral("the login directory") : directory));
        return false;
    case ListingEnd::Failed:
        reportListingFailure(view, summary, listing.error, directory, ctx.config.ftpTimeoutSeconds);
        return false;
    }
    if (listing.form == ListingForm::Unknown) {
        reportFailure(view, summary, unknownFormLine(listing.unknownLine));
        return false;
    }
    // Every entry the listing holds must be saved, or the backup is not one: an entry whose name
    // cannot be read whole is named, and nothing is fetched.
    bool readable = true;
    for (const RemoteEntry& entry : listing.files) {
        if (settingsOnly && entry.name && !isIniFileName(*entry.name))
            continue;
        if (!entry.name) {
            reportFailure(view, summary,
                          QStringLiteral("Cannot back up an entry whose name cannot be read (%1)")
                              .arg(QString::fromLatin1(entry.line.left(80))));
            readable = false;
        } else if (entry.damaged && isSafeRemoteName(*entry.name)) {
            reportFailure(view, summary,
                          QStringLiteral("Cannot back up %1: %2").arg(*entry.name, damagedNameText()));
            readable = false;
        }
    }
    if (!readable)
        return false;
    const auto wanted = [&](const QString& name) { return !settingsOnly || isIniFileName(name); };
    if (sessions && sessions->sessions() > 1) {
        QList<const RemoteEntry*> entries;
        for (const RemoteEntry& entry : listing.files) {
            if (!wanted(*entry.name))
                continue;
            if (!isSafeRemoteName(*entry.name))
                view.addReport(QStringLiteral("Skipped unsafe file name: ") + *entry.name);
            else
                entries << &entry;
        }
        return fetchSplit(ctx, *sessions, entries, type, into, prefix, files, summary);
    }
    for (qsizetype i = 0; i < listing.files.size(); ++i) {
        const RemoteEntry& entry = listing.files[i];
        const QString& name = *entry.name;
        if (!wanted(name))
            continue;
        // Such a name is never deleted either: it stays on the terminal.
        if (!isSafeRemoteName(name)) {
            view.addReport(QStringLiteral("Skipped unsafe file name: ") + name);
            continue;
        }
        const std::optional<qint64> listed = entry.size;
        const QString target = into + u'/' + name;
        ReceiveCheck check;
        ReceivedFile arrived;
        if (ctx.config.verifyTransfers)
            check = [&](const ReceivedFile& file) {
                arrived = file;
                return listed && receivedSizeMatches(file, *listed, type);
            };
        ftp.setFollowingFile(followingFetch(listing.files, i + 1, type, wanted));
        ctx.fetching.name = name;
        ctx.fetching.size = listed.value_or(-1);
        const bool got = ftp.fetchFile(connection, name, target, type, check);
        ctx.fetching.name.clear();
        ctx.fetching.size = -1;
        if (!got) {
            const QString reason =
                ftp.lastError() == err::InvalidData
                    ? QStringLiteral("Size mismatch: %1 (received %2 bytes, the terminal lists %3)")
                          .arg(name)
                          .arg(arrived.size)
                          .arg(listed ? QString::number(*listed) : QStringLiteral("no size"))
                    : fileFailureText(ctx, name);
            reportFailure(view, summary, reason);
            return false;
        }
        QString unreadable;
        const QString sha = fileSha256(target, &unreadable);
        if (sha.isEmpty()) {
            reportFailure(view, summary, kBackupFailed + unreadable);
            return false;
        }
        files << BackupFile{prefix + name, QFileInfo(target).size(), sha};
        progressStep(view, caption::BackingUp);
        if (!view.letEventsRun())
            return false;
    }
    return true;
}

// Only a regular file of our own, never through a link: a backup someone changed must not make us
// read a file elsewhere, hang on a pipe or read a device without end.
bool openOwnRegularFile(const QString& path, QFile& file, QString* problem = nullptr)
{
    const OwnFile own = openOwnFile(path, FileAccess::Owner);
    if (own.fd < 0) {
        if (problem)
            *problem = own.refusal.isEmpty() ? localFailureText(own.error, path)
                                             : own.refusal + QStringLiteral(" (") + path + u')';
        return false;
    }
    if (file.open(own.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (problem)
        *problem = file.errorString() + QStringLiteral(" (") + path + u')';
    ::close(own.fd);
    return false;
}

} // namespace

QString writeManifest(const QString& folder, QJsonObject fields, const QList<BackupFile>& files)
{
    QJsonArray list;
    for (const BackupFile& file : files)
        list.append(QJsonObject{{QStringLiteral("name"), file.path},
                                {QStringLiteral("size"), file.size},
                                {QStringLiteral("sha256"), file.sha256}});
    fields.insert(QStringLiteral("files"), list);
    const QString path = folder + u'/' + kManifest;
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(fields).toJson()) >= 0 && out.commit())
        return QString();
    return out.errorString() + QStringLiteral(" (") + path + u')';
}

bool makeFolders(const QString& path, QString& problem)
{
    // Each level in turn, so that the one that fails is named with its reason.
    const QStringList parts = QDir::cleanPath(QDir(path).absolutePath()).split(u'/', Qt::SkipEmptyParts);
    QString level;
    for (const QString& part : parts) {
        level += u'/' + part;
        const QByteArray name = QFile::encodeName(level);
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat info {};
            if (::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            problem = localFailureText(ENOTDIR, level);
            return false;
        }
        problem = localFailureText(errno, level);
        return false;
    }
    return true;
}

bool isTimedBackupName(const QString& name)
{
    static const QRegularExpression ours(QStringLiteral("^\\d{8}-\\d{6}(-\\d{2,})?$"));
    return ours.match(name).hasMatch();
}

void removeOldBackups(const QString& parent, int keep, const QString& inUse)
{
    const QDir backups(parent);
    QStringList names;
    // Only folders named as this program names them are ever removed. A link is never followed:
    // removing it recursively would empty whatever it points to.
    for (const QString& name :
         backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::Reversed))
        if (isTimedBackupName(name))
            names << name;
    for (qsizetype i = keep; i < names.size(); ++i) {
        const QString old = backups.filePath(names[i]);
        if (!inUse.isEmpty() && QFileInfo(old) == QFileInfo(inUse))
            continue;
        removeBackupFolder(old);
    }
}

bool removeBackupFolder(const QString& folder)
{
    // Another process may be restoring it: a restore holds its lock for as long as it runs.
    const ProjectLock alone(backupLockTarget(folder), ProjectLock::Mode::Exclusive);
    // Without a lock there is no telling whether a restore reads it, and the backup stays.
    return alone.state() == ProjectLock::State::Held && QDir(folder).removeRecursively();
}

QString timedBackupFolder(const QString& parent)
{
    const QString base = parent + u'/' + QDateTime::currentDateTimeUtc().toString(kFolderTime);
    // Two backups within a second: the later one sorts after the first.
    QString folder = base;
    for (int n = 1; QFileInfo::exists(folder); ++n)
        folder = base + QStringLiteral("-%1").arg(n, 2, 10, QChar(u'0'));
    return folder;
}

qint64 BackupManifest::bytes() const
{
    qint64 total = 0;
    for (const BackupFile& file : files)
        total += file.size;
    return total;
}

QString fileSha256(const QString& path, QString* problem)
{
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!openOwnRegularFile(path, file, problem))
        return QString();
    if (!hash.addData(&file)) {
        if (problem)
            *problem = file.errorString() + QStringLiteral(" (") + path + u')';
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QList<BackupFile>> fetchTerminalFiles(const TerminalFetch& ctx, const QString& folder,
                                                    TransferSummary& summary, TerminalFiles which)
{
    const bool whole = which == TerminalFiles::Whole;
    FtpService& ftp = ctx.ftp;
    MainView& view = ctx.view;
    const InternetHandle connection = ctx.link.connection();
    const QString app = folder + QStringLiteral("/APP");
    const QString etc = folder + QStringLiteral("/ETC");
    if (QString problem; !makeFolders(app, problem) || !makeFolders(etc, problem)) {
        reportFailure(view, summary, kBackupFailed + problem);
        return std::nullopt;
    }
    view.setProgressText(caption::BackingUp);
    view.repaintProgress();
    QList<BackupFile> files;
    // The login directory's files over several sessions where asked; the few INI files over the first.
    const std::unique_ptr<SessionPool> sessions = openSessionPool(ctx.view, ctx.ftp, ctx.config, ctx.terminals, ctx.link.connection());
    bool fetched = fetchListing(ctx, whole ? RemoteFileSet::Whole : RemoteFileSet::ProjectFiles, false,
                                TransferType::Binary, app, QStringLiteral("APP/"), files, summary, sessions.get());
    if (fetched) {
        if (!ftp.setCurrentDirectory(connection, kSettingsDirectory)) {
            // The INI files are not where they should be looked for: a backup without them is no backup.
            reportFailure(view, summary, failureText(ctx, ftp.lastError()));
            fetched = false;
        } else {
            // The INI files' bytes exactly as the terminal holds them: in ASCII a server may turn
            // each LF into CR LF and so send the terminal's CR LF lines as CR CR LF.
            fetched = fetchListing(ctx, whole ? RemoteFileSet::Whole : RemoteFileSet::SettingsFiles, whole,
                                   TransferType::Binary, etc, QStringLiteral("ETC/"), files, summary);
        }
    }
    // Whatever happened, the download that follows (or the next one) cleans the start directory.
    if (!ctx.link.returnToStartDirectory())
        fetched = false;
    if (!fetched)
        return std::nullopt;
    return files;
}

quint16 defaultFtpPort(const Config& config)
{
    return config.settingsFtpPort.value_or(config.ftpPort);
}

QString backupTerminalName(const QString& host, quint16 ftpPort, quint16 defaultPort)
{
    if (ftpPort == defaultPort)
        return host;
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(ftpPort);
}

QString backupTerminalName(const TerminalTable& terminals, const Config& config)
{
    const TerminalAddress address = storedTerminalAddress(terminals.selectedEntry());
    return backupTerminalName(address.host, address.ftpPort.value_or(config.ftpPort), defaultFtpPort(config));
}

QString backupTerminalName(const BackupManifest& manifest, quint16 defaultPort)
{
    const TerminalAddress address = storedTerminalAddress(manifest.terminal);
    return backupTerminalName(address.host, manifest.port.value_or(address.ftpPort.value_or(defaultPort)),
                              defaultPort);
}

QString terminalBackupFolder(const QString& root, const QString& address)
{
    QString safe = address;
    for (QChar& c : safe)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u':' &&
            c != u'[' && c != u']')
            c = u'_';
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        safe = QStringLiteral("_");
    return root + u'/' + safe;
}

std::optional<BackupManifest> readManifest(const QString& folder)
{
    // Only the two folders' own files: a manifest must not lead a restore anywhere else.
    return readManifest(folder, [](const QString& path) {
        return (path.startsWith(u"APP/") || path.startsWith(u"ETC/")) && isSafeRemoteName(path.mid(4));
    });
}

std::optional<BackupManifest> readManifest(const QString& folder,
                                           const std::function<bool(const QString& path)>& accepted)
{
    QFile file;
    if (!openOwnRegularFile(folder + u'/' + kManifest, file))
        return std::nullopt;
    // A manifest is small; a file far beyond what any terminal's list of files needs is not one.
    constexpr qint64 kMaxManifestBytes = 64 * 1024 * 1024;
    if (file.size() > kMaxManifestBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    BackupManifest manifest;
    manifest.folder = folder;
    manifest.terminal = object.value(QLatin1String("terminal")).toString();
    manifest.project = object.value(QLatin1String("project")).toString();
    if (const int port = object.value(QLatin1String("port")).toInt(0); port >= 1 && port <= 65535)
        manifest.port = quint16(port);
    manifest.reason = object.value(QLatin1String("reason")).toString();
    manifest.time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODate);
    if (!manifest.time.isValid())
        return std::nullopt;
    for (const QJsonValue& value : object.value(QLatin1String("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("name")).toString();
        if (!accepted(path))
            return std::nullopt;
        manifest.files << BackupFile{path, qint64(entry.value(QLatin1String("size")).toDouble(-1)),
                                     entry.value(QLatin1String("sha256")).toString()};
    }
    return manifest;
}

bool backupIntact(const BackupManifest& manifest, QString& problem)
{
    return backupIntact(manifest, {QStringLiteral("APP"), QStringLiteral("ETC")}, problem);
}

bool backupIntact(const BackupManifest& manifest, const QStringList& folders, QString& problem)
{
    // A link in place of a folder would lead the restore to files elsewhere.
    for (const QString& sub : folders)
        if (!sub.isEmpty() && QFileInfo(manifest.folder + u'/' + sub).isSymLink()) {
            problem = QStringLiteral("Backup damaged: ") + sub;
            return false;
        }
    QStringList listed;
    for (const BackupFile& file : manifest.files) {
        const QString path = manifest.folder + u'/' + file.path;
        listed << file.path;
        if (QFileInfo(path).size() != file.size || fileSha256(path) != file.sha256) {
            problem = QStringLiteral("Backup damaged: ") + file.path;
            return false;
        }
    }
    for (const QString& sub : folders) {
        const QString prefix = sub.isEmpty() ? QString() : sub + u'/';
        for (const QString& name : QDir(manifest.folder + u'/' + sub).entryList(QDir::Files | QDir::Hidden))
            // The backup's own folder holds its manifest beside the files.
            if (!listed.contains(prefix + name) && !(sub.isEmpty() && name == kManifest)) {
                problem = QStringLiteral("Backup damaged: ") + prefix + name +
                          QStringLiteral(" is not in its manifest");
                return false;
            }
    }
    return true;
}

QList<BackupManifest> listBackups(const QString& root, const QString& address)
{
    QList<BackupManifest> found;
    const QDir dir(terminalBackupFolder(root, address));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed))
        if (const std::optional<BackupManifest> manifest = readManifest(dir.filePath(name)))
            found << *manifest;
    return found;
}

Backup::Backup(MainView& view, FtpService& ftp, FtpLink& link, const Config& config,
               const TerminalTable& terminals)
    : m_view(view)
    , m_ftp(ftp)
    , m_link(link)
    , m_config(config)
    , m_terminals(terminals)
{
}

TerminalFetch Backup::fetch()
{
    return {m_view, m_ftp, m_link, m_config, m_terminals, m_fetching};
}

QString defaultBackupRoot()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Tavorlin/backups");
}

QString backupLockTarget(const QString& folder)
{
    return folder + u'/' + kManifest;
}

QString backupRoot(const Config& config)
{
    return config.backupRoot.isEmpty() ? defaultBackupRoot() : config.backupRoot;
}

QString Backup::root() const
{
    return backupRoot(m_config);
}

QString Backup::nextFolder() const
{
    return timedBackupFolder(terminalBackupFolder(root(), backupTerminalName(m_terminals, m_config)));
}

std::optional<QString> Backup::take(TransferSummary& summary, const QString& reason)
{
    MainView& view = m_view;
    const QString folder = nextFolder();
    const QString address = m_terminals.selectedEntry();
    const QDateTime time = QDateTime::currentDateTimeUtc();
    const std::optional<QList<BackupFile>> files = fetchTerminalFiles(fetch(), folder, summary);
    QJsonObject fields{{QStringLiteral("terminal"), address},
                       {QStringLiteral("time"), time.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("reason"), reason}};
    // The port only where it is not the default: the manifests of the default port stay as they were.
    const quint16 port = storedTerminalAddress(address).ftpPort.value_or(m_config.ftpPort);
    if (port != defaultFtpPort(m_config))
        fields.insert(QStringLiteral("port"), port);
    const QString unwritten = files ? writeManifest(folder, fields, *files) : QString();
    if (!files || !unwritten.isEmpty()) {
        if (files)
            reportFailure(view, summary, kBackupFailed + unwritten);
        // Half a backup must never be taken for the newest one.
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    view.addReport(QStringLiteral("Backup saved in %1 (%2 files)").arg(folder).arg(files->size()));

    // Only after a good new one: the old backups are all that is left when a backup fails.
    removeOldBackups(terminalBackupFolder(root(), backupTerminalName(m_terminals, m_config)),
                     m_config.backupKeep, m_inUse);
    const qint64 budget = m_config.backupMaxMegabytes;
    if (const QString line =
            budgetReportLine(keepWithinBudget(root(), budgetBytes(budget), folder, m_inUse), budget);
        !line.isEmpty())
        view.addReport(line);
    return folder;
}

} // namespace tav
