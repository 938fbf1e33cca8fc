#pragma once

#include <QThread>

#include <functional>

namespace tav {

// The thread on which the window's routines run (the reachability check, the download with its
// restart, the upload, the backup, the restore, the start-up and the shutdown), one after another,
// so that the window's own thread only paints and takes input and never waits for a terminal.
class RoutineThread {
public:
    RoutineThread();
    ~RoutineThread();
    RoutineThread(const RoutineThread&) = delete;
    RoutineThread& operator=(const RoutineThread&) = delete;

    // Runs the routine on the thread and returns once it has ended. The calling thread goes on
    // with its events meanwhile; a routine asked for in that time runs after this one.
    void runAndWait(const std::function<void()>& routine);
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

private:
    QThread m_thread;
    QObject* m_context; // lives on m_thread: the routines are queued to it
};

} // namespace tav
