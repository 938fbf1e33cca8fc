#include "transfer/Upload.h"

#include "link/FtpLink.h"
#include "link/RemoteListing.h"
#include "lists/ProjectList.h"
#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "storage/LocalFolder.h"
#include "storage/LocalProjectFiles.h"
#include "storage/ProjectLock.h"
#include "transfer/FailureText.h"
#include "transfer/PcBackup.h"
#include "transfer/SessionPool.h"
#include "transfer/TerminalInUse.h"
#include "transfer/Verify.h"
#include "view/ProgressLine.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

namespace tav {

namespace {

const QString kSettingsDirectory = QStringLiteral("/fr0/ETC");

bool isProjectFileName(const QString& name)
{
    return name.right(3).toUpper() == u"IPP";
}

// One run of uploadProject, from the preparation to the end step.
class UploadRun {
public:
    enum class Outcome { Completed, Ended, Closing };

    UploadRun(MainView& view, FtpService& ftp, Dialogs& dialogs, const Config& config,
              const TerminalTable& terminals, FtpLink& link, const ProjectPaths& paths,
              TransferSummary& summary, Upload::ListedFile& listed)
        : m_dialogs(dialogs)
        , m_config(config)
        , m_terminals(terminals)
        , m_link(link)
        , m_summary(summary)
        , m_listed(listed)
        , m_view(view)
        , m_ftp(ftp)
        , m_connection(link.connection())
        , m_paths(paths)
    {
    }

    void run()
    {
        enterBusyForUpload(m_view);
        m_summary.ran = true;
        if (m_config.backupBeforeUpload && !backUpProject()) {
            leaveBusyAfterUpload(m_view, [] {});
            return;
        }
        const Outcome outcome = receive();
        m_summary.counts.notTransferred = m_missed;
        m_summary.counts.transferred = m_received;
        m_summary.counts.bytes = m_bytes;
        m_summary.counts.microseconds = m_microseconds;
        m_summary.completed = outcome == Outcome::Completed;
        if (outcome == Outcome::Closing) {
            // A file cut off half-way is never written; the ones before it are whole.
            m_summary.halfDone =
                QStringLiteral("the project folder holds the %1 file(s) fetched before the stop; the others "
                               "were not fetched")
                    .arg(m_received);
            return;
        }
        if (outcome == Outcome::Completed && !complete())
            return;
        leaveBusyAfterUpload(m_view, [this] { returnToStartDirectory(); });
    }

private:
    // The project as it is on the PC, kept before the first file replaces any of it; false when
    // it could not be kept, and nothing is fetched.
    bool backUpProject()
    {
        const PcBackupOutcome backup =
            takePcBackup(backupRoot(m_config), m_config.backupKeep, m_paths.projectFile,
                         m_paths.projectFolder, QString(), m_config.backupMaxMegabytes);
        if (!backup.problem.isEmpty()) {
            reportFailure(m_view, m_summary, QStringLiteral("Backup failed: ") + backup.problem);
            m_summary.backupFailed = true;
            return false;
        }
        if (!backup.folder.isEmpty()) {
            m_summary.backupFolder = backup.folder;
            m_view.addReport(
                QStringLiteral("Project backup saved in %1 (%2 files)").arg(backup.folder).arg(backup.files));
        }
        if (!backup.budget.isEmpty())
            m_view.addReport(backup.budget);
        return true;
    }

    Outcome receive()
    {
        errno = 0;
        const std::uint32_t folder = createFolder(m_paths.projectFolder);
        const int why = errno;
        if (folder != folder::Created && folder != folder::AlreadyExists) {
            // Named with the system's words: "Cannot create /x/ro/L: Permission denied".
            const QString words =
                folder == folder::FileExists ? QStringLiteral("a file of that name is in the way")
                : folder == folder::InvalidName && why == 0 ? QStringLiteral("no folder can have that name")
                                                            : localFailureText(why);
            reportFailure(m_view, m_summary,
                          QStringLiteral("Cannot create %1: %2").arg(m_paths.projectFolder, words));
            return Outcome::Ended;
        }
        m_view.setControlVisible(Control::DeleteProject, true);

        // The login directory's files over several sessions where asked; the INI files over the first.
        m_sessions = openSessionPool(m_view, m_ftp, m_config, m_terminals, m_link.connection());
        Outcome outcome = readListing(RemoteFileSet::ProjectFiles, TransferType::Binary);
        if (outcome != Outcome::Completed)
            return outcome;

        // Unchecked: when the change fails, the INI listing is taken where the connection stands.
        m_leftStartDirectory = true;
        const bool inSettings = m_ftp.setCurrentDirectory(m_connection, kSettingsDirectory);
        // The other sessions fetch INI files only from where the first one stands.
        if (m_sessions && inSettings)
            m_sessions->enterDirectory(kSettingsDirectory);
        else
            m_sessions.reset();
        outcome = readListing(RemoteFileSet::SettingsFiles, TransferType::Ascii);
        m_sessions.reset();
        return outcome;
    }

