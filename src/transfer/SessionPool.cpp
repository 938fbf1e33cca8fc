/*
 * Spreads the files of a transfer, or the names of a deletion, over several FTP sessions to one
 * terminal. The pool logs in extra sessions beside the caller's first one. For each job it fills a
 * queue of piece numbers; a thread for each usable extra session takes pieces from it, while the
 * calling thread works the first session through a callback. Outcomes and departures are collected
 * under a mutex and told on the calling thread. A session that fails is closed, and its unfinished
 * work goes back to the queue. A stop raises a flag that ends the extra sessions' calls.
 */
#include "transfer/SessionPool.h"

#include "net/TerminalAddress.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <thread>

namespace tav {

namespace {

// What a run has found out of each terminal (host:port): how many sessions it takes at once.
std::mutex g_takenMutex;
std::map<QString, int> g_taken;

std::optional<int> takenBefore(const QString& terminal)
{
    const std::lock_guard lock(g_takenMutex);
    const auto found = g_taken.find(terminal);
    return found == g_taken.end() ? std::nullopt : std::optional<int>(found->second);
}

// The constructor caps its limit by the stored number and stores a new one only when fewer
// sessions were granted, so from one pool to the next the number can fall but does not rise while
// the program runs.
void rememberTaken(const QString& terminal, int sessions)
{
    const std::lock_guard lock(g_takenMutex);
    g_taken[terminal] = sessions;
}

// DELEs go in runs of this many names at most, so that a session keeps a few on the way (they
// are pipelined) while the others take the rest.
constexpr qsizetype kDeleteRun = 16;

// The places of `files`, the largest first: the last files to go are small, so no session ends
// long after the others.
template <typename Files> std::vector<qsizetype> largestFirst(const Files& files)
{
    std::vector<qsizetype> order(std::size_t(files.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Files of equal size keep the order of the list: sizes 10, 300, 10 give the places 1, 0, 2.
    // The files themselves are not moved, so a place stays valid as an index into them.
    std::stable_sort(order.begin(), order.end(),
                     [&files](qsizetype a, qsizetype b) { return files[a].bytes > files[b].bytes; });
    return order;
}

} // namespace

std::optional<SessionLogin> selectedSessionLogin(const TerminalTable& terminals, const Config& config)
{
    const int index = terminals.list.selected;
    if (index < 0 || index >= kTerminalCapacity)
        return std::nullopt;
    // Where the first connection went: a HOST:PORT entry on its port, a host name by its IPv4 address.
    const TerminalAddress terminal = storedTerminalAddress(terminals.selectedEntry());
    // An address in dotted form needs no lookup. When the lookup of a name fails, the name itself
    // is passed on below.
    const ResolvedHost resolved =
        isDottedIpv4(terminal.host) ? ResolvedHost{terminal.host, {}} : resolveHost(terminal.host);
    const TerminalLogin& login = terminals.logins[index];
    return SessionLogin{resolved.error.isEmpty() ? resolved.address : terminal.host,
                        terminal.ftpPort.value_or(config.ftpPort), login.user, login.password};
}

// Null means that the caller goes on with its one connection. The pool keeps a reference to `view`
// for its reports, so the view must outlive it.
std::unique_ptr<SessionPool> openSessionPool(MainView& view, FtpService& ftp, const Config& config,
                                             const TerminalTable& terminals, InternetHandle connection)
{
    if (config.ftpConnections <= 1 || connection == kNoHandle || ftp.connectionLost(connection))
        return nullptr;
    const std::optional<SessionLogin> login = selectedSessionLogin(terminals, config);
    if (!login)
        return nullptr;
    return std::make_unique<SessionPool>(ftp, *login, config.ftpConnections,
                                         [&view](const QString& line) { view.addReport(line); });
}

EventPoll::EventPoll(MainView& view)
    : m_view(view)
{
}

// May be called in a tight loop: the events run once 50 ms have passed since the last pass, while
// the closing state is read at each call. With a last pass at 1000, a call at 1049 skips the
// events and one at 1050 runs them.
bool EventPoll::operator()()
{
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now - m_last >= 50) {
        m_view.letEventsRun();
        m_last = now;
    }
    return m_view.closing();
}

// One extra session with a service of its own, driven by one thread at a time. `usable` is changed
// by that thread when the session leaves, under the mutex, because sessions() may be counting at
// that moment.
struct SessionPool::Extra {
    std::unique_ptr<FtpService> ftp;
    InternetHandle session = kNoHandle;
    InternetHandle connection = kNoHandle;
    bool usable = false;
};

SessionPool::SessionPool(FtpService& first, const SessionLogin& login, int wanted,
                         std::function<void(const QString&)> report)
    : m_first(first)
    , m_terminal(login.server + u':' + QString::number(login.port))
    , m_report(std::move(report))
{
    // The limit counts the first session too, so a limit of 4 makes three extra ones below.
    int limit = std::clamp(wanted, 1, kMaxFtpConnections);
    if (const std::optional<int> taken = takenBefore(m_terminal))
        limit = std::min(limit, *taken);
    if (limit <= 1)
        return;
    for (int n = 1; n < limit; ++n) {
        std::unique_ptr<FtpService> twin = first.another();
        if (!twin)
            return; // a service without twins: one session, as before
        auto extra = std::make_unique<Extra>();
        extra->ftp = std::move(twin);
        // The only handler: a stop of the routine ends the session's call at once.
        extra->ftp->setActivityHandler([this](const FtpActivity&) { return !m_stop.load(); });
        m_extras.push_back(std::move(extra));
    }
    // All at once, after the first: each login waits for its own replies only.
    {
        // The jthreads join at the end of this block. That keeps the captured `login` valid for
        // them and settles each `usable` before the sessions are counted.
        std::vector<std::jthread> logins;
        for (const std::unique_ptr<Extra>& extra : m_extras)
            logins.emplace_back([session = extra.get(), &login] {
                session->session = session->ftp->createSession(QStringLiteral("MyFTPControl"));
                if (session->session == kNoHandle)
                    return;
                session->connection = session->ftp->connectTo(session->session, login.server, login.port,
                                                              login.user, login.password);
                session->usable = session->connection != kNoHandle;
            });
    }
    // With a limit of 4 and one refused login, 3 are granted; the next pool for this terminal then
    // tries two extra logins instead of three.
    const int granted = sessions();
    if (granted < limit) {
        rememberTaken(m_terminal, granted);
        m_report(QStringLiteral("The terminal takes %1 FTP sessions at once: going on with %1").arg(granted));
    }
}

// The threads join when the body ends, before the members they use are destroyed. A session that
// left earlier has no connection handle any more, so just its session handle is closed here.
SessionPool::~SessionPool()
{
    // All at once: each QUIT waits for its own reply only.
    std::vector<std::jthread> closing;
    for (const std::unique_ptr<Extra>& extra : m_extras)
        closing.emplace_back([session = extra.get()] {
            if (session->connection != kNoHandle)
                session->ftp->closeHandle(session->connection);
            if (session->session != kNoHandle)
                session->ftp->closeHandle(session->session);
        });
}

// Counts the first session as one, whatever its state. It takes the mutex itself, so callers
// release their own lock before they call it.
int SessionPool::sessions() const
{
    const std::lock_guard lock(m_mutex);
    return 1 + int(std::count_if(m_extras.begin(), m_extras.end(),
                                 [](const std::unique_ptr<Extra>& extra) { return extra->usable; }));
}

// Moves the extra sessions only; the first one's directory is the caller's affair. A session that
// can't change is closed rather than left to work in the wrong directory. The inner block joins
// the threads, so the departures are complete when they are read.
void SessionPool::enterDirectory(const QString& directory)
{
    {
        std::vector<std::jthread> changes;
        for (const std::unique_ptr<Extra>& extra : m_extras)
            if (extra->usable)
                changes.emplace_back([this, session = extra.get(), &directory] {
                    if (!session->ftp->setCurrentDirectory(session->connection, directory))
                        leave(*session);
                });
    }
    int departed = 0;
    {
        const std::lock_guard lock(m_mutex);
        departed = std::exchange(m_departed, 0);
    }
    // Told now: the work that follows may be short.
    if (departed > 0 && !m_toldLeaving) {
        m_toldLeaving = true;
        m_report(QStringLiteral("An FTP session to the terminal failed: going on with %1").arg(sessions()));
    }
}

// False when no extra session is working: the piece then stays with the caller. A session that has
// just found the queue empty may still be counted in m_working; a piece put back at that moment is
// found by run(), which gives it to the first session.
bool SessionPool::giveBack(qsizetype index)
{
    const std::lock_guard lock(m_mutex);
    if (m_working == 0)
        return false;
    m_queue.push_front(index);
    return true;
}

void SessionPool::tellFirstLost()
{
    if (std::exchange(m_toldLeaving, true))
        return;
    // sessions() still counts the first session, hence the minus one: with three usable extra ones
    // it gives 4 and the report says 3. The flag is shared with the other departures, so a pool
    // reports a lost session once.
    m_report(QStringLiteral("An FTP session to the terminal failed: going on with %1").arg(sessions() - 1));
}

std::optional<qsizetype> SessionPool::claim()
{
    const std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    const qsizetype next = m_queue.front();
    m_queue.pop_front();
    return next;
}

// The handle is closed before the mutex is taken, so a slow QUIT doesn't hold up the other
// sessions. The departure is only counted here; the calling thread reports it.
void SessionPool::leave(Extra& session)
{
    // Closed here, on its own thread: its service is no one else's.
    if (session.connection != kNoHandle)
        session.ftp->closeHandle(session.connection);
    session.connection = kNoHandle;
    const std::lock_guard lock(m_mutex);
    session.usable = false;
    ++m_departed;
}

// Runs on the thread that called run(), so reports and `told` never come from a session's thread.
// The outcomes are swapped out first and told without the lock, which leaves the sessions free to
// go on and lets `told` call methods that take the mutex.
void SessionPool::drain(const Told& told)
{
    std::deque<SessionOutcome> outcomes;
    int departed = 0;
    {
        const std::lock_guard lock(m_mutex);
        outcomes.swap(m_outcomes);
        departed = std::exchange(m_departed, 0);
    }
    if (departed > 0 && !m_toldLeaving && !m_stop.load()) {
        m_toldLeaving = true;
        m_report(QStringLiteral("An FTP session to the terminal failed: going on with %1").arg(sessions()));
    }
    for (const SessionOutcome& outcome : outcomes)
        told(outcome);
}

// Works one job to its end and returns when each thread has been joined, which is why the
// callbacks may be held by reference. With `ahead`, a session claims its next piece while it works
// on the current one, so that the service can prepare it.
void SessionPool::run(const std::vector<qsizetype>& order, bool ahead, const Piece& piece,
                      const FirstPiece& first, const Told& told, const Stopping& stopping)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.assign(order.begin(), order.end());
        m_outcomes.clear();
        // Counted before the threads start: counted by the threads themselves, it could still be 0
        // at the first test below, and the loop would take the job for abandoned.
        m_working = int(std::count_if(m_extras.begin(), m_extras.end(),
                                      [](const std::unique_ptr<Extra>& extra) { return extra->usable; }));
    }
    std::vector<std::jthread> threads;
    for (const std::unique_ptr<Extra>& extra : m_extras)
        if (extra->usable)
            threads.emplace_back(
                [this, session = extra.get(), ahead, &piece] { work(*session, ahead, piece); });

