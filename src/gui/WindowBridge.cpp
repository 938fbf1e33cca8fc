/*
 * Carries the calls of the routines' thread to the window's view and dialogs. Changes are posted
 * and return at once, while questions and dialogs block until the window's thread has answered.
 * Both use the same ordered queue within a bridge, so an answer reflects the changes posted before
 * it. Progress text is the exception, being read from a local copy, and repaints are numbered so
 * that awaitRepaint() can wait for the latest one.
 */
#include "gui/WindowBridge.h"

#include <QCoreApplication>

namespace tav {

// --- report and progress line ---

void ViewBridge::addReport(const QString& text)
{
    // The text is captured by value because the caller may have returned before the window runs
    // the call.
    m_calls.post([this, text] { m_view.addReport(text); });
}

void ViewBridge::clearReport()
{
    m_calls.post([this] { m_view.clearReport(); });
}

QString ViewBridge::reportText() const
{
    return m_calls.ask([this] { return m_view.reportText(); });
}

QString ViewBridge::progressText() const
{
    // Off the window's thread this gives the last text set through the bridge, without a blocking
    // round trip; it is empty until one is set.
    if (m_calls.onWindowThread())
        return m_view.progressText();
    return m_progress;
}

void ViewBridge::setProgressText(const QString& text)
{
    // Stored before posting, so a read right afterwards gives the new text even while the window
    // still shows the old one.
    m_progress = text;
    m_calls.post([this, text] { m_view.setProgressText(text); });
}

void ViewBridge::repaintProgress()
{
    m_calls.post([this] { m_view.repaintProgress(); });
}

void ViewBridge::repaintWindow()
{
    if (m_calls.onWindowThread()) {
        m_view.repaintWindow();
        return;
    }
    // Each request carries its own number: the third one asked takes 3, and m_repaintsDone becomes
    // 3 once that paint has returned.
    const quint64 asked = ++m_repaintsAsked;
    m_calls.post([this, asked] {
        m_view.repaintWindow();
        {
            // The count changes under the mutex so that a waiter cannot test it, miss the change
            // and then sleep through the notification. The lock is released before notifying, so
            // the woken thread can take it at once.
            const std::lock_guard lock(m_repaintMutex);
            m_repaintsDone = asked;
        }
        m_repainted.notify_all();
    });
}

void ViewBridge::awaitRepaint()
{
    // Waiting here would block the very thread that has to paint; on it, repaintWindow() has
    // already called the view directly.
    if (m_calls.onWindowThread())
        return;
    std::unique_lock lock(m_repaintMutex);
    // With 2 asked and 1 done this sleeps until the second paint is counted; with none asked, 0 >=
    // 0 lets it return at once.
    m_repainted.wait(lock, [this] { return m_repaintsDone >= m_repaintsAsked; });
}

bool ViewBridge::letEventsRun()
{
    if (m_calls.onWindowThread())
        return m_view.letEventsRun();
    // processEvents() serves the calling thread's events, so the window's are left to its own
    // loop. The result turns false once the window is closing.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !closing();
}

bool ViewBridge::letEventsRunInCall()
{
    // The two event calls differ only on the window's thread, where the view tells them apart.
    if (m_calls.onWindowThread())
        return m_view.letEventsRunInCall();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !closing();
}

void ViewBridge::showFileActivity(const FtpActivity& activity)
{
    m_calls.post([this, activity] { m_view.showFileActivity(activity); });
}

void ViewBridge::setHourglass(bool busy)
{
    m_calls.post([this, busy] { m_view.setHourglass(busy); });
}

// --- controls ---

void ViewBridge::setControlEnabled(Control control, bool enabled)
{
    m_calls.post([this, control, enabled] { m_view.setControlEnabled(control, enabled); });
}

bool ViewBridge::controlEnabled(Control control) const
{
    return m_calls.ask([this, control] { return m_view.controlEnabled(control); });
}

void ViewBridge::setControlVisible(Control control, bool visible)
{
    m_calls.post([this, control, visible] { m_view.setControlVisible(control, visible); });
}

bool ViewBridge::controlVisible(Control control) const
{
    // A caller may set a control and read it back at once, as Reachability::checkTerminal does
    // with ReachableSign: the queued change is applied before the question is put.
    return m_calls.ask([this, control] { return m_view.controlVisible(control); });
}

// --- List_Hmi ---

void ViewBridge::setTerminalAt(int index, const QString& text)
{
    m_calls.post([this, index, text] { m_view.setTerminalAt(index, text); });
}

void ViewBridge::insertTerminal(int index, const QString& text)
{
    // Indexes count on the queue's order: removeTerminal(2) followed by insertTerminal(2, text)
    // reaches the view in that sequence, so each index meets the list its caller expected.
    m_calls.post([this, index, text] { m_view.insertTerminal(index, text); });
}

void ViewBridge::removeTerminal(int index)
{
    m_calls.post([this, index] { m_view.removeTerminal(index); });
}

void ViewBridge::setTerminalIndex(int index)
{
    m_calls.post([this, index] { m_view.setTerminalIndex(index); });
}

// --- List_ProgHMI ---

void ViewBridge::setProjectAt(int index, const QString& text)
{
    m_calls.post([this, index, text] { m_view.setProjectAt(index, text); });
}

void ViewBridge::insertProject(int index, const QString& text)
{
    m_calls.post([this, index, text] { m_view.insertProject(index, text); });
}

void ViewBridge::removeProject(int index)
{
    m_calls.post([this, index] { m_view.removeProject(index); });
}

void ViewBridge::setProjectIndex(int index)
{
    m_calls.post([this, index] { m_view.setProjectIndex(index); });
}

QString ViewBridge::projectText() const
{
    return m_calls.ask([this] { return m_view.projectText(); });
}

void ViewBridge::setProjectText(const QString& text)
{
    m_calls.post([this, text] { m_view.setProjectText(text); });
}

// --- dialogs ---

MsgAnswer DialogsBridge::messageBox(const MessageRequest& request)
{
    // Capturing the request by reference is enough here, unlike in the posted calls, because ask()
    // returns only after the dialog call has ended.
    return m_calls.ask([this, &request] { return m_dialogs.messageBox(request); });
}

QString DialogsBridge::inputBox(const InputRequest& request)
{
    return m_calls.ask([this, &request] { return m_dialogs.inputBox(request); });
}

std::optional<QString> DialogsBridge::fileDialog(const FileRequest& request)
{
    return m_calls.ask([this, &request] { return m_dialogs.fileDialog(request); });
}

void DialogsBridge::adapterWindow(const QStringList& lines)
{
    // Asked rather than posted although there is no result: the routine goes on only after the
    // call has returned, and `lines` must stay alive until then.
    m_calls.ask([this, &lines] { m_dialogs.adapterWindow(lines); });
}

std::optional<int> DialogsBridge::choiceDialog(const ChoiceRequest& request)
{
    return m_calls.ask([this, &request] { return m_dialogs.choiceDialog(request); });
}

} // namespace tav
