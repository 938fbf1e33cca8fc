#pragma once

#include "view/Dialogs.h"
#include "view/MainView.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

namespace tav {

// How the routines, on their own thread, reach the window, which lives on the window's thread.
//
// What a routine changes (report lines, the progress line, the hourglass, the controls) is queued
// to the window in the order it was asked for, and the routine goes on at once: the window's
// thread inserts and paints it while the routine already waits for the terminal. What a routine
// asks (a control's state, the lists, a dialog's answer) waits for the window's answer, after
// every change queued before it. Two repaints are kept as the routines ask for them:
// - repaintProgress paints the progress line as soon as the window gets to it, so that each of
//   its texts is painted once, in order;
// - repaintWindow (before each file of the project's folder) asks the window to insert every line
//   and paint what changed, and goes on; the FTP layer's data gate (awaitRepaint) waits for that
//   paint right before the file's STOR goes out. So the window paints while the terminal answers
//   the file's PORT, and the last file's line is on the screen before the next file's data goes.
// Called on the window's own thread (the tests' direct calls), every call goes straight through.
class WindowCalls {
public:
    explicit WindowCalls(QObject& window)
        : m_window(window)
    {
    }

    bool onWindowThread() const { return QThread::currentThread() == m_window.thread(); }

    // Queued to the window; done at once on its thread. The calls that come one after another
    // wake the window once: they wait in a list of their own, which one event drains.
    void post(std::function<void()> call)
    {
        if (onWindowThread()) {
            call();
            return;
        }
        bool first = false;
        {
            const std::lock_guard lock(m_queueMutex);
            first = m_queued.empty();
            m_queued.push_back(std::move(call));
        }
        if (first)
            QMetaObject::invokeMethod(
                &m_window, [this] { drain(); }, Qt::QueuedConnection);
    }

    // Done on the window's thread, after every call queued before it; the caller waits for the result.
    template <typename Call> auto ask(Call&& call) -> std::invoke_result_t<Call>
    {
        using Result = std::invoke_result_t<Call>;
        if (onWindowThread())
            return call();
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                &m_window,
                [this, &call] {
                    drain();
                    call();
                },
                Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                &m_window,
                [this, &result, &call] {
                    drain();
                    result = call();
                },
                Qt::BlockingQueuedConnection);
            return result;
        }
    }

private:
    void drain()
    {
        std::vector<std::function<void()>> calls;
        {
            const std::lock_guard lock(m_queueMutex);
            calls.swap(m_queued);
        }
        for (const std::function<void()>& call : calls)
            call();
    }

    QObject& m_window;
    std::mutex m_queueMutex;
    std::vector<std::function<void()>> m_queued; // under m_queueMutex
};

// The view that the routines talk to: every call carried to the window (above).
class ViewBridge : public MainView {
public:
    ViewBridge(MainView& window, QObject& windowObject)
        : m_view(window)
        , m_calls(windowObject)
    {
    }

    void addReport(const QString& text) override;
    void clearReport() override;
    QString reportText() const override;
    QString progressText() const override;
    void setProgressText(const QString& text) override;
    void repaintProgress() override;
    void repaintWindow() override;
    void awaitRepaint() override;
    // Runs the events of the calling thread (on the routines' thread: its sockets' events).
    bool letEventsRun() override;
    bool letEventsRunInCall() override;
    bool closing() const override { return m_view.closing(); }
    void showFileActivity(const FtpActivity& activity) override;
    void setHourglass(bool busy) override;
    void setControlEnabled(Control control, bool enabled) override;
    bool controlEnabled(Control control) const override;
    void setControlVisible(Control control, bool visible) override;
    bool controlVisible(Control control) const override;
    void setTerminalAt(int index, const QString& text) override;
    void insertTerminal(int index, const QString& text) override;
    void removeTerminal(int index) override;
    void setTerminalIndex(int index) override;
    void setProjectAt(int index, const QString& text) override;
    void insertProject(int index, const QString& text) override;
    void removeProject(int index) override;
    void setProjectIndex(int index) override;
    QString projectText() const override;
    void setProjectText(const QString& text) override;

private:
    MainView& m_view;
    mutable WindowCalls m_calls;
    // The progress text as the routines last set it: they read it back at every file, and only
    // they set it.
    QString m_progress;
    // Repaints asked for by the routines' thread, and done by the window's.
    quint64 m_repaintsAsked = 0;
    quint64 m_repaintsDone = 0; // under m_repaintMutex
    std::mutex m_repaintMutex;
    std::condition_variable m_repainted;
};

// The dialogs asked by the routines, shown by the window's thread; the routine waits for the answer.
class DialogsBridge : public Dialogs {
public:
    DialogsBridge(Dialogs& dialogs, QObject& windowObject)
        : m_dialogs(dialogs)
        , m_calls(windowObject)
    {
    }

    MsgAnswer messageBox(const MessageRequest& request) override;
    QString inputBox(const InputRequest& request) override;
    std::optional<QString> fileDialog(const FileRequest& request) override;
    void adapterWindow(const QStringList& lines) override;
    std::optional<int> choiceDialog(const ChoiceRequest& request) override;

private:
    Dialogs& m_dialogs;
    WindowCalls m_calls;
};

} // namespace tav
