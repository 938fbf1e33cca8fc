// The parts of a download that go over several FTP sessions at once: the cleaning's DELEs and the
// sends of the project's files and its INI files. The check and the restart stay on the first session.
#include "transfer/Download.h"

#include "link/FtpLink.h"
#include "net/ErrorCodes.h"
#include "transfer/PasswordMask.h"
#include "transfer/SessionPool.h"
#include "transfer/Verify.h"
#include "view/ProgressLine.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <vector>

namespace tav {

namespace {
// The terminal's reply is read into a buffer of this many characters, its closing NUL included.
constexpr qsizetype kResponseBufferLength = 2048;

} // namespace

void Download::openSessions()
{
    m_sessions.reset();
    m_sessions = openSessionPool(m_view, m_ftp, m_config, m_terminals, m_link.connection());
}

qsizetype Download::cleanSplit(const QStringList& remoteNames, const DeleteOutcome& tell)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    TransferCounts& counts = m_summary.counts;
    const InternetHandle connection = m_link.connection();
    qsizetype told = 0;
    bool stop = false;
    const SessionPool::FirstRun first = [&](qsizetype start, qsizetype count) {
        if (stop)
            return true;
        told += ftp.deleteFiles(connection, remoteNames.mid(start, count), [&](qsizetype i, bool deleted) {
            const bool goOn = tell(start + i, deleted);
            stop = stop || !goOn;
            return goOn;
        });
        return !ftp.connectionLost(connection);
    };
    const SessionPool::Told other = [&](const SessionOutcome& outcome) {
        if (outcome.stopped)
            return;
        ++told;
        if (outcome.done) {
            ++counts.deleted;
        } else if (outcome.unknown) {
            ++counts.deleteUnknown;
        } else {
            ++counts.notDeleted;
            if (outcome.error == err::ExtendedError)
                reportFailure(view, m_summary,
                              PasswordMask::masked(selectedTerminalPassword(m_terminals), outcome.reply)
                                  .left(kResponseBufferLength - 1));
        }
        progressStep(view, caption::Cleaning);
    };
    EventPoll poll(view);
    m_sessions->remove(remoteNames, first, other, [&] { return stop || poll(); });
    return told;
}

bool Download::sendSplit(const SendPlan& plan, bool settingsFiles, QList<SentFile>& sent, bool inSettings)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    TransferCounts& counts = m_summary.counts;
    QList<SessionSend> planned;
    // Measured before the files leave: what the terminal then holds is compared with this.
    std::vector<std::optional<SentFile>> described;
    for (const SendItem& item : plan) {
        if (item.settingsFile != settingsFiles)
            continue;
        const TransferType type =
            settingsFiles && !item.exactBytes ? TransferType::Ascii : TransferType::Binary;
        planned << SessionSend{item.localPath, item.remoteName, type, QFileInfo(item.localPath).size()};
        described.push_back(m_config.verifyTransfers ? describeSent(item.localPath, item.remoteName, type)
                                                     : std::nullopt);
    }
    if (planned.isEmpty())
        return true;
    // The INI files go where the first session stands: the others follow it there.
    if (settingsFiles && inSettings)
        m_sessions->enterDirectory(QStringLiteral("/fr0/ETC"));
    // Read by the other sessions' threads while they run: never changed (nor detached) meanwhile.
    const QList<SessionSend> files = std::move(planned);
    m_nextInDoubt = false;
    const FilesFollowing oneAfterTheOther(ftp);
    const qint64 microsecondsBefore = counts.microseconds;
    QElapsedTimer clock;
    clock.start();
    const SessionPool::FirstPiece first = [&](qsizetype index, std::optional<qsizetype> following) {
        std::optional<FollowingFile> next;
        if (following)
            next = FollowingFile{files[*following].remoteName, files[*following].localPath,
                                 files[*following].type};
        const InternetHandle connection = m_link.connection();
        // The first session lost: its files go to the others, whole, where they are at work.
        if (ftp.connectionLost(connection) && m_sessions->giveBack(index)) {
            ftp.setFollowingFile(std::nullopt);
            m_sessions->tellFirstLost();
            return false;
        }
        ftp.setFollowingFile(next);
        view.repaintWindow();
        const SessionSend& file = files[index];
        const qsizetype doubtsBefore = m_inDoubt.size();
        const bool arrived = !view.closing() && send(file.localPath, file.remoteName, file.type, inSettings);
        if (arrived && described[std::size_t(index)])
            sent << *described[std::size_t(index)];
        if (!arrived && m_inDoubt.size() > doubtsBefore && m_sessions->giveBack(index)) {
            // Lost in this file: another session sends it again, whole, in place of a listing
            // telling whether this one arrived; its commands ahead went with the connection.
            const InDoubt doubt = m_inDoubt.takeLast();
            m_notSent.removeOne(doubt.entry);
            m_summary.errors.removeOne(doubt.line);
            m_nextInDoubt = false;
            m_sessions->tellFirstLost();
        }
        return !ftp.connectionLost(connection);
    };
    // A file of another session arrives as the first session's do: its bytes, its line, its dot.
    const SessionPool::Told other = [&](const SessionOutcome& outcome) {
        const SessionSend& file = files[outcome.index];
        if (!outcome.done) {
            ++counts.notTransferred; // stopped in it: the routine's end tells it
            return;
        }
        FtpActivity activity;
        activity.file = file.remoteName;
        activity.sending = true;
        activity.done = outcome.bytes;
        activity.total = outcome.bytes;
        activity.finished = true;
        view.showFileActivity(activity);
        ++counts.transferred;
        counts.bytes += outcome.bytes;
        view.addReport(file.remoteName);
        progressStep(view, sendingCaption());
        if (described[std::size_t(outcome.index)])
            sent << *described[std::size_t(outcome.index)];
    };
    EventPoll poll(view);
    m_sessions->send(files, first, other, poll);
    // The time the sends took, not the sum of the sessions' times.
    counts.microseconds = microsecondsBefore + clock.nsecsElapsed() / 1000;
    if (view.closing()) {
        m_summary.halfDone = QStringLiteral("the terminal holds %1 of the project's %2 files (%3 not or "
                                            "partly sent) and was not restarted")
                                 .arg(counts.transferred)
                                 .arg(plan.size())
                                 .arg(plan.size() - counts.transferred);
        return false;
    }
    return true;
}

} // namespace tav
