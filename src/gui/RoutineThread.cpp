#include "gui/RoutineThread.h"

#include <QEventLoop>

namespace tav {

RoutineThread::RoutineThread()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("routines"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

RoutineThread::~RoutineThread()
{
    m_thread.quit();
    m_thread.wait();
    delete m_context; // its thread has ended: nothing can reach it any more
}

void RoutineThread::runAndWait(const std::function<void()>& routine)
{
    if (isCurrent()) {
        routine();
        return;
    }
    QEventLoop waiting;
    bool ended = false; // touched only on this thread
    QMetaObject::invokeMethod(
        m_context,
        [&routine, &waiting, &ended] {
            routine();
            // Told on the waiting thread, where the loop lives; this thread touches nothing after.
            QMetaObject::invokeMethod(
                &waiting,
                [&waiting, &ended] {
                    ended = true;
                    waiting.quit();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    while (!ended)
        waiting.exec();
}

} // namespace tav
