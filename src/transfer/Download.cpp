#include "transfer/Download.h"

#include "link/FtpLink.h"
#include "link/RemoteListing.h"
#include "lists/ProjectList.h"
#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "storage/LocalProjectFiles.h"
#include "storage/ProjectLock.h"
#include "transfer/Backup.h"
#include "transfer/FailureText.h"
#include "transfer/PasswordMask.h"
#include "transfer/Restart.h"
#include "transfer/StagedDownload.h"
#include "transfer/TerminalInUse.h"
#include "transfer/Verify.h"
#include "view/ProgressLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace tav {

namespace {
const QString kEtcDirectory = QStringLiteral("/fr0/ETC");
// The terminal's reply is read into a buffer of this many characters, its closing NUL included.
constexpr qsizetype kResponseBufferLength = 2048;
} // namespace

Download::Download(MainView& view, FtpService& ftp, Dialogs& dialogs, const Config& config,
                   const TerminalTable& terminals, const ProjectPaths& paths, FtpLink& link,
                   ProjectList& projects, Restart& restart, Backup& backup)
    : m_view(view)
    , m_ftp(ftp)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_terminals(terminals)
    , m_paths(paths)
    , m_link(link)
    , m_projects(projects)
    , m_restart(restart)
    , m_backup(backup)
{
}

void Download::runDownload()
{
    MainView& view = m_view;
    m_summary = {};
    m_notSent.clear();
    m_inDoubt.clear();
    if (view.projectText().isEmpty())
        m_projects.openProject();

    // A preview changes nothing, so there is nothing to confirm.
    if (m_config.dryRun) {
        m_projects.splitProjectPath();
        downloadProject();
        return;
    }
    const MessageRequest confirmation{
        QStringLiteral("Download ") + view.projectText() + QStringLiteral(" into ") +
            m_terminals.selectedEntry() + QStringLiteral(" ?"),
        QStringLiteral("Downloading"), MsgButtons::OkCancel, MsgAnswer::Ok, MsgIcon::None};
    if (m_dialogs.messageBox(confirmation) != MsgAnswer::Ok)
        return;
    m_projects.splitProjectPath();
    downloadProject();
}

bool Download::projectReady() const
{
    // A text too short to derive from, or one without a folder, leaves paths of an earlier project
    // in place; sending those would put the wrong project on the terminal.
    const QString text = m_view.projectText();
    const ProjectPaths& paths = m_paths;
    if (text.size() < 4 || !text.contains(u'/') || paths.projectFile != text)
        return false;
    return QFileInfo(paths.projectFile).isFile();
}