    Outcome readListing(RemoteFileSet set, TransferType type)
    {
        const RemoteFiles listing = listRemoteFiles(m_ftp, m_connection, set);
        const QString directory =
            set == RemoteFileSet::SettingsFiles ? kSettingsDirectory : m_ftp.startDirectory(m_connection);
        const int timeout = m_config.ftpTimeoutSeconds;
        if (listing.end == ListingEnd::NotStarted) {
            reportListingFailure(m_view, m_summary, openingError(listing.error), directory, timeout);
            m_errorReported = true;
            return Outcome::Ended;
        }
        // Names guessed from lines of no known form would fetch other files, or none.
        if (listing.form == ListingForm::Unknown) {
            reportFailure(
                m_view, m_summary,
                listing.end == ListingEnd::Failed
                    ? listingFailureLine(listing.error, directory, timeout)
                    : unknownFormLine(listing.unknownLine, QStringLiteral("nothing was fetched from it")));
            m_errorReported = true;
            return Outcome::Ended;
        }
        // The files listed before a failure are fetched before the failure is told.
        m_stop = Outcome::Completed;
        if (m_sessions && m_sessions->sessions() > 1) {
            if (!receiveSplit(listing.files, type))
                return m_stop;
        } else {
            for (qsizetype i = 0; i < listing.files.size(); ++i) {
                m_following = followingFetch(listing.files, i + 1, type, [](const QString&) { return true; });
                if (!receiveEntry(listing.files[i], type))
                    return m_stop;
            }
        }
        if (listing.end == ListingEnd::Failed) {
            reportListingFailure(m_view, m_summary, listing.error, directory, timeout);
            m_errorReported = true;
            return Outcome::Ended;
        }
        return Outcome::Completed;
    }

    // A listing that could not be opened is reported by the opening call's error; when that call
    // merely found nothing, by the invalid listing handle that the first fetch then meets, so that
    // the line never reads as the harmless end of a listing.
    static std::uint32_t openingError(std::uint32_t error)
    {
        return error == err::Success || error == err::NoMoreFiles ? err::InvalidHandle : error;
    }

    bool receiveEntry(const RemoteEntry& entry, TransferType type)
    {
        const std::optional<QString>& name = entry.name;
        if (!name) {
            m_stop = Outcome::Ended;
            return false;
        }
        if (!m_view.letEventsRun()) {
            m_stop = Outcome::Closing;
            return false;
        }
        // A name that would leave the project folder (or name no file in it) is never written locally.
        if (!isSafeRemoteName(*name)) {
            m_view.addReport(QStringLiteral("Skipped unsafe file name: ") + *name);
            ++m_missed;
            return true;
        }
        // What the listing left of the name may name another file of the terminal.
        if (entry.damaged) {
            reportFailure(m_view, m_summary,
                          QStringLiteral("Not received: %1 (%2)").arg(*name, damagedNameText()));
            ++m_missed;
            return true;
        }
        const QString target = type == TransferType::Binary && isProjectFileName(*name)
                                   ? m_paths.projectFile
                                   : m_paths.projectFolder + u'/' + *name;
        // Writing through it would change a file anywhere the link points, outside the project.
        if (isSymbolicLink(target)) {
            m_view.addReport(QStringLiteral("Not written (symbolic link): ") + *name);
            ++m_missed;
            return true;
        }
        // The listing states the size, where the terminal does not when the file starts.
        m_listed = {*name, entry.size.value_or(-1)};
        const bool received = receive(*name, entry.size, target, type);
        m_listed = {};
        if (received) {
            ++m_received;
            m_bytes += QFileInfo(target).size();
            m_view.addReport(*name);
            progressStep(m_view, caption::Uploading);
        } else if (m_view.closing()) {
            m_stop = Outcome::Closing;
            return false;
        } else {
            ++m_missed;
        }
        return true;
    }