    std::optional<qsizetype> current;
    bool firstGoesOn = true;
    while (true) {
        drain(told);
        if (stopping()) {
            // The activity handlers of the extra sessions read this flag and break off their
            // running calls, so the join below need not wait for whole files.
            m_stop = true;
            break;
        }
        if (firstGoesOn) {
            if (!current)
                current = claim();
            if (current) {
                // The following piece leaves the queue now, so no other session can take what this
                // one has announced.
                const std::optional<qsizetype> following = ahead ? claim() : std::nullopt;
                firstGoesOn = first(*current, following);
                current = following;
                if (!firstGoesOn && current) {
                    const std::lock_guard lock(m_mutex);
                    if (m_working > 0) {
                        // Another session sends it whole; the first one's connection has gone.
                        m_queue.push_front(*current);
                        // Now that the piece is queued, the first session must not keep it as
                        // well, or it would be sent twice.
                        current.reset();
                    }
                }
                if (!firstGoesOn && current) {
                    first(*current, std::nullopt); // as with one session: it fails, told as such
                    current.reset();
                }
                continue;
            }
        }
        std::unique_lock lock(m_mutex);
        // The order in work() makes this test reliable: a session puts back its piece and its
        // outcome before it lowers m_working. At 0 nothing is in hand any more, and an empty queue
        // means the end.
        if (m_working == 0 && m_outcomes.empty() && m_departed == 0) {
            // Outcomes or departures not yet told keep the loop going for another drain().
            if (m_queue.empty())
                break;
            // No other session is left: what is left fails on the first one as with one session.
            firstGoesOn = true;
            // The first session fails again and clears the flag, so the loop comes back here until
            // the queue is empty and each piece has been passed to `first`.
            continue;
        }
        // The 50 ms bound lets stopping() be asked even when no session has news. The last
        // condition wakes the first session for a piece that a failed session has put back.
        m_changed.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return !m_outcomes.empty() || m_departed > 0 || m_working == 0 ||
                   (firstGoesOn && !m_queue.empty());
        });
    }
    threads.clear(); // joins: a stop ends their calls at once
    // Still with m_stop set, so that sessions which ended because of the stop are not reported as
    // failed.
    drain(told);
    // Lowered only after the join, as the threads read it; the next run needs it false from its
    // start.
    m_stop = false;
    const std::lock_guard lock(m_mutex);
    m_queue.clear();
}