void Download::refuse(const QString& text)
{
    m_dialogs.messageBox(
        MessageRequest{text, QStringLiteral("Downloading"), MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
}

bool Download::readCleaningListing(QStringList& names)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    // Only the names are kept as the listing is read, not an entry of each file beside them; what a
    // name calls for in the report waits until the listing is known to be whole and readable.
    QList<std::pair<bool, QString>> notes; // unsafe (or else damaged), and the name, in order
    QStringList found;
    const RemoteFiles listing =
        listRemoteFiles(ftp, m_link.connection(), RemoteFileSet::ProjectFiles, [&](const RemoteEntry& entry) {
            if (!entry.name)
                return false;
            if (!isSafeRemoteName(*entry.name))
                notes.append({true, *entry.name});
            else if (entry.damaged)
                notes.append({false, *entry.name});
            else
                found << *entry.name;
            return false;
        });
    switch (listing.end) {
    case ListingEnd::Complete:
        break;
    case ListingEnd::NotStarted:
    case ListingEnd::Failed:
        reportListingFailure(view, m_summary, listing.error, ftp.startDirectory(m_link.connection()),
                             m_config.ftpTimeoutSeconds);
        return false;
    }
    // Names read from a listing in no known form are guesses: deleting one may hit another file.
    if (listing.form == ListingForm::Unknown) {
        reportFailure(view, m_summary, unknownFormLine(listing.unknownLine));
        return false;
    }
    for (const auto& [unsafe, name] : notes) {
        // A name such as "../x" would delete a file outside the login directory.
        if (unsafe) {
            view.addReport(QStringLiteral("Skipped unsafe file name: ") + name);
        } else {
            // What the listing left of the name may name another file.
            ++m_summary.counts.notDeleted;
            reportFailure(view, m_summary,
                          QStringLiteral("Not deleted: %1 (%2)").arg(name, damagedNameText()));
        }
    }
    names += found;
    return true;
}

bool Download::send(const QString& localPath, const QString& remoteName, TransferType type, bool intoSettings)
{
    FtpService& ftp = m_ftp;
    const InternetHandle connection = m_link.connection();
    const bool openBefore = !ftp.connectionLost(connection);
    QElapsedTimer clock;
    clock.start();
    const bool sent = ftp.sendFile(connection, localPath, remoteName, type);
    m_summary.counts.microseconds += clock.nsecsElapsed() / 1000;
    const bool nextInDoubt = std::exchange(m_nextInDoubt, false);
    if (!sent) {
        // A stop by the user is told by the routine's end, not as a file's failure.
        if (m_view.closing()) {
            ++m_summary.counts.notTransferred;
            return false;
        }
        // The connection ended in this file's send, or in the one before while this file's commands
        // had perhaps gone ahead: the terminal may hold it whole, whatever reply was read. A listing
        // on a new connection tells (settleDoubts).
        const bool endedHere = openBefore && ftp.connectionLost(connection);
        if (endedHere || (nextInDoubt && !openBefore)) {
            m_nextInDoubt = endedHere;
            const QString line = fileFailureLine(m_ftp, m_terminals, QStringLiteral("Not sent"), remoteName);
            const QString entry = fileFailureEntry(m_ftp, m_terminals, remoteName);
            m_inDoubt << InDoubt{localPath, remoteName, type, intoSettings, line, entry};
            // Its place among the failures and in the count line, kept in order; taken out again if
            // the terminal holds it. The failure's number stays: the connection did end so.
            m_summary.errors << line;
            noteErrorCode(m_summary, failureCodeToKeep(ftp));
            if (!m_view.reportsEachUnsentFile())
                m_notSent << entry;
            return false;
        }
        ++m_summary.counts.notTransferred;
        if (m_view.reportsEachUnsentFile())
            reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not sent"), remoteName);
        else
            m_notSent << noteFileFailure(m_ftp, m_terminals, m_summary, QStringLiteral("Not sent"),
                                         remoteName);
        return false;
    }
    ++m_summary.counts.transferred;
    m_summary.counts.bytes += QFileInfo(localPath).size();
    m_view.addReport(remoteName);
    progressStep(m_view, sendingCaption());
    return true;
}

void Download::downloadProject()
{
    const ProjectPaths paths = m_paths;
    m_summary = {};
    m_notSent.clear();
    m_inDoubt.clear();

    // Refused before the cleaning: it would empty the terminal with nothing to put in its place.
    if (!projectReady()) {
        refuse(QStringLiteral("Project file not found: ") + m_view.projectText());
        return;
    }
    const ProjectLock lock(paths.projectFile, ProjectLock::Mode::Shared);
    if (lock.state() != ProjectLock::State::Held) {
        refuse(lock.refusal());
        return;
    }
    if (const QString link = foreignLinkRefusal(paths.projectFile, paths.projectFolder); !link.isEmpty()) {
        refuse(link);
        return;
    }
    // Every file is open before the terminal is touched, and is sent from what was opened.
    LocalProjectFiles local;
    if (!local.open(paths.projectFile, paths.projectFolder)) {
        refuse(local.refusal());
        return;
    }
    // No FTP command could carry it: found out only after the cleaning, it would leave the
    // terminal without its project.
    if (!fitsFtpCommand(paths.remoteProjectName)) {
        refuse(QStringLiteral("A name the terminal cannot take: ") + visibleName(paths.remoteProjectName));
        return;
    }
    downloadFiles([this, &paths, &local](bool again) -> std::optional<SendPlan> {
        for (const QString& name : again ? QStringList() : local.skipped())
            m_view.addReport(QStringLiteral("Skipped (not a regular file of the project folder): ") + name);
        for (const QString& name : again ? QStringList() : local.foreignLinks())
            m_view.addReport(QStringLiteral("Skipped (a hard link to a file of another user): ") + name);
        const QList<LocalProjectFiles::Source> files = local.folderFiles();
        SendPlan plan{{local.projectPath(), paths.remoteProjectName, false}};
        plan.reserve(files.size() + 1);
        SendPlan settings;
        for (const LocalProjectFiles::Source& file : files) {
            if (!again && !m_view.letEventsRun())
                return std::nullopt;
            if (!fitsFtpCommand(file.name)) {
                if (!again)
                    m_view.addReport(QStringLiteral("Skipped (a name the terminal cannot take): ") +
                                     visibleName(file.name));
                continue;
            }
            const bool ini = isIniFileName(file.name);
            (ini ? settings : plan) << SendItem{file.path, file.name, ini};
        }
        plan << settings;
        return plan;
    });
}

QString Download::sendingCaption() const
{
    return m_restoreFolder.isEmpty() ? caption::Downloading : caption::Restoring;
}

void Download::downloadFiles(const std::function<std::optional<SendPlan>(bool again)>& makePlan,
                             bool replaceSettings)
{
    MainView& view = m_view;
    m_summary = {};
    m_notSent.clear();
    m_inDoubt.clear();

    // Another window or process working on this terminal: refused before anything is read or
    // changed; held through the backup, the cleaning, the sends and the restart's end.
    const TerminalLock terminal = lockSelectedTerminal(m_terminals, m_config);
    if (terminal.state() != ProjectLock::State::Held) {
        refuse(terminal.refusal());
        return;
    }
    enterBusyForDownload(view);
    const auto endSessions = qScopeGuard([this] { m_sessions.reset(); });
    m_summary.ran = true;
    if (!m_restoreFolder.isEmpty())
        view.addReport(QStringLiteral("Restoring backup ") + m_restoreFolder);
    std::optional<SendPlan> plan = makePlan(false);
    if (!plan)
        return;
    // A plain download needs its plan only for the sends: made again after the cleaning, its ten
    // thousand local paths are not held beside the cleaning's listing.
    const bool staged = m_config.stagedDownload && m_restoreFolder.isEmpty();
    if (!staged && !m_config.dryRun)
        plan.reset();
    const bool backupFirst = m_config.backupBeforeDownload;
    if (backupFirst && m_config.dryRun)
        view.addReport(QStringLiteral("backup to ") + m_backup.nextFolder());
    else if (backupFirst && !backUp())
        return;

    // A listing that could not be read to its end may have hidden files: nothing is deleted, and
    // nothing is sent into a directory that still holds the old project.
    QStringList remoteNames;
    if (!readCleaningListing(remoteNames)) {
        m_restart.closingSteps();
        return;
    }
    // Restores stay plain: they are the way back from a failed staged download.
    if (staged) {
        StagedDownload(*this).run(remoteNames, *plan, replaceSettings);
        return;
    }
    if (m_config.dryRun) {
        preview(remoteNames, *plan, replaceSettings);
        return;
    }

    openSessions();
    if (!clean(remoteNames))
        return;
    remoteNames = QStringList(); // ten thousand old names need not stay for the sends and the check
    if (!plan && !(plan = makePlan(true)))
        return;
    Sent sent;
    if (!sendPlan(*plan, replaceSettings, sent))
        return;
    plan.reset(); // the check needs only what was sent, not ten thousand local paths beside its listing
    finish(sent);
}

// A close stops the routine between two files, or inside one (its FTP call then fails). The DELEs
// may go several in one write: each reply is told here in order, as a lone DELE's would be.
bool Download::clean(const QStringList& remoteNames)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    TransferCounts& counts = m_summary.counts;
    const DeleteOutcome tell = [&](qsizetype, bool deleted) {
        if (deleted) {
            ++counts.deleted;
        } else if (ftp.lastDeleteUnknown()) {
            ++counts.deleteUnknown;
        } else {
            ++counts.notDeleted;
            // Cut after the masking: a cut through the password would leave its beginning.
            if (ftp.lastError() == err::ExtendedError)
                reportFailure(view, m_summary,
                              terminalReply(m_ftp, m_terminals).left(kResponseBufferLength - 1));
        }
        progressStep(view, caption::Cleaning);
        return !view.closing();
    };
    const qsizetype told = remoteNames.isEmpty() || view.closing() ? 0
                           : m_sessions && m_sessions->sessions() > 1
                               ? cleanSplit(remoteNames, tell)
                               : ftp.deleteFiles(m_link.connection(), remoteNames, tell);
    if (told < remoteNames.size() && view.closing()) {
        m_summary.halfDone = QStringLiteral("the terminal's login directory is partly emptied (%1 of %2 "
                                            "files deleted) and holds no new project")
                                 .arg(counts.deleted)
                                 .arg(remoteNames.size());
        return false;
    }
    if (counts.notDeleted > 0)
        reportFailure(view, m_summary, failureLine(counts.notDeleted, QStringLiteral("deleted")));
    // Neither counted as deleted nor as not: the terminal may have done it before the link went.
    if (counts.deleteUnknown > 0)
        reportFailure(
            view, m_summary,
            QStringLiteral("Not known whether %1 file(s) were deleted: their replies were lost with the "
                           "connection")
                .arg(counts.deleteUnknown));
    return true;
}