    // The files of the login directory over the sessions, each checked first as receiveEntry does,
    // fetched by whichever session is free and told as it arrives. False where receiveEntry would
    // have stopped; the files before a nameless entry are fetched first.
    bool receiveSplit(const QList<RemoteEntry>& entries, TransferType type)
    {
        const bool text = type == TransferType::Ascii;
        // An INI file comes in ASCII into a file of its own here, and is written into the project on
        // this thread once it has come (keepText), as one session does it.
        const QTemporaryDir staging;
        if (text && !staging.isValid()) {
            reportFailure(m_view, m_summary, QStringLiteral("Not received: no temporary folder"));
            m_stop = Outcome::Ended;
            return false;
        }
        QList<SessionFetch> planned;
        QStringList targets;
        QList<std::optional<qint64>> listedSizes;
        std::vector<ReceivedFile> arrived(std::size_t(entries.size()));
        bool nameless = false;
        for (const RemoteEntry& entry : entries) {
            const std::optional<QString>& name = entry.name;
            if (!name) {
                nameless = true;
                break;
            }
            if (!isSafeRemoteName(*name)) {
                m_view.addReport(QStringLiteral("Skipped unsafe file name: ") + *name);
                ++m_missed;
                continue;
            }
            if (entry.damaged) {
                reportFailure(m_view, m_summary,
                              QStringLiteral("Not received: %1 (%2)").arg(*name, damagedNameText()));
                ++m_missed;
                continue;
            }
            const QString target = !text && isProjectFileName(*name) ? m_paths.projectFile
                                                                     : m_paths.projectFolder + u'/' + *name;
            if (isSymbolicLink(target)) {
                m_view.addReport(QStringLiteral("Not written (symbolic link): ") + *name);
                ++m_missed;
                continue;
            }
            const std::optional<qint64> listed = entry.size;
            ReceiveCheck check;
            if (m_config.verifyTransfers && !text)
                check = [listed, slot = &arrived[std::size_t(planned.size())]](const ReceivedFile& file) {
                    *slot = file;
                    return listed && receivedSizeMatches(file, *listed, TransferType::Binary);
                };
            const QString into = text ? staging.filePath(QString::number(planned.size())) : target;
            planned << SessionFetch{*name, into, type, listed.value_or(-1), check};
            targets << target;
            listedSizes << listed;
        }
        // Read by the other sessions' threads while they run: never changed (nor detached) meanwhile.
        const QList<SessionFetch> fetches = std::move(planned);
        const qint64 microsecondsBefore = m_microseconds;
        QElapsedTimer clock;
        clock.start();
        const auto arrivedWhole = [&](qsizetype i) {
            ++m_received;
            m_bytes += QFileInfo(targets[i]).size();
            m_view.addReport(fetches[i].remoteName);
            progressStep(m_view, caption::Uploading);
        };
        const SessionPool::FirstPiece first = [&](qsizetype i, std::optional<qsizetype> following) {
            const SessionFetch& file = fetches[i];
            m_following.reset();
            if (following)
                m_following = FollowingFile{fetches[*following].remoteName, QString(), type};
            m_listed = {file.remoteName, file.bytes};
            const bool received = receive(file.remoteName, listedSizes[i], targets[i], type);
            m_listed = {};
            if (received)
                arrivedWhole(i);
            else if (!m_view.closing())
                ++m_missed;
            return !m_ftp.connectionLost(m_connection);
        };
        // A file of another session arrives as the first session's do: its bytes, its line, its dot.
        const SessionPool::Told other = [&](const SessionOutcome& outcome) {
            if (!outcome.done)
                return;
            const qsizetype i = outcome.index;
            FtpActivity activity;
            activity.file = fetches[i].remoteName;
            activity.done = QFileInfo(fetches[i].localPath).size();
            activity.total = activity.done;
            activity.finished = true;
            m_view.showFileActivity(activity);
            if (text && !keepText(fetches[i].remoteName, listedSizes[i], fetches[i].localPath, targets[i])) {
                ++m_missed;
                return;
            }
            if (!text && m_config.verifyTransfers)
                ++m_summary.counts.verified;
            arrivedWhole(i);
        };
        EventPoll poll(m_view);
        m_sessions->fetch(fetches, first, other, poll);
        m_microseconds = microsecondsBefore + clock.nsecsElapsed() / 1000;
        if (m_view.closing()) {
            m_stop = Outcome::Closing;
            return false;
        }
        if (nameless) {
            m_stop = Outcome::Ended;
            return false;
        }
        return true;
    }

