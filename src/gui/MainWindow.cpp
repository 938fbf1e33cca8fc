#include "gui/MainWindow.h"

#include "gui/ClickableImage.h"
#include "gui/ControlTable.h"
#include "gui/FindTerminalsDialog.h"
#include "gui/Look.h"
#include "gui/ProgressLabel.h"
#include "gui/ReportScrollBar.h"
#include "view/ProgressLine.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

// The pictures live in this static library; its resources must be registered by hand.
static void initTavorlinResources()
{
    Q_INIT_RESOURCE(tavorlin);
}

namespace tav {

namespace {

// Places are given in twips; 15 twips make a pixel at 96 dots per inch.
int px(int twips)
{
    return qRound(twips / 15.0);
}

void place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(px(left), px(top), px(width), px(height));
}

QFont fontOf(const QString& family, qreal points, bool bold = false)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

void paintWhite(QWidget* w)
{
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Button, Qt::white);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
}

const QColor kBlue(0, 0, 255);

// The support link as assistive software meets it: a link named by its address, opened by the
// press action as by a click or Enter.
class SupportLinkAccessible : public QAccessibleWidget {
public:
    explicit SupportLinkAccessible(QWidget* label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            if (auto* window = qobject_cast<MainWindow*>(widget()->window()))
                window->openSupportPage();
    }
};

// The main window is a frame (a top-level window named by its caption), not a plain pane; the
// support link is a link.
QAccessibleInterface* accessibleOfWindow(const QString& className, QObject* object)
{
    if (className == QLatin1String("tav::MainWindow"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1String("QLabel") && object->objectName() == QLatin1String("LabInternet"))
        return new SupportLinkAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

MainWindow::MainWindow(Services services, Config config, QString programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    initTavorlinResources();
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleOfWindow);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Tavorlin V1.4"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/tavorlin.svg")));
    setFixedSize(px(6360), px(7110));
    setPalette(lightFace());
    setAutoFillBackground(true);

    buildControls();
    m_viewBridge = std::make_unique<ViewBridge>(*this, *this);
    m_dialogsBridge = std::make_unique<DialogsBridge>(services.dialogs, *this);
    // The routines ask their dialogs through the bridge (a Services holds references: it is made
    // anew, not assigned to).
    const Services bridged{services.ftp,      services.icmp,      services.adapters, services.telnet,
                           services.settings, services.passwords, *m_dialogsBridge};
    m_bench =
        std::make_unique<Workbench>(*m_viewBridge, bridged, std::move(config), std::move(programFolder));
    m_routines = std::make_unique<RoutineThread>();
    m_labInternet->setText(m_bench->supportUrl());
    wireEvents();
}

MainWindow::~MainWindow()
{
    if (m_hourglass)
        QApplication::restoreOverrideCursor();
}

namespace {

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A control of the table, made bare: its place, name, tool tip and text.
QWidget* makeControl(const ControlEntry& control, QWidget* parent)
{
    QWidget* w = nullptr;
    switch (control.kind) {
    case ControlKind::Frame:
        w = new QGroupBox(textOf(control.text), parent);
        break;
    case ControlKind::ProjectBox:
    case ControlKind::TerminalBox:
        w = new QComboBox(parent);
        break;
    case ControlKind::Picture:
    case ControlKind::ClickablePicture:
        w = new ClickableImage(textOf(control.picture),
                               control.kind == ControlKind::Picture ? ClickableImage::Kind::Decorative
                                                                    : ClickableImage::Kind::Clickable,
                               parent);
        break;
    case ControlKind::Label:
        w = new QLabel(textOf(control.text), parent);
        break;
    case ControlKind::Button:
        w = new QPushButton(textOf(control.text), parent);
        break;
    case ControlKind::Progress:
        w = new ProgressLabel(parent);
        break;
    case ControlKind::Report:
        w = new QPlainTextEdit(parent);
        break;
    }
    w->setObjectName(textOf(control.name));
    w->setToolTip(textOf(control.toolTip));
    place(w, control.twips.x(), control.twips.y(), control.twips.width(), control.twips.height());
    return w;
}

} // namespace