bool Download::sendPlan(const SendPlan& plan, bool replaceSettings, Sent& sent)
{
    FtpService& ftp = m_ftp;
    sent.login.reserve(plan.size()); // ten thousand files: no spare half of a grown list
    m_view.setProgressText(sendingCaption());
    if (!sendFiles(plan, false, sent.login))
        return false;
    // Unchecked: when the change fails, the INI files go where the connection stands.
    sent.inSettingsDirectory = ftp.setCurrentDirectory(m_link.connection(), kEtcDirectory);
    // The first session lost: the other sessions take the INI files into /fr0/ETC (a restore,
    // which deletes other INI files there on the first, fails them as with one session).
    if (!sent.inSettingsDirectory && !replaceSettings && m_sessions && m_sessions->sessions() > 1 &&
        ftp.connectionLost(m_link.connection()))
        sent.inSettingsDirectory = true;
    if (replaceSettings && sent.inSettingsDirectory)
        removeOtherSettings(plan);
    return sendFiles(plan, true, sent.inSettingsDirectory ? sent.settings : sent.login,
                     sent.inSettingsDirectory);
}

bool Download::sendFiles(const SendPlan& plan, bool settingsFiles, QList<SentFile>& sent, bool inSettings)
{
    MainView& view = m_view;
    // INI files follow the first session into /fr0/ETC; where it was lost, they fail as with one.
    if (m_sessions && m_sessions->sessions() > 1 &&
        (!settingsFiles || inSettings || !m_ftp.connectionLost(m_link.connection())))
        return sendSplit(plan, settingsFiles, sent, inSettings);
    m_nextInDoubt = false; // a file of the other kind went on another loop: none of its commands ahead
    const FilesFollowing oneAfterTheOther(m_ftp);
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const SendItem& item = plan[i];
        if (item.settingsFile != settingsFiles)
            continue;
        // The window is repainted before each companion file: the project file leads the plan.
        if (!settingsFiles && &item != &plan.front())
            view.repaintWindow();
        const TransferType type =
            settingsFiles && !item.exactBytes ? TransferType::Ascii : TransferType::Binary;
        // Measured before the file leaves: what the terminal then holds is compared with this.
        const std::optional<SentFile> described =
            m_config.verifyTransfers ? describeSent(item.localPath, item.remoteName, type) : std::nullopt;
        // The file after it, so that its commands may go while the terminal stores this one.
        std::optional<FollowingFile> following;
        for (qsizetype j = i + 1; j < plan.size() && !following; ++j)
            if (plan[j].settingsFile == settingsFiles)
                following = FollowingFile{plan[j].remoteName, plan[j].localPath, type};
        m_ftp.setFollowingFile(following);
        const bool arrived = !view.closing() && send(item.localPath, item.remoteName, type, inSettings);
        if (view.closing()) {
            m_summary.halfDone = QStringLiteral("the terminal holds %1 of the project's %2 files (%3 not or "
                                                "partly sent) and was not restarted")
                                     .arg(m_summary.counts.transferred)
                                     .arg(plan.size())
                                     .arg(item.remoteName);
            return false;
        }
        if (arrived && described)
            sent << *described;
    }
    return true;
}