    // A file that could not be received is named with its cause.
    bool receive(const QString& name, const std::optional<qint64>& listed, const QString& target,
                 TransferType type)
    {
        QElapsedTimer clock;
        clock.start();
        m_told = false;
        const bool ok =
            type == TransferType::Ascii ? fetchText(name, listed, target) : fetch(name, listed, target, type);
        m_microseconds += clock.nsecsElapsed() / 1000;
        if (!ok && !m_told && m_ftp.lastError() != err::InvalidData && !m_view.closing())
            reportFileFailure(m_view, m_ftp, m_terminals, m_summary, QStringLiteral("Not received"), name);
        return ok;
    }

    // With verification the file must arrive with the size that its listing line gives before it
    // takes the place of the local one.
    bool fetch(const QString& name, const std::optional<qint64>& listed, const QString& target,
               TransferType type)
    {
        m_ftp.setFollowingFile(m_following);
        if (!m_config.verifyTransfers)
            return m_ftp.fetchFile(m_connection, name, target, type);
        ReceivedFile arrived;
        const bool ok = m_ftp.fetchFile(m_connection, name, target, type, [&](const ReceivedFile& file) {
            arrived = file;
            return listed && receivedSizeMatches(file, *listed, type);
        });
        if (ok)
            ++m_summary.counts.verified;
        else if (m_ftp.lastError() == err::InvalidData)
            reportFailure(m_view, m_summary,
                          QStringLiteral("Size mismatch: %1 (received %2 bytes, the terminal lists %3)")
                              .arg(name)
                              .arg(arrived.size)
                              .arg(listed ? QString::number(*listed) : QStringLiteral("no size")));
        return ok;
    }

    // An INI file in ASCII, the transfer type of the INI files, received beside the project and
    // written into it as the terminal holds it (see copyReceivedText); with verification its size,
    // line ends aside, must be the listed one before it takes the place of the local file.
    bool fetchText(const QString& name, const std::optional<qint64>& listed, const QString& target)
    {
        QTemporaryDir staging;
        if (!staging.isValid()) {
            tell(QStringLiteral("Not received: %1 (%2)").arg(name, QStringLiteral("no temporary folder")));
            return false;
        }
        const QString wire = staging.filePath(QStringLiteral("received"));
        m_ftp.setFollowingFile(m_following);
        if (!m_ftp.fetchFile(m_connection, name, wire, TransferType::Ascii))
            return false;
        return keepText(name, listed, wire, target);
    }

    // What an INI file's ASCII transfer brought into `wire`, written into the project as the
    // terminal holds it once its size is the listed one.
    bool keepText(const QString& name, const std::optional<qint64>& listed, const QString& wire,
                  const QString& target)
    {
        LocalFileWriter file(target);
        const ReceivedText text = copyReceivedText(wire, file);
        if (text.error != 0) {
            tell(QStringLiteral("Not received: %1 (%2)").arg(name, localFailureText(text.error, target)));
            return false;
        }
        if (m_config.verifyTransfers) {
            if (!listed || !receivedTextMatches(text, *listed)) {
                tell(QStringLiteral("Size mismatch: %1 (received %2 bytes, the terminal lists %3)")
                         .arg(name)
                         .arg(text.size)
                         .arg(listed ? QString::number(*listed) : QStringLiteral("no size")));
                return false;
            }
        }
        if (!file.commit()) {
            tell(QStringLiteral("Not received: %1 (%2)").arg(name, localFailureText(file.error(), target)));
            return false;
        }
        if (m_config.verifyTransfers)
            ++m_summary.counts.verified;
        return true;
    }

    // A file's failure told here, not by the FTP call's error.
    void tell(const QString& line)
    {
        reportFailure(m_view, m_summary, line);
        m_told = true;
    }

    // False when the program began closing while the box was open.
    bool complete()
    {
        if (m_missed > 0)
            reportFailure(m_view, m_summary, failureLine(m_missed, QStringLiteral("received")));
        m_view.addReport(QStringLiteral("Upload Completed"));
        m_view.setHourglass(false);
        MessageRequest box;
        box.text = m_missed > 0 ? QStringLiteral("Upload completed with errors")
                                : QStringLiteral("Upload successfully completed");
        box.title = kProgramName;
        box.buttons = MsgButtons::Ok;
        box.defaultButton = MsgAnswer::Ok;
        box.icon = m_missed > 0 ? MsgIcon::Warning : MsgIcon::None;
        m_dialogs.messageBox(box);
        return !m_view.closing();
    }

