/*
 * Runs routines one at a time on a worker thread, fed from a queue that the owner's thread keeps.
 * post() queues a request or starts it through executeNext(), which hands it to the worker; when
 * it finishes, ended() comes back as a queued call and starts the next. Requests therefore wait in
 * m_queue only behind a running routine, and becameIdle tells postAndWait() that none is left.
 */
#include "gui/RoutineThread.h"

#include <QEventLoop>

#include <algorithm>

namespace tav {

RoutineThread::RoutineThread()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("routines"));
    // Works only because the context object was made without a parent: Qt does not move a child to
    // another thread.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

RoutineThread::~RoutineThread()
{
    m_queue.clear();
    m_thread.quit();
    m_thread.wait();
    delete m_context; // its thread has ended: nothing can reach it any more
}

void RoutineThread::post(RoutineRequest request)
{
    if (request.kind != RoutineKind::Other) {
        const auto same =
            std::find_if(m_queue.begin(), m_queue.end(),
                         [&request](const RoutineRequest& queued) { return queued.kind == request.kind; });
        // The newer selection takes over the older one's place: with an upload and then terminal A
        // waiting, posting terminal B leaves the upload and then B.
        if (same != m_queue.end()) {
            request.waited = true;
            *same = std::move(request);
            emit waitingChanged();
            return;
        }
    }
    request.waited = m_running;
    m_queue.push_back(std::move(request));
    if (m_running)
        emit waitingChanged();
    else
        executeNext();
}

void RoutineThread::runAndWait(const std::function<void()>& routine)
{
    // Waiting here would block for good, since the running routine would wait for its own end.
    if (isCurrent()) {
        routine();
        return;
    }
    postAndWait(RoutineRequest{routine});
}

void RoutineThread::postAndWait(RoutineRequest request)
{
    post(std::move(request));
    QEventLoop waiting;
    // Connecting after post() misses no signal, because ended() arrives through this thread's
    // event loop. The loop tests idle() again, as a slot on becameIdle may have posted more.
    const QMetaObject::Connection quit =
        connect(this, &RoutineThread::becameIdle, &waiting, &QEventLoop::quit);
    while (!idle())
        waiting.exec();
    disconnect(quit);
}

QStringList RoutineThread::waiting() const
{
    QStringList names;
    for (const RoutineRequest& request : m_queue)
        names << request.what;
    return names;
}

void RoutineThread::dropWaiting()
{
    if (m_queue.empty())
        return;
    m_queue.clear();
    emit waitingChanged();
}

void RoutineThread::executeNext()
{
    if (m_running)
        return;
    if (m_queue.empty()) {
        emit becameIdle();
        return;
    }
    RoutineRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    // Set before the signal, so that a slot which posts is queued instead of starting a second
    // routine.
    m_running = true;
    emit waitingChanged();
    QMetaObject::invokeMethod(
        m_context,
        [this, request = std::move(request)] {
            // Only a request that waited behind another routine may have lost its state.
            if (!request.waited || !request.stillHolds || request.stillHolds())
                request.routine();
            // Told on the window's thread, which hands over the next one.
            QMetaObject::invokeMethod(
                this, [this] { ended(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RoutineThread::ended()
{
    // Must be cleared first, or executeNext() would return at once and the queue would stall.
    m_running = false;
    executeNext();
}

} // namespace tav
