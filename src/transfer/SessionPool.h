#pragma once

#include "net/FtpService.h"
#include "view/Config.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tav {

// Where and as whom the sessions beside the first log in: the first one's terminal and login.
struct SessionLogin {
    QString server; // as the first session connected to it
    quint16 port = 21;
    QString user;
    QString password;
};
// The selected terminal's login as the first session used it; none where no terminal is selected.
std::optional<SessionLogin> selectedSessionLogin(const TerminalTable& terminals, const Config& config);

class SessionPool;
// The sessions beside the first one to the selected terminal, as FtpConnections (or --connections)
// asks; none where one session is asked for or the first one is not open. Their report line goes
// to the view.
std::unique_ptr<SessionPool> openSessionPool(MainView& view, FtpService& ftp, const Config& config,
                                             const TerminalTable& terminals, InternetHandle connection);

// Whether the routine is to stop, letting the window's events run now and then while the routine's
// thread waits for the other sessions.
class EventPoll {
public:
    explicit EventPoll(MainView& view);
    bool operator()();

private:
    MainView& m_view;
    qint64 m_last = 0;
};

// What a session beside the first did with one piece of work; told on the routine's own thread.
struct SessionOutcome {
    qsizetype index = -1; // the piece's place in the caller's list
    bool done = false;
    bool unknown = false; // a DELE whose reply went with the connection: it may have been done
    bool stopped = false; // the routine was stopped in the piece: not done, and told as so
    std::uint32_t error = 0;
    QString reply;     // the terminal's last reply, for a failure
    QString errorText; // the service's lastErrorText, for a failure
    qint64 bytes = 0;  // what moved of a sent or fetched file that arrived
};

// One file of a send split over the sessions.
struct SessionSend {
    QString localPath;
    QString remoteName;
    TransferType type = TransferType::Binary;
    qint64 bytes = 0; // its size, for the split: the largest go first
};
// One file of a fetch split over the sessions.
struct SessionFetch {
    QString remoteName;
    QString localPath;
    TransferType type = TransferType::Binary;
    qint64 bytes = 0;   // as listed (-1: not known), for the split
    ReceiveCheck check; // runs on the session's own thread; must not call the view
};

// The FTP sessions that a transfer opens to one terminal beside its first connection. Each has a
// service of its own (FtpService::another) whose blocking calls run on a thread of their own; the
// outcomes come back through a queue that the routine's thread empties, so the view is only ever
// called from there. A session that fails in a piece of work (refused, cut, timed out) leaves:
// its pieces go to the other sessions, each once, whole.
class SessionPool {
public:
    // Logs in up to `wanted - 1` sessions beside `first` (already logged in), all at once. Where the
    // terminal refuses one, `report` gets "The terminal takes N FTP sessions at once: going on with
    // N", and the number holds for the terminal for the rest of the run.
    SessionPool(FtpService& first, const SessionLogin& login, int wanted,
                std::function<void(const QString&)> report);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // The sessions that can take work, the first one included.
    int sessions() const;
    // From a FirstPiece, whose session was lost: the piece goes to the other sessions instead,
    // where one of them is still at work (true); else it stays the first session's (false).
    bool giveBack(qsizetype index);
    // The first session was lost while the others go on: said once, as for any of them.
    void tellFirstLost();
    // Each session beside the first changes to `directory`, all at once; one that cannot leaves.
    void enterDirectory(const QString& directory);

    // The first session's part of a split: the piece at `index` (and the one it moves after it,
    // for its pipelining), on the routine's thread; it reports the piece itself. Returns whether
    // the first session can go on taking pieces.
    using FirstPiece = std::function<bool(qsizetype index, std::optional<qsizetype> following)>;
    using Told = std::function<void(const SessionOutcome&)>;
    // Polled on the routine's thread while it waits; true stops the work (the program is closing).
    using Stopping = std::function<bool()>;

    // Sends the files over every session, the largest first, each session taking the next once it
    // is free (so the bytes balance). Returns once every file has been sent or has failed.
    void send(const QList<SessionSend>& files, const FirstPiece& first, const Told& told,
              const Stopping& stopping);
    // Fetches the files over every session, as send does.
    void fetch(const QList<SessionFetch>& files, const FirstPiece& first, const Told& told,
               const Stopping& stopping);
    // DELE for every name, the names dealt out in runs; `first` takes a run of names (`count`
    // names from `index`) on the first session and tells each itself.
    using FirstRun = std::function<bool(qsizetype index, qsizetype count)>;
    void remove(const QStringList& names, const FirstRun& first, const Told& told, const Stopping& stopping);

private:
    struct Extra;
    enum class PieceEnd {
        Done,       // `outcome` tells it
        Failed,     // the session leaves; the piece goes back to the others
        FailedKept, // the session leaves; the piece has given back what is left of it itself
    };
    // One piece of work on a session beside the first.
    using Piece = std::function<PieceEnd(Extra& session, qsizetype index, std::optional<qsizetype> following,
                                         SessionOutcome& outcome)>;
    // `ahead`: each session takes the piece after the one it works on, for its pipelining.
    void run(const std::vector<qsizetype>& order, bool ahead, const Piece& piece, const FirstPiece& first,
             const Told& told, const Stopping& stopping);
    void work(Extra& session, bool ahead, const Piece& piece);
    std::optional<qsizetype> claim();
    // Tells what the sessions beside the first have done, on the routine's thread.
    void drain(const Told& told);
    void leave(Extra& session);

    FtpService& m_first;
    QString m_terminal; // host:port, for what the run remembers of it
    std::function<void(const QString&)> m_report;
    std::vector<std::unique_ptr<Extra>> m_extras;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<qsizetype> m_queue; // the pieces not yet taken, the first to go in front
    std::deque<SessionOutcome> m_outcomes;
    int m_working = 0;  // sessions beside the first that are still taking pieces
    int m_departed = 0; // sessions that left in this transfer, not yet told
    bool m_toldLeaving = false;
};

} // namespace tav