    // A later download cleans the connection's current directory, so it must not stay "/fr0/ETC".
    // Where the start directory is unknown, or the way back fails, the connection is opened anew:
    // a new login starts there, and openConnection shows on the indicators whether it worked.
    void returnToStartDirectory()
    {
        // A connection that a listing already reported lost is not reported a second time.
        if (m_leftStartDirectory)
            m_link.returnToStartDirectory(!m_errorReported);
    }

    Dialogs& m_dialogs;
    const Config& m_config;
    const TerminalTable& m_terminals;
    FtpLink& m_link;
    TransferSummary& m_summary;
    Upload::ListedFile& m_listed;
    std::optional<FollowingFile> m_following; // the entry fetched after the one on the way
    std::unique_ptr<SessionPool> m_sessions;  // the sessions beside the first for the login directory
    MainView& m_view;
    FtpService& m_ftp;
    const InternetHandle m_connection;
    // A copy: the paths must not move under a running transfer.
    const ProjectPaths m_paths;
    Outcome m_stop = Outcome::Completed;
    bool m_leftStartDirectory = false;
    bool m_errorReported = false;
    bool m_told = false; // the file's failure is in the report already
    int m_missed = 0;
    int m_received = 0;
    qint64 m_bytes = 0;        // the size of the files received
    qint64 m_microseconds = 0; // the time their transfers took
};

} // namespace

Upload::Upload(MainView& view, FtpService& ftp, Dialogs& dialogs, const Config& config,
               const TerminalTable& terminals, const ProjectPaths& paths, FtpLink& link,
               ProjectList& projects)
    : m_view(view)
    , m_ftp(ftp)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_terminals(terminals)
    , m_paths(paths)
    , m_link(link)
    , m_projects(projects)
{
}

void Upload::runUpload()
{
    MainView& view = m_view;
    m_summary = {};
    const QString text = view.projectText();
    if (!text.isEmpty()) {
        MessageRequest question;
        question.text = QStringLiteral("Replace ") + text + QStringLiteral(" ?");
        question.title = QStringLiteral("Upload Program");
        question.buttons = MsgButtons::YesNoCancel;
        question.defaultButton = MsgAnswer::Yes;
        question.icon = MsgIcon::None;
        switch (m_dialogs.messageBox(question)) {
        case MsgAnswer::Yes:
            break;
        case MsgAnswer::No:
            if (!m_projects.askSaveProject())
                return;
            break;
        default:
            return;
        }
    } else if (!m_projects.askSaveProject()) {
        return;
    }
    if (view.closing())
        return;

    // Too short a text derives no paths and would leave those of another project in place; one
    // without a folder would write wherever the program happened to be started.
    const QString chosen = view.projectText();
    if (chosen.size() < 4 || !chosen.contains(u'/')) {
        MessageRequest refusal;
        refusal.text = QStringLiteral("Invalid project file name: ") + chosen;
        refusal.title = QStringLiteral("Upload Program");
        m_dialogs.messageBox(refusal);
        return;
    }
    m_projects.splitProjectPath();
    uploadProject();
}

void Upload::uploadProject()
{
    m_summary = {};
    const ProjectPaths& paths = m_paths;
    const ProjectLock lock(paths.projectFile, ProjectLock::Mode::Exclusive);
    // Another window or process working on this terminal could change what is fetched.
    const TerminalLock terminal = lockSelectedTerminal(m_terminals, m_config);
    const QString refusal = lock.state() != ProjectLock::State::Held ? lock.refusal()
                            : terminal.state() != ProjectLock::State::Held
                                ? terminal.refusal()
                                : foreignLinkRefusal(paths.projectFile, paths.projectFolder);
    if (!refusal.isEmpty()) {
        MessageRequest box;
        box.text = refusal;
        box.title = QStringLiteral("Upload Program");
        box.icon = MsgIcon::Warning;
        m_dialogs.messageBox(box);
        return;
    }
    UploadRun(m_view, m_ftp, m_dialogs, m_config, m_terminals, m_link, m_paths, m_summary, m_listed).run();
}

} // namespace tav