void Download::finish(Sent sent)
{
    MainView& view = m_view;
    TransferCounts& counts = m_summary.counts;
    // Before a restart the other sessions go now: the terminal drops them anyway. Without one they
    // stay until the routine ends, as a terminal may serve the new login that follows the sends
    // only once it has let them go (a real server took 200 ms so).
    if (m_config.restartAfterDownload)
        m_sessions.reset();
    settleDoubts(sent);
    // A file that the terminal lists with another size, or not at all, counts as not sent; one
    // whose listing could not be read is only not verified.
    VerifyOutcome verified;
    if (m_config.verifyTransfers && m_link.connection() != kNoHandle)
        verified = verify(sent.login, sent.settings, sent.inSettingsDirectory);
    else if (m_config.verifyTransfers)
        verified.unknown = int(sent.login.size() + sent.settings.size());
    // The summary counts what arrived: a file that the terminal holds otherwise was not sent.
    counts.notTransferred += verified.wrong;
    counts.transferred -= verified.wrong;
    counts.bytes -= verified.wrongBytes;
    counts.notVerified += verified.unknown;
    if (counts.notTransferred > 0)
        reportFailure(view, m_summary,
                      failureLine(counts.notTransferred, QStringLiteral("sent")) +
                          (m_notSent.isEmpty()
                               ? QString()
                               : QStringLiteral(": ") + m_notSent.join(QStringLiteral(", "))));

    m_link.closeConnection();
    m_restart.restartTerminal(m_restoreFolder.isEmpty() ? downloadEndLine(counts) : restoreEndLine(counts));
    m_summary.completed = m_restart.completed();
    m_summary.restartFailure = m_restart.failure();
    m_summary.restart = m_restart.completed() ? (m_config.restartAfterDownload ? QStringLiteral("completed")
                                                                               : QStringLiteral("left out"))
                        : !m_summary.restartFailure.isEmpty() ? QStringLiteral("failed")
                                                              : QString();
    if (view.closing() && !m_summary.completed)
        m_summary.halfDone = QStringLiteral("every file was sent; the restart was not finished");
}