void MainWindow::buildControls()
{
    QHash<QString, QWidget*> made;
    for (const ControlEntry& control : kMainWindowControls) {
        QWidget* parent = control.parent == "MainWindow" ? this : made.value(textOf(control.parent));
        made.insert(textOf(control.name), makeControl(control, parent));
    }
    const auto find = [&made](const char* name) { return made.value(QLatin1String(name)); };
    m_pcFrame = static_cast<QGroupBox*>(find("FramePC"));
    m_terminalFrame = static_cast<QGroupBox*>(find("FrameZR"));
    m_projectBox = static_cast<QComboBox*>(find("List_ProgHMI"));
    m_terminalBox = static_cast<QComboBox*>(find("List_Hmi"));
    m_downloadButton = static_cast<QPushButton*>(find("BtHmi_Download"));
    m_uploadButton = static_cast<QPushButton*>(find("BtHmi_Upload"));
    m_progress = static_cast<ProgressLabel*>(find("Progress"));
    m_report = static_cast<QPlainTextEdit*>(find("Report"));
    m_labInternet = static_cast<QLabel*>(find("LabInternet"));

    // The PC side.
    paintWhite(m_pcFrame);
    m_projectBox->setEditable(true);
    m_projectBox->setInsertPolicy(QComboBox::NoInsert); // typed text is never added to the list
    // Qt's own completer matches without regard to case and, on Return or leaving the field, puts
    // the entry in place of the typed text: "/w/other.ipp" became "/w/Other.ipp", another file.
    // Its suggestions are only offered, matched case-sensitively; the text changes when one is picked.
    m_projectBox->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_projectBox->completer()->setCompletionMode(QCompleter::PopupCompletion);
    find("DeleteProg")->hide();
    // Pictures without a tool tip are named for assistive software all the same.
    find("BtOpen")->setAccessibleName(QStringLiteral("Open a project"));

    // The terminal side.
    paintWhite(m_terminalFrame);
    find("Image1")->setEnabled(false);
    QWidget* pingOk = find("PingOk");
    pingOk->setAttribute(Qt::WA_TransparentForMouseEvents, false); // shows its tool tip
    pingOk->setCursor(Qt::ArrowCursor);
    pingOk->setAccessibleName(QStringLiteral("Terminal answers"));
    pingOk->hide();
    find("DeleteHmi")->hide();
    find("PingNG")->setAccessibleName(QStringLiteral("Terminal does not answer"));
    find("PingNG")->hide();
    auto* labelIp = static_cast<QLabel*>(find("Label(2)"));
    labelIp->setAlignment(Qt::AlignRight | Qt::AlignTop);
    labelIp->setFont(fontOf(QStringLiteral("Verdana"), 9.75));
    labelIp->setBuddy(m_terminalBox); // names the box for assistive software

    // The transfer commands.
    find("ImgDload")->setAccessibleName(QStringLiteral("Download to the terminal"));
    find("ImgUload")->setAccessibleName(QStringLiteral("Upload from the terminal"));
    for (QPushButton* button : {m_downloadButton, m_uploadButton}) {
        paintWhite(button);
        button->setEnabled(false);
    }

    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setFont(fontOf(QStringLiteral("Verdana"), 9.75));
    {
        QPalette palette = m_progress->palette();
        palette.setColor(QPalette::WindowText, kBlue);
        palette.setColor(QPalette::Window, Qt::white);
        m_progress->setPalette(palette);
        m_progress->setAutoFillBackground(true);
    }

    m_report->setAccessibleName(QStringLiteral("Activity report"));
    m_report->setTabChangesFocus(true); // Tab goes on to the next control, as in every other box
    m_report->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_report->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_report->setVerticalScrollBar(new ReportScrollBar(Qt::Vertical));
    m_report->setHorizontalScrollBar(new ReportScrollBar(Qt::Horizontal));
    // Each new line moves the bars' range, upon which the box lays its bars out again in an event
    // pass of its own that paints both once more: a second paint per file, and on a real display a
    // second trip to the display server. Its bars are always shown, so the range never changes
    // that layout.
    for (QScrollBar* bar : {m_report->verticalScrollBar(), m_report->horizontalScrollBar()})
        QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), m_report, SLOT(_q_showOrHideScrollBars()));
    // The scroll bars paint their whole face: what lies under them need not be painted first
    // each time a new line moves them.
    m_report->verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_report->horizontalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The report's top row lies over the progress line's bottom row (the places rounded to
    // pixels): the progress line leaves that row to the report, so that painting the line at
    // once does not paint the report's frame with it.
    m_progress->setMask(
        QRegion(m_progress->rect()).subtracted(m_report->geometry().translated(-m_progress->pos())));

    auto* title = static_cast<QLabel*>(find("Label(0)"));
    title->setFont(fontOf(QStringLiteral("Verdana"), 9, true));
    {
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, kBlue);
        title->setPalette(palette);
    }

    m_labInternet->setAlignment(Qt::AlignCenter);
    QFont linkFont = fontOf(QStringLiteral("MS Sans Serif"), 8.25);
    linkFont.setUnderline(true);
    m_labInternet->setFont(linkFont);
    {
        QPalette palette = m_labInternet->palette();
        palette.setColor(QPalette::WindowText, kBlue);
        palette.setColor(QPalette::Window, Qt::white);
        m_labInternet->setPalette(palette);
        m_labInternet->setAutoFillBackground(true);
    }
    m_labInternet->setCursor(Qt::PointingHandCursor);
    m_labInternet->setFocusPolicy(Qt::StrongFocus); // reached by Tab, opened by Enter or Space

    // Tab goes through the controls as they stand: the PC side, the terminal side, the transfer
    // commands, the report, the link.
    const char* const tabOrder[] = {"List_ProgHMI", "BtOpen", "DeleteProg",     "List_Hmi", "PlusHmi",
                                    "DeleteHmi",    "PingNG", "BtHmi_Download", "ImgDload", "BtHmi_Upload",
                                    "ImgUload",     "Report", "LabInternet"};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(find(tabOrder[i - 1]), find(tabOrder[i]));

    // The controls that the program's logic reads and sets.
    const std::pair<Control, const char*> logical[] = {
        {Control::PcFrame, "FramePC"},          {Control::TerminalFrame, "FrameZR"},
        {Control::ProjectBox, "List_ProgHMI"},  {Control::DeleteProject, "DeleteProg"},
        {Control::OpenProject, "BtOpen"},       {Control::TerminalBox, "List_Hmi"},
        {Control::ReachableSign, "PingOk"},     {Control::UnreachableSign, "PingNG"},
        {Control::DeleteTerminal, "DeleteHmi"}, {Control::AddTerminal, "PlusHmi"},
        {Control::Download, "BtHmi_Download"},  {Control::Upload, "BtHmi_Upload"},
        {Control::DownloadPicture, "ImgDload"}, {Control::UploadPicture, "ImgUload"},
    };
    for (const auto& [control, name] : logical)
        m_controls.insert(control, find(name));
}