// The loop of one extra session, on its own thread. A piece ends as Done, as Failed (it goes back
// whole) or as FailedKept (the piece function has already put back what is left).
void SessionPool::work(Extra& session, bool ahead, const Piece& piece)
{
    std::optional<qsizetype> current = claim();
    while (current && !m_stop.load()) {
        const std::optional<qsizetype> following = ahead ? claim() : std::nullopt;
        SessionOutcome outcome;
        outcome.index = *current;
        const PieceEnd end = piece(session, *current, following, outcome);
        // A call that fails after a stop was cut off by it: the piece is told as stopped, is not
        // queued again, and the session stays open for the next job.
        if (end != PieceEnd::Done && m_stop.load()) {
            outcome.stopped = true;
            const std::lock_guard lock(m_mutex);
            if (outcome.index >= 0)
                m_outcomes.push_back(outcome);
            break;
        }
        if (end != PieceEnd::Done) {
            // This session is gone for this run: what it held goes to the others, whole.
            {
                const std::lock_guard lock(m_mutex);
                // The following piece goes in first and the current one before it, so they keep
                // their order: with 4 in hand and 7 to follow, the queue begins 4, 7.
                if (following)
                    m_queue.push_front(*following);
                if (end == PieceEnd::Failed)
                    m_queue.push_front(*current);
            }
            leave(session);
            break;
        }
        {
            const std::lock_guard lock(m_mutex);
            // A negative index marks a piece that has put its outcomes into the list itself, as
            // remove() does name by name.
            if (outcome.index >= 0)
                m_outcomes.push_back(outcome);
        }
        m_changed.notify_all();
        // With `ahead` the next piece is already claimed; claiming again here would lose it.
        current = ahead ? following : claim();
    }
    {
        const std::lock_guard lock(m_mutex);
        // Comes last, after work was put back and outcomes were stored, because run() takes 0 as
        // proof that no thread holds anything.
        --m_working;
    }
    m_changed.notify_all();
}

