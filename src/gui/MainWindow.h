#pragma once

#include "gui/RoutineThread.h"
#include "gui/WindowBridge.h"
#include "net/DiscoveryService.h"
#include "view/MainView.h"
#include "workbench/Workbench.h"

#include <QHash>
#include <QWidget>

#include <atomic>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace tav {

class ClickableImage;
class FindTerminalsDialog;
class ProgressLabel;

// The main window: owns the controls and forwards their events to the Workbench, whose routines
// run on a thread of their own and reach the window through the bridges of WindowBridge.h. As a
// MainView it is the window's side of that bridge (and what tests drive directly).
class MainWindow : public QWidget, public MainView {
    Q_OBJECT
public:
    MainWindow(Services services, Config config, QString programFolder, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up steps, all before the window is first shown.
    void startUp();
    Workbench& workbench() { return *m_bench; }
    // True once the shutdown steps have run.
    bool shutDown() const { return m_shutDown; }
    // Runs an event handler on the routines' thread and returns once it has ended; the window
    // goes on painting and taking input meanwhile. A close accepted while it ran takes effect
    // once it has returned.
    void run(const std::function<void()>& handler);
    void run(RoutineRequest request);
    // The context menu of the terminal list: "Restore backup...", "Open backup folder" and
    // "Find terminals...".
    QMenu* terminalMenu();
    // The dialog of "Find terminals...", made on first use (FindTerminals.cpp).
    FindTerminalsDialog* findTerminalsDialog();
    // The search behind it: the window's own over the system's sockets, unless one is given here.
    void setDiscoveryService(DiscoveryService* service) { m_discovery = service; }
    // LabInternet's click: the support page in the desktop's browser.
    void openSupportPage();

    // MainView
    void addReport(const QString& text) override;
    void clearReport() override;
    QString reportText() const override;
    QString progressText() const override;
    void setProgressText(const QString& text) override;
    void repaintProgress() override;
    void repaintWindow() override;
    bool letEventsRun() override;
    bool letEventsRunInCall() override;
    void showFileActivity(const FtpActivity& activity) override;
    bool closing() const override { return m_closing; }
    void setHourglass(bool busy) override;
    void setControlEnabled(Control control, bool enabled) override;
    bool controlEnabled(Control control) const override;
    void setControlVisible(Control control, bool visible) override;
    bool controlVisible(Control control) const override;
    int terminalCount() const;
    QString terminalAt(int index) const;
    void setTerminalAt(int index, const QString& text) override;
    void insertTerminal(int index, const QString& text) override;
    void removeTerminal(int index) override;
    int terminalIndex() const;
    void setTerminalIndex(int index) override;
    QString terminalText() const;
    int projectCount() const;
    QString projectAt(int index) const;
    void setProjectAt(int index, const QString& text) override;
    void insertProject(int index, const QString& text) override;
    void removeProject(int index) override;
    int projectIndex() const;
    void setProjectIndex(int index) override;
    QString projectText() const override;
    void setProjectText(const QString& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void wireEvents();
    void finishClose();
    void insertWaitingLines();
    // A transfer clicked while another routine runs starts only if the window is still as it was.
    RoutineRequest transferRequest(const QString& name, Control button, std::function<void()> routine);
    void showWaiting();
    QWidget* widgetOf(Control control) const;

    std::unique_ptr<ViewBridge> m_viewBridge;
    std::unique_ptr<DialogsBridge> m_dialogsBridge;
    std::unique_ptr<Workbench> m_bench;
    std::unique_ptr<RoutineThread> m_routines; // ends before the Workbench goes
    QHash<Control, QWidget*> m_controls;
    QGroupBox* m_pcFrame = nullptr;
    QGroupBox* m_terminalFrame = nullptr;
    QComboBox* m_projectBox = nullptr;
    QComboBox* m_terminalBox = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_uploadButton = nullptr;
    ProgressLabel* m_progress = nullptr;
    QPlainTextEdit* m_report = nullptr;
    QLabel* m_labInternet = nullptr;
    QMenu* m_terminalMenu = nullptr;
    std::unique_ptr<DiscoveryService> m_ownDiscovery;
    DiscoveryService* m_discovery = nullptr;
    FindTerminalsDialog* m_findTerminals = nullptr;
    QString m_waitingLines; // report lines not yet in the box, each ended by LF
    bool m_insertPosted = false;
    int m_handlerDepth = 0;
    std::atomic<bool> m_closing = false; // read by the routines' thread
    bool m_shutDown = false;
    bool m_hourglass = false;
    bool m_centred = false;
};

} // namespace tav