void Download::settleDoubts(Sent& sent)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    TransferCounts& counts = m_summary.counts;
    const bool toVerify = m_config.verifyTransfers && !(sent.login.isEmpty() && sent.settings.isEmpty());
    // With no trouble the terminal sees no more commands than the sends and their check.
    if (!ftp.connectionLost(m_link.connection()) || (m_inDoubt.isEmpty() && !toVerify))
        return;
    const QList<InDoubt> doubts = std::exchange(m_inDoubt, {});
    const auto unknown = [&](const QList<const InDoubt*>& files, const QString& why) {
        if (files.isEmpty())
            return;
        for (const InDoubt* file : files) {
            m_notSent.removeOne(file->entry);
            m_summary.errors.removeOne(file->line);
        }
        counts.sendUnknown += int(files.size());
        reportFailure(
            view, m_summary,
            QStringLiteral("Not known whether %1 file(s) were sent: %2").arg(files.size()).arg(why));
    };
    QList<const InDoubt*> inLogin;
    QList<const InDoubt*> inSettings;
    for (const InDoubt& file : doubts)
        (file.inSettings ? inSettings : inLogin) << &file;

    std::uint32_t error = 0;
    if (!m_link.reconnect(error)) {
        const QString meaning = errorMeaning(error);
        const QString cause = meaning.isEmpty() ? QString::number(error)
                                                : meaning + QStringLiteral(", ") + QString::number(error);
        const QString why =
            QStringLiteral("the connection could not be opened again to list the terminal (%1)").arg(cause);
        noteErrorCode(m_summary, error);
        if (doubts.isEmpty())
            reportFailure(
                view, m_summary,
                failureLine(int(sent.login.size() + sent.settings.size()), QStringLiteral("verified")) +
                    QStringLiteral(": ") + why);
        unknown(inLogin + inSettings, why);
        return; // the verification counts its files as not verified
    }
    const InternetHandle connection = m_link.connection();
    // A file listed with the size that left the PC arrived whole; any other did not.
    const auto decide = [&](const QList<const InDoubt*>& files, const QString& directory) {
        if (files.isEmpty())
            return;
        QList<SentFile> wanted;
        QList<const InDoubt*> readable;
        for (const InDoubt* file : files) {
            if (const std::optional<SentFile> described =
                    describeSent(file->localPath, file->remoteName, file->type)) {
                wanted << *described;
                readable << file;
            }
        }
        SizeListing listing;
        listing.ok = true; // a file that cannot be read again cannot be compared: not sent
        if (!wanted.isEmpty())
            listing = listSizes(ftp, connection, wanted, directory, m_config.ftpTimeoutSeconds);
        if (!listing.ok) {
            reportFailure(view, m_summary, listing.failure);
            unknown(files, QStringLiteral("the terminal's listing could not be read"));
            return;
        }
        for (const InDoubt* file : files) {
            const qsizetype at = readable.indexOf(file);
            const qint64 listed = at < 0 ? kNotListed : listing.sizes.value(wanted[at].name, kNotListed);
            if (at >= 0 && listed >= 0 && sentSizeMatches(wanted[at], listed)) {
                m_notSent.removeOne(file->entry);
                m_summary.errors.removeOne(file->line);
                ++counts.transferred;
                counts.bytes += wanted[at].size;
                if (m_config.verifyTransfers)
                    ++counts.verified;
                view.addReport(file->remoteName);
                continue;
            }
            ++counts.notTransferred;
            if (view.reportsEachUnsentFile())
                view.addReport(file->line);
        }
    };
    // A new login starts in the login directory.
    decide(inLogin, ftp.startDirectory(connection));
    const bool settingsToVerify = sent.inSettingsDirectory && !sent.settings.isEmpty();
    if (inSettings.isEmpty() && !settingsToVerify) {
        sent.inSettingsDirectory = false;
        return;
    }
    sent.inSettingsDirectory = ftp.setCurrentDirectory(connection, kEtcDirectory);
    if (!sent.inSettingsDirectory) {
        const QString why = QStringLiteral("no change to %1 (%2)").arg(kEtcDirectory).arg(ftp.lastError());
        unknown(inSettings, why);
        // Listed in the login directory, the INI files would be missing there.
        if (settingsToVerify) {
            counts.notVerified += int(sent.settings.size());
            reportFailure(view, m_summary,
                          failureLine(int(sent.settings.size()), QStringLiteral("verified")) +
                              QStringLiteral(": ") + why);
            sent.settings.clear();
        }
        return;
    }
    decide(inSettings, kEtcDirectory);
}