void MainWindow::wireEvents()
{
    Workbench& b = *m_bench;
    const auto clickOf = [this](Control c) { return static_cast<ClickableImage*>(widgetOf(c)); };
    connect(m_terminalBox, &QComboBox::activated, this, [this, &b](int i) {
        run(RoutineRequest{[&b, i] { b.selectTerminal(i); }, RoutineKind::TerminalSelection,
                           QStringLiteral("the choice of ") + m_terminalBox->itemText(i)});
    });
    connect(m_projectBox, &QComboBox::activated, this, [this, &b](int i) {
        run(RoutineRequest{[&b, i] { b.selectProject(i); }, RoutineKind::ProjectSelection,
                           QStringLiteral("the choice of ") + m_projectBox->itemText(i)});
    });
    const auto other = [this](const char* what, std::function<void()> routine) {
        return [this, what, routine = std::move(routine)] {
            run(RoutineRequest{routine, RoutineKind::Other, QString::fromLatin1(what)});
        };
    };
    connect(clickOf(Control::UnreachableSign), &ClickableImage::clicked, this,
            other("the check of the terminal", [&b] { b.checkSelectedTerminal(); }));
    connect(clickOf(Control::AddTerminal), &ClickableImage::clicked, this,
            other("adding a terminal", [&b] { b.addEnteredTerminal(); }));
    connect(clickOf(Control::DeleteTerminal), &ClickableImage::clicked, this,
            other("removing the terminal", [&b] { b.deleteTerminal(); }));
    connect(clickOf(Control::OpenProject), &ClickableImage::clicked, this,
            other("opening a project", [&b] { b.openProject(); }));
    connect(clickOf(Control::DeleteProject), &ClickableImage::clicked, this,
            other("removing the project", [&b] { b.deleteProject(); }));
    const QString download = QStringLiteral("Download");
    const QString upload = QStringLiteral("Upload");
    connect(m_downloadButton, &QPushButton::clicked, this, [this, &b, download] {
        run(transferRequest(download, Control::Download, [&b] { b.runDownload(); }));
    });
    connect(m_uploadButton, &QPushButton::clicked, this,
            [this, &b, upload] { run(transferRequest(upload, Control::Upload, [&b] { b.runUpload(); })); });
    connect(clickOf(Control::DownloadPicture), &ClickableImage::clicked, this, [this, &b, download] {
        run(transferRequest(download, Control::Download, [&b] { b.downloadFromPicture(); }));
    });
    connect(clickOf(Control::UploadPicture), &ClickableImage::clicked, this, [this, &b, upload] {
        run(transferRequest(upload, Control::Upload, [&b] { b.uploadFromPicture(); }));
    });
    connect(m_routines.get(), &RoutineThread::waitingChanged, this, &MainWindow::showWaiting);
    m_labInternet->installEventFilter(this);
    m_terminalBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_terminalBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { terminalMenu()->popup(m_terminalBox->mapToGlobal(at)); });
}