// The extra sessions are told for the length of the job that files follow one another, and told
// otherwise afterwards if they are still connected. The first session gets no such call here: its
// handling lies in `first`.
void SessionPool::send(const QList<SessionSend>& files, const FirstPiece& first, const Told& told,
                       const Stopping& stopping)
{
    const std::vector<qsizetype> order = largestFirst(files);
    for (const std::unique_ptr<Extra>& extra : m_extras)
        if (extra->usable)
            extra->ftp->setFilesFollow(true);
    const Piece piece = [&files](Extra& session, qsizetype index, std::optional<qsizetype> following,
                                 SessionOutcome& outcome) {
        const SessionSend& file = files[index];
        std::optional<FollowingFile> next;
        if (following)
            next = FollowingFile{files[*following].remoteName, files[*following].localPath,
                                 files[*following].type};
        // Set for each file, also with no value, so that the last file doesn't keep the
        // announcement of an earlier one.
        session.ftp->setFollowingFile(next);
        if (!session.ftp->sendFile(session.connection, file.localPath, file.remoteName, file.type))
            return PieceEnd::Failed;
        outcome.done = true;
        outcome.bytes = file.bytes;
        return PieceEnd::Done;
    };
    run(order, true, piece, first, told, stopping);
    for (const std::unique_ptr<Extra>& extra : m_extras)
        if (extra->connection != kNoHandle)
            extra->ftp->setFilesFollow(false);
}

// Works like send(), with the file's own check passed on where it has one. A fetch that fails is
// queued again whole for another session.
void SessionPool::fetch(const QList<SessionFetch>& files, const FirstPiece& first, const Told& told,
                        const Stopping& stopping)
{
    const std::vector<qsizetype> order = largestFirst(files);
    const Piece piece = [&files](Extra& session, qsizetype index, std::optional<qsizetype> following,
                                 SessionOutcome& outcome) {
        const SessionFetch& file = files[index];
        std::optional<FollowingFile> next;
        if (following)
            next = FollowingFile{files[*following].remoteName, QString(), files[*following].type};
        session.ftp->setFollowingFile(next);
        const bool fetched = file.check ? session.ftp->fetchFile(session.connection, file.remoteName,
                                                                 file.localPath, file.type, file.check)
                                        : session.ftp->fetchFile(session.connection, file.remoteName,
                                                                 file.localPath, file.type);
        if (!fetched)
            return PieceEnd::Failed;
        outcome.done = true;
        outcome.bytes = file.bytes;
        return PieceEnd::Done;
    };
    run(order, true, piece, first, told, stopping);
}