Download::VerifyOutcome Download::verify(const QList<SentFile>& login, const QList<SentFile>& settings,
                                         bool inSettingsDirectory)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    VerifyOutcome outcome;
    const auto check = [&](const QList<SentFile>& sent, const QString& directory) {
        if (sent.isEmpty())
            return;
        // The files that the listing does not show as sent, and their bytes.
        const auto wrongIn = [&sent](const SizeListing& listing, qint64& bytes) {
            QStringList wrong;
            for (const SentFile& file : sent) {
                const auto listed = listing.sizes.constFind(file.name);
                if (listed == listing.sizes.cend() || *listed < 0 || !sentSizeMatches(file, *listed)) {
                    wrong << file.name;
                    bytes += file.size;
                }
            }
            return wrong;
        };
        SizeListing listing =
            listSizes(ftp, m_link.connection(), sent, directory, m_config.ftpTimeoutSeconds);
        // A file that the terminal holds short may have been cut by one that read the next file's
        // commands during its transfer: such a file goes again, once, and the listing tells anew.
        qint64 wrongBytes = 0;
        if (listing.ok) {
            const QStringList cut = wrongIn(listing, wrongBytes);
            if (!cut.isEmpty() && !ftp.sendAgain(m_link.connection(), cut).isEmpty()) {
                listing = listSizes(ftp, m_link.connection(), sent, directory, m_config.ftpTimeoutSeconds);
                wrongBytes = 0;
                if (listing.ok)
                    wrongIn(listing, wrongBytes);
            }
        }
        if (!listing.ok) {
            reportFailure(view, m_summary, listing.failure);
            if (!listing.timeoutWords.isEmpty() && m_summary.listingTimeout.isEmpty())
                m_summary.listingTimeout = listing.timeoutWords;
            outcome.unknown += int(sent.size());
            return;
        }
        outcome.wrong += checkSent(view, m_summary, sent, listing);
        outcome.wrongBytes += wrongBytes;
        // What a cut staged download left in /fr0/ETC goes now, with no listing of its own (those of
        // the login directory went with its cleaning).
        if (&sent == &settings && inSettingsDirectory && !m_summary.staged && !listing.staged.isEmpty())
            ftp.deleteFiles(m_link.connection(), listing.staged, [](qsizetype, bool) { return true; });
    };
    const int verifiedBefore = m_summary.counts.verified;
    check(settings, QStringLiteral("/fr0/ETC"));
    if (!login.isEmpty()) {
        if (inSettingsDirectory && !m_link.returnToStartDirectory()) {
            outcome.unknown += int(login.size());
        } else {
            check(login, ftp.startDirectory(m_link.connection()));
        }
    }
    if (outcome.wrong + outcome.unknown == 0 && m_summary.counts.verified > verifiedBefore)
        view.addReport(QStringLiteral("Verified %1 file(s)").arg(m_summary.counts.verified - verifiedBefore));
    return outcome;
}