QMenu* MainWindow::terminalMenu()
{
    if (m_terminalMenu)
        return m_terminalMenu;
    Workbench& b = *m_bench;
    m_terminalMenu = new QMenu(this);
    m_terminalMenu->setObjectName(QStringLiteral("TerminalMenu"));
    QAction* restore = m_terminalMenu->addAction(QStringLiteral("Restore backup..."));
    restore->setObjectName(QStringLiteral("RestoreBackup"));
    connect(restore, &QAction::triggered, this, [this, &b] {
        run(RoutineRequest{[&b] { b.restoreBackup(); }, RoutineKind::Other,
                           QStringLiteral("Restore backup")});
    });
    QAction* open = m_terminalMenu->addAction(QStringLiteral("Open backup folder"));
    open->setObjectName(QStringLiteral("OpenBackupFolder"));
    connect(open, &QAction::triggered, this, [this, &b] {
        // The lists belong to the routines' thread: the folder is found there.
        QString folder;
        run([&b, &folder] { folder = b.backupFolderOfSelected(); });
        if (!folder.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    m_terminalMenu->addSeparator();
    QAction* find = m_terminalMenu->addAction(QStringLiteral("Find terminals..."));
    find->setObjectName(QStringLiteral("FindTerminals"));
    connect(find, &QAction::triggered, this, [this] { findTerminalsDialog()->open(); });
    return m_terminalMenu;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_labInternet) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
        if (clicked || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            openSupportPage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::openSupportPage()
{
    // The browser is started by the desktop, with the address as a URL: no shell is involved.
    QDesktopServices::openUrl(QUrl(m_bench->supportUrl(), QUrl::StrictMode));
}

void MainWindow::startUp()
{
    run([this] { m_bench->load(); });
}

void MainWindow::run(const std::function<void()>& handler)
{
    run(RoutineRequest{handler});
}

void MainWindow::run(RoutineRequest request)
{
    if (m_closing)
        return;
    ++m_handlerDepth;
    m_routines->postAndWait(std::move(request));
    --m_handlerDepth;
    if (m_closing && m_handlerDepth == 0)
        finishClose();
}

RoutineRequest MainWindow::transferRequest(const QString& name, Control button, std::function<void()> routine)
{
    const int terminal = m_terminalBox->currentIndex();
    const QString address = m_terminalBox->currentText();
    const QString project = m_projectBox->currentText();
    Workbench& b = *m_bench;
    // Read on the routines' thread, where the lists live, once the routines before it have ended.
    auto stillHolds = [&b, name, button, terminal, address, project] {
        MainView& view = b.view();
        const ShownList& terminals = b.state().terminals.list;
        QString why;
        if (terminals.selected != terminal || terminals.selectedEntry() != address ||
            view.projectText() != project)
            why = QStringLiteral("the terminal or the project changed while it waited");
        else if (!view.controlEnabled(button))
            why = QStringLiteral("%1 cannot be used now").arg(name);
        if (why.isEmpty())
            return true;
        view.addReport(name + QStringLiteral(" not started: ") + why);
        return false;
    };
    return RoutineRequest{std::move(routine), RoutineKind::Other, name, std::move(stillHolds)};
}

// While a request waits for the running routine, the pointer says so over the window and the
// progress line's tool tip names what waits.
void MainWindow::showWaiting()
{
    const QStringList waiting = m_routines->waiting();
    if (waiting.isEmpty()) {
        unsetCursor();
        m_progress->setToolTip(QString());
        return;
    }
    setCursor(Qt::BusyCursor);
    m_progress->setToolTip(QStringLiteral("Waiting for the running step to end: ") +
                           waiting.join(QStringLiteral(", ")));
}

void MainWindow::finishClose()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_routines->runAndWait([this] { m_bench->unload(); });
    setHourglass(false);
    hide();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_shutDown) {
        event->accept();
        return;
    }
    // What Abort would interrupt: the progress line, empty while no transfer runs.
    if (!progressText().isEmpty()) {
        MessageRequest request{QStringLiteral("Abort ") + progressText(), QStringLiteral("Quit Tavorlin"),
                               MsgButtons::OkCancel, MsgAnswer::Ok, MsgIcon::None};
        if (m_bench->dialogs().messageBox(request) == MsgAnswer::Ok) {
            // Ends at once: nothing is closed or saved.
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(0);
        }
        event->ignore();
        return;
    }
    if (m_handlerDepth > 0) {
        // A routine still runs its last waits (the restart tail): it stops at its next wait,
        // and the shutdown steps run once it has returned. Nothing that waited behind it starts.
        m_closing = true;
        m_routines->dropWaiting();
        event->ignore();
        hide();
        return;
    }
    m_shutDown = true;
    m_routines->runAndWait([this] { m_bench->unload(); });
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        // The first control takes the focus, not the report (which would take Tab as typing).
        if (m_projectBox->isEnabled())
            m_projectBox->setFocus(Qt::OtherFocusReason);
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

QWidget* MainWindow::widgetOf(Control control) const
{
    return m_controls.value(control);
}

// --- report and progress line ---

void MainWindow::addReport(const QString& text)
{
    // The box keeps lines with LF; reportText() gives them back with CR LF.
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(u'\r', u'\n');
    // The lines that come one after another go into the box together, when the window's events
    // next run or before the window is repainted.
    if (!m_insertPosted) {
        m_insertPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_insertPosted = false;
                insertWaitingLines();
            },
            Qt::QueuedConnection);
    }
    m_waitingLines += line;
    m_waitingLines += u'\n';
}

void MainWindow::insertWaitingLines()
{
    if (m_waitingLines.isEmpty())
        return;
    QTextCursor cursor(m_report->document());
    cursor.movePosition(QTextCursor::End);
    // The box's own cursor, standing at the end, moves on with the text; only one placed
    // elsewhere is set back to the end (setting it is dearer than the insertion itself).
    const QTextCursor own = m_report->textCursor();
    const bool ownAtEnd = !own.hasSelection() && own.position() == cursor.position();
    const QTextBlock first = cursor.block();
    QAbstractTextDocumentLayout* layout = m_report->document()->documentLayout();
    {
        // The box's layout would ask for the whole box to be painted again, as the line does not
        // end in the last block; only the blocks that changed are, once the text is in.
        const QSignalBlocker quiet(layout);
        cursor.insertText(std::exchange(m_waitingLines, QString()));
    }
    emit layout->documentSizeChanged(layout->documentSize());
    for (QTextBlock block = first; block.isValid(); block = block.next())
        emit layout->updateBlock(block);
    if (!ownAtEnd)
        m_report->setTextCursor(cursor);
    m_report->ensureCursorVisible();
    // Nothing is painted here: the new lines show with the next paint asked for, or the event loop's.
}

void MainWindow::clearReport()
{
    m_waitingLines.clear();
    m_report->clear();
}

QString MainWindow::reportText() const
{
    QString text = m_report->toPlainText() + m_waitingLines;
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

QString MainWindow::progressText() const
{
    return m_progress->text();
}

void MainWindow::setProgressText(const QString& text)
{
    m_progress->setText(text);
}

// Each text of the progress line is painted once (a line of 26 characters before it is set back):
// the line is a small control, so this costs little.
void MainWindow::repaintProgress()
{
    m_progress->repaint();
}

void MainWindow::repaintWindow()
{
    insertWaitingLines();
    // What has changed since the last paint (the report's new lines, the progress line); a
    // whole-window paint per file would cost more than the file's transfer.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

bool MainWindow::letEventsRun()
{
    insertWaitingLines();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !m_closing;
}

bool MainWindow::letEventsRunInCall()
{
    insertWaitingLines();
    const bool busy = !progressText().isEmpty();
    QCoreApplication::processEvents(busy ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !m_closing;
}

void MainWindow::showFileActivity(const FtpActivity& activity)
{
    m_progress->setShare(fileShare(activity));
}

void MainWindow::setHourglass(bool busy)
{
    // Kept balanced: the normal pointer set twice leaves no override cursor behind.
    if (busy && !m_hourglass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!busy && m_hourglass)
        QApplication::restoreOverrideCursor();
    m_hourglass = busy;
}

void MainWindow::setControlEnabled(Control control, bool enabled)
{
    if (QWidget* w = widgetOf(control))
        w->setEnabled(enabled);
}

bool MainWindow::controlEnabled(Control control) const
{
    const QWidget* w = widgetOf(control);
    return w && w->isEnabled();
}

void MainWindow::setControlVisible(Control control, bool visible)
{
    if (QWidget* w = widgetOf(control))
        w->setVisible(visible);
}

bool MainWindow::controlVisible(Control control) const
{
    const QWidget* w = widgetOf(control);
    return w && !w->isHidden();
}

// --- List_Hmi ---

int MainWindow::terminalCount() const
{
    return m_terminalBox->count();
}

QString MainWindow::terminalAt(int index) const
{
    return m_terminalBox->itemText(index);
}

void MainWindow::setTerminalAt(int index, const QString& text)
{
    m_terminalBox->setItemText(index, text);
}

void MainWindow::insertTerminal(int index, const QString& text)
{
    const QSignalBlocker blocker(m_terminalBox);
    m_terminalBox->insertItem(index, text);
}

void MainWindow::removeTerminal(int index)
{
    const QSignalBlocker blocker(m_terminalBox);
    m_terminalBox->removeItem(index);
}

int MainWindow::terminalIndex() const
{
    return m_terminalBox->currentIndex();
}

void MainWindow::setTerminalIndex(int index)
{
    m_terminalBox->setCurrentIndex(index);
}

QString MainWindow::terminalText() const
{
    return m_terminalBox->currentText();
}

// --- List_ProgHMI ---

int MainWindow::projectCount() const
{
    return m_projectBox->count();
}

QString MainWindow::projectAt(int index) const
{
    return m_projectBox->itemText(index);
}

void MainWindow::setProjectAt(int index, const QString& text)
{
    m_projectBox->setItemText(index, text);
}

void MainWindow::insertProject(int index, const QString& text)
{
    const QSignalBlocker blocker(m_projectBox);
    const QString typed = m_projectBox->currentText();
    const int selected = m_projectBox->currentIndex();
    m_projectBox->insertItem(index, text);
    // Inserting into an empty box would select the entry; selecting is the caller's step.
    if (selected < 0) {
        m_projectBox->setCurrentIndex(-1);
        m_projectBox->setEditText(typed);
    }
}

void MainWindow::removeProject(int index)
{
    const QSignalBlocker blocker(m_projectBox);
    m_projectBox->removeItem(index);
}

int MainWindow::projectIndex() const
{
    // Text typed into the box that differs from the selected entry means no entry is selected.
    const int index = m_projectBox->currentIndex();
    if (index >= 0 && m_projectBox->itemText(index) != m_projectBox->currentText())
        return -1;
    return index;
}

void MainWindow::setProjectIndex(int index)
{
    m_projectBox->setCurrentIndex(index);
}

QString MainWindow::projectText() const
{
    return m_projectBox->currentText();
}

void MainWindow::setProjectText(const QString& text)
{
    m_projectBox->setEditText(text);
}

} // namespace tav
