#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>

#include <deque>
#include <functional>

namespace tav {

// What the queue needs to know of a request: a selection of a list that waits is replaced by a
// later one of the same list, so that only the last choice is checked.
enum class RoutineKind { Other, TerminalSelection, ProjectSelection };

struct RoutineRequest {
    std::function<void()> routine; // runs on the routines' thread
    RoutineKind kind = RoutineKind::Other;
    QString what = {}; // named in the window's sign that a request waits
    // Run on the routines' thread before a request that had to wait: false drops it (it says why).
    std::function<bool()> stillHolds = {};
    bool waited = false; // set by the queue: it was asked for while another routine ran
};

// The thread on which the window's routines run (the reachability check, the download with its
// restart, the upload, the backup, the restore, the start-up and the shutdown), one after another
// from a first-in, first-out queue, so that the window's own thread only paints and takes input
// and never waits for a terminal. The next routine is handed to the thread only once the last one
// has ended: the event passes inside a routine (its waits, its sockets) can never start another.
// Lives on the window's thread; its queue is touched only there.
class RoutineThread : public QObject {
    Q_OBJECT
public:
    RoutineThread();
    ~RoutineThread() override;
    RoutineThread(const RoutineThread&) = delete;
    RoutineThread& operator=(const RoutineThread&) = delete;

    // Queues the request; it starts at once when nothing runs.
    void post(RoutineRequest request);
    // Queues the routine and returns once every routine asked for so far (and in the meantime) has
    // ended. The calling thread goes on with its events meanwhile. On the routines' own thread the
    // routine runs at once, as a step of the routine that asks for it.
    void runAndWait(const std::function<void()>& routine);
    // The same for a request of the window's.
    void postAndWait(RoutineRequest request);
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }
    bool idle() const { return !m_running && m_queue.empty(); }
    // What waits for the running routine to end, in the order it will run.
    QStringList waiting() const;
    // Forgets what waits (the window closes): only the running routine goes on to its end.
    void dropWaiting();

signals:
    void waitingChanged();
    void becameIdle();

private:
    void executeNext();
    void ended();

    QThread m_thread;
    QObject* m_context; // lives on m_thread: each routine is handed to it
    std::deque<RoutineRequest> m_queue;
    bool m_running = false;
};

} // namespace tav