QStringList Download::otherSettings(const SendPlan& plan)
{
    QStringList keep;
    for (const SendItem& item : plan)
        if (item.settingsFile)
            keep << item.remoteName;
    const RemoteFiles listing = listRemoteFiles(m_ftp, m_link.connection(), RemoteFileSet::SettingsFiles);
    if (listing.end == ListingEnd::Failed) {
        reportFailure(m_view, m_summary, QString::number(listing.error));
        return {};
    }
    if (listing.end == ListingEnd::Complete && listing.form == ListingForm::Unknown) {
        reportFailure(m_view, m_summary,
                      unknownFormLine(listing.unknownLine, QStringLiteral("no INI file there was deleted")));
        return {};
    }
    QStringList others;
    for (const RemoteEntry& entry : listing.files)
        if (entry.name && !entry.damaged && isSafeRemoteName(*entry.name) && !keep.contains(*entry.name))
            others << *entry.name;
    return others;
}

void Download::removeOtherSettings(const SendPlan& plan)
{
    FtpService& ftp = m_ftp;
    ftp.deleteFiles(m_link.connection(), otherSettings(plan), [&](qsizetype, bool deleted) {
        if (deleted) {
            ++m_summary.counts.deleted;
        } else {
            ++m_summary.counts.notDeleted;
            reportFailure(m_view, m_summary, QString::number(ftp.lastError()));
        }
        return true;
    });
}

bool Download::backUp()
{
    MainView& view = m_view;
    const std::optional<QString> folder = m_backup.take(
        m_summary, m_restoreFolder.isEmpty() ? QStringLiteral("download") : QStringLiteral("restore"));
    if (folder) {
        m_summary.backupFolder = *folder;
        view.setProgressText(caption::Cleaning);
        view.repaintProgress();
        return true;
    }
    // Nothing has been deleted yet, and nothing will be unless the user takes the risk: the
    // terminal keeps its only project. One odd name on the terminal must not block every download.
    m_summary.counts = {};
    m_summary.backupFailed = true;
    if (view.closing())
        return false;
    leaveBusyAfterDownloadFirstStage(view);
    MessageRequest box{
        QStringLiteral("The terminal's project could not be backed up; nothing on the terminal "
                       "was changed."),
        QStringLiteral("Downloading"), MsgButtons::OkCancel, MsgAnswer::Cancel, MsgIcon::Warning};
    box.okText = QStringLiteral("Download without a backup");
    const bool withoutBackup = m_dialogs.messageBox(box) == MsgAnswer::Ok && !view.closing();
    if (!withoutBackup) {
        leaveBusyAfterDownloadLastStage(view);
        return false;
    }
    resumeBusyForDownload(view);
    m_summary.backupFailed = false;
    view.addReport(QStringLiteral("Downloading without a backup"));
    return true;
}

void Download::preview(const QStringList& remoteNames, const SendPlan& plan, bool replaceSettings)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    const InternetHandle connection = m_link.connection();
    TransferSummary::Plan& planned = m_summary.plan.emplace();
    for (const QString& name : remoteNames) {
        view.addReport(QStringLiteral("delete ") + name);
        planned.deleted << name;
    }
    if (replaceSettings && ftp.setCurrentDirectory(connection, kEtcDirectory)) {
        for (const QString& name : otherSettings(plan)) {
            view.addReport(QStringLiteral("delete ") + name + QStringLiteral(" in ") + kEtcDirectory);
            planned.settingsDeleted << name;
        }
        m_link.returnToStartDirectory();
    }
    int failed = 0;
    for (const SendItem& item : plan) {
        QFile probe(item.localPath);
        if (!QFileInfo(item.localPath).isFile() || !probe.open(QIODevice::ReadOnly)) {
            reportFailure(view, m_summary, QStringLiteral("Cannot read ") + item.localPath);
            ++failed;
            continue;
        }
        view.addReport(QStringLiteral("send ") + item.remoteName +
                       (item.settingsFile ? QStringLiteral(" to ") + kEtcDirectory : QString()));
        (item.settingsFile ? planned.settingsSent : planned.sent) << item.remoteName;
    }
    m_summary.counts.notTransferred = failed;
    m_summary.completed = true;
    leaveBusyAfterDownloadFirstStage(view);
    leaveBusyAfterDownloadLastStage(view);
}

} // namespace tav