// Deletes in runs of names instead of single pieces. The run length aims at about two runs a
// session: 100 names over 4 sessions give 100 / 8 = 12, so eight runs of 12 and one of 4. With 5
// names the division gives 0, which is raised to 1; 400 names give 50, which is cut to 16.
void SessionPool::remove(const QStringList& names, const FirstRun& first, const Told& told,
                         const Stopping& stopping)
{
    // Each piece is a run of names (its first and its count); a run that a failing session leaves
    // half told goes back as a run of its own of the names not told.
    const qsizetype runLength =
        std::clamp<qsizetype>(names.size() / (2 * qsizetype(sessions())), 1, kDeleteRun);
    // Runs are appended and never removed or moved, so a piece number in the queue stays valid
    // when a failed session adds the rest of its run.
    std::deque<std::pair<qsizetype, qsizetype>> runs;
    std::vector<qsizetype> order;
    for (qsizetype start = 0; start < names.size(); start += runLength) {
        order.push_back(qsizetype(runs.size()));
        runs.emplace_back(start, std::min(runLength, names.size() - start));
    }
    const auto runOf = [&](qsizetype piece) {
        // Another thread may be appending to `runs`, so the pair is copied out under the lock.
        const std::lock_guard lock(m_mutex);
        return runs[std::size_t(piece)];
    };
    const Piece piece = [&](Extra& session, qsizetype index, std::optional<qsizetype>,
                            SessionOutcome& outcome) {
        outcome.index = -1; // each name is told on its own
        const auto [start, count] = runOf(index);
        std::vector<SessionOutcome> outcomes;
        bool lost = false;
        session.ftp->deleteFiles(session.connection, names.mid(start, count), [&](qsizetype i, bool deleted) {
            SessionOutcome name;
            // `i` counts within the run, while outcomes speak of places in `names`.
            name.index = start + i;
            name.done = deleted;
            if (!deleted) {
                // These four are the service's values for its last call, so they are read before
                // the next name is handled.
                name.unknown = session.ftp->lastDeleteUnknown();
                name.error = session.ftp->lastError();
                name.reply = session.ftp->lastResponse();
                name.errorText = session.ftp->lastErrorText();
                lost = lost || session.ftp->connectionLost(session.connection);
            }
            // A name that failed with the connection goes again on another session, unless its DELE
            // may have been done.
            if (!lost || name.unknown)
                outcomes.push_back(name);
            // False ends the run early, after a lost connection or a stop; the names not reached
            // have no outcome.
            return !lost && !m_stop.load();
        });
        // Finds the first name not told. With a run of 12 from 24 and the connection lost at 29,
        // 24 to 28 are told and the new run is 29 with 7 names. If the DELE of 29 may have been
        // done, 29 is told as unknown and the new run is 30 with 6.
        qsizetype toldUpTo = start;
        for (const SessionOutcome& each : outcomes)
            toldUpTo = std::max(toldUpTo, each.index + 1);
        {
            const std::lock_guard lock(m_mutex);
            m_outcomes.insert(m_outcomes.end(), outcomes.begin(), outcomes.end());
            // After a stop the rest is not queued, since no session would take it.
            if (toldUpTo < start + count && !m_stop.load()) {
                m_queue.push_front(qsizetype(runs.size()));
                runs.emplace_back(toldUpTo, start + count - toldUpTo);
            }
        }
        m_changed.notify_all();
        if (m_stop.load())
            return PieceEnd::FailedKept;
        // FailedKept rather than Failed, because the rest is already queued as its own run: Failed
        // would queue the whole run again, with the names already told. A lost connection counts
        // even when each name was told, so that the session leaves.
        return lost || toldUpTo < start + count ? PieceEnd::FailedKept : PieceEnd::Done;
    };
    const FirstPiece firstRun = [&](qsizetype index, std::optional<qsizetype>) {
        const auto [start, count] = runOf(index);
        return first(start, count);
    };
    // Without `ahead`: a run is claimed only when the one before it is finished, as the names
    // within a run are already pipelined.
    run(order, false, piece, firstRun, told, stopping);
}

} // namespace tav
