/*
 * Checks the main window as a user, a keyboard and a screen reader meet it: its controls at start,
 * the actions behind them, the report box, and the ways the window closes. Most tests use a bench
 * of fake services and read the widgets or the recorded dialogs after a click. Transfer routines
 * run on a thread of their own while the window goes on handling events, so the closing tests
 * follow a close from the window to the routine and on to the shutdown that writes the settings.
 * One of them needs the process to end, so the program starts itself a second time, and main
 * chooses between the tests and that child.
 */
#include "support/gui/WindowBench.h"

#include "gui/ControlTable.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QtTest>

using namespace tav;

namespace {

// Counts the writes of the shutdown, so a test can tell that it ran once or not at all.
struct Counting : MemorySettings {
    // Counts single settings written, not shutdowns: one shutdown adds several. The tests
    // therefore compare the number before and after, or with zero.
    int saves = 0;
    void saveSetting(const QString& a, const QString& s, const QString& k, const QString& v) override
    {
        ++saves;
        MemorySettings::saveSetting(a, s, k, v);
    }
};

} // namespace

// The controls as the window must show them at start: place in pixels, text, tool tip, state.
struct ExpectedControl {
    // The object name, by which the bench finds the widget; it also names the test row.
    const char* name;
    const char* parent;
    // Relative to the parent. List_Hmi at 160, 32 inside FrameZR at 8, 264 therefore lies at 168,
    // 296 in the window.
    QRect geometry;
    const char* text;
    const char* toolTip;
    // Whether the control itself is left unhidden, which can be told before the window is shown.
    bool visible;
    bool enabled;
};
// The order of the rows is free, as names are sorted before they are compared with the window's
// own table. A control added to that table needs a row here, or the comparison fails.
const ExpectedControl kExpectedControls[] = {
    {"FramePC", "MainWindow", {8, 40, 409, 113}, "PC", "", true, true},
    {"List_ProgHMI", "FramePC", {40, 72, 329, 21}, "", "", true, true},
    {"DeleteProg", "FramePC", {8, 72, 23, 23}, "", "Remove project from the list", false, true},
    {"BtOpen", "FramePC", {368, 64, 32, 32}, "", "", true, true},
    {"Image4", "FramePC", {160, 8, 78, 59}, "", "", true, true},
    {"FrameZR", "MainWindow", {8, 264, 401, 81}, "ZR", "", true, true},
    {"List_Hmi", "FrameZR", {160, 32, 145, 21}, "", "", true, true},
    {"Image1", "FrameZR", {32, 16, 65, 53}, "", "", true, false},
    {"PingOk", "FrameZR", {312, 32, 21, 18}, "", "Ping succeed", false, true},
    {"DeleteHmi", "FrameZR", {128, 35, 13, 13}, "", "Remove IP from the list", false, true},
    {"PlusHmi", "FrameZR", {144, 35, 13, 13}, "", "Add IP to the list", true, true},
    {"PingNG", "FrameZR", {312, 29, 22, 23}, "", "Ping failed. Shoot again !", false, true},
    {"Label(2)", "FrameZR", {216, 16, 17, 17}, "IP", "", true, true},
    {"BtHmi_Download", "MainWindow", {112, 168, 57, 25}, "Download", "", true, false},
    {"BtHmi_Upload", "MainWindow", {224, 232, 65, 25}, "Upload", "", true, false},
    {"ImgDload", "MainWindow", {96, 176, 94, 74}, "", "", true, true},
    {"ImgUload", "MainWindow", {208, 176, 94, 74}, "", "", true, true},
    {"Progress", "MainWindow", {136, 352, 185, 17}, "", "", true, true},
    {"Report", "MainWindow", {8, 368, 401, 81}, "", "", true, true},
    {"Label(0)", "MainWindow", {80, 8, 289, 25}, "FTP tool to upload/download ZR project", "", true, true},
    {"LabInternet", "MainWindow", {8, 456, 169, 13}, "https://support.tavorlin.example/", "", true, true},
    {"Image2", "MainWindow", {256, 456, 146, 16}, "", "", true, true},
};

class MainWindowTest : public QObject {
    Q_OBJECT
public slots:
    // Called by name when a link is opened while this object is the handler for its scheme. It is
    // a public slot because Qt Test runs the private ones as tests.
    void urlOpened(const QUrl& url) { m_opened << url; }

private:
    // Links opened since the list was last emptied.
    QList<QUrl> m_opened;

private slots:
    void window()
    {
        WindowBench bench;
        bench.window->startUp();
        QCOMPARE(bench.window->windowTitle(), QString("Tavorlin V1.4"));
        QCOMPARE(bench.window->size(), QSize(424, 474));
        // Equal limits fix the size, so the pixel places in the table above hold for as long as
        // the window lives.
        QCOMPARE(bench.window->minimumSize(), bench.window->maximumSize());
        const Qt::WindowFlags flags = bench.window->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(bench.window->palette().color(QPalette::Window), QColor(Qt::white));
    }

    void controlsAtStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        for (const ExpectedControl& c : kExpectedControls)
            QTest::newRow(c.name) << QString(c.name) << QString(c.parent) << c.geometry << QString(c.text)
                                  << QString(c.toolTip) << c.visible << c.enabled;
    }

    // The window makes its controls from one table; each of them has its row above.
    void everyControlOfTheWindowsTableIsChecked()
    {
        QStringList made, checked;
        // The name comes as a pointer with a length and need not end in a zero, so the length is
        // passed along.
        for (const ControlEntry& control : kMainWindowControls)
            made << QString::fromUtf8(control.name.data(), qsizetype(control.name.size()));
        for (const ExpectedControl& c : kExpectedControls)
            checked << c.name;
        made.sort();
        checked.sort();
        // Fails both for a control that has no row and for a row whose control is gone.
        QCOMPARE(made, checked);
    }

    void controlsAtStart()
    {
        QFETCH(QString, name);
        WindowBench bench;
        bench.window->startUp();
        QWidget* w = bench.find(name);
        QVERIFY2(w, qPrintable(name));
        // A control directly on the window must find the name MainWindow here, so the window
        // carries an object name too.
        QTEST(w->parentWidget()->objectName(), "parent");
        QTEST(w->geometry(), "geometry");
        QTEST(w->toolTip(), "toolTip");
        QTEST(!w->isHidden(), "visible");
        QTEST(w->isEnabled(), "enabled");
        // Each kind of widget keeps its text under a different getter. One that is none of these
        // kinds, or a label showing a picture, leaves the text empty, as its row expects.
        QString text;
        if (auto* box = qobject_cast<QGroupBox*>(w))
            text = box->title();
        else if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(w))
            text = button->text();
        else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            text = edit->toPlainText();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            text = combo->currentText();
        QTEST(text, "text");
    }

    // As assistive software and the keyboard meet the window, every control of it (and the window):
    // its role, the name it is read by (a box by the label linked to it), whether Tab reaches it
    // (with every control shown and enabled), and what its keys do: "press" is Space, Return and
    // the press action each clicking once, "space" Space alone (a command button outside a dialog),
    // "down" the arrow choosing the next entry, "type" typing into it.
    void everyControlForKeyboardAndAssistiveSoftware_data()
    {
        QTest::addColumn<QString>("name");
        // Roles travel as plain integers, so the column needs no type registered for it.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("readAs");
        QTest::addColumn<bool>("tab");
        QTest::addColumn<QString>("keys");
        const int button = QAccessible::Button;
        const int graphic = QAccessible::Graphic;
        const int text = QAccessible::StaticText;
        const int grouping = QAccessible::Grouping;
        const int combo = QAccessible::ComboBox;
        QTest::newRow("MainWindow") << "MainWindow" << int(QAccessible::Window) << "Tavorlin V1.4" << false
                                    << "";
        QTest::newRow("FramePC") << "FramePC" << grouping << "PC" << false << "";
        QTest::newRow("List_ProgHMI") << "List_ProgHMI" << combo << "PC" << true << "down";
        // The image has no text of its own, so it needs a name to be read by. Here that is the
        // tool tip's wording; the ping signs and BtOpen have names that differ from their tool
        // tips.
        QTest::newRow("DeleteProg") << "DeleteProg" << button << "Remove project from the list" << true
                                    << "press";
        QTest::newRow("BtOpen") << "BtOpen" << button << "Open a project" << true << "press";
        // A picture that is mere decoration has an empty name and is no stop for Tab.
        QTest::newRow("Image4") << "Image4" << graphic << "" << false << "";
        QTest::newRow("FrameZR") << "FrameZR" << grouping << "ZR" << false << "";
        QTest::newRow("List_Hmi") << "List_Hmi" << combo << "IP" << true << "down";
        QTest::newRow("Image1") << "Image1" << graphic << "" << false << "";
        QTest::newRow("PingOk") << "PingOk" << graphic << "Terminal answers" << false << "";
        QTest::newRow("DeleteHmi") << "DeleteHmi" << button << "Remove IP from the list" << true << "press";
        QTest::newRow("PlusHmi") << "PlusHmi" << button << "Add IP to the list" << true << "press";
        QTest::newRow("PingNG") << "PingNG" << button << "Terminal does not answer" << true << "press";
        QTest::newRow("Label(2)") << "Label(2)" << text << "IP" << false << "";
        QTest::newRow("BtHmi_Download") << "BtHmi_Download" << button << "Download" << true << "space";
        QTest::newRow("BtHmi_Upload") << "BtHmi_Upload" << button << "Upload" << true << "space";
        QTest::newRow("ImgDload") << "ImgDload" << button << "Download to the terminal" << true << "press";
        QTest::newRow("ImgUload") << "ImgUload" << button << "Upload from the terminal" << true << "press";
        QTest::newRow("Progress") << "Progress" << int(QAccessible::ProgressBar) << "Progress" << false << "";
        QTest::newRow("Report") << "Report" << int(QAccessible::EditableText) << "Activity report" << true
                                << "type";
        QTest::newRow("Label(0)") << "Label(0)" << text << "FTP tool to upload/download ZR project" << false
                                  << "";
        QTest::newRow("LabInternet") << "LabInternet" << int(QAccessible::Link)
                                     << "https://support.tavorlin.example/" << true << "press";
        QTest::newRow("Image2") << "Image2" << graphic << "" << false << "";
    }

    void everyControlForKeyboardAndAssistiveSoftware()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, readAs);
        QFETCH(bool, tab);
        QFETCH(QString, keys);
        WindowBench bench;
        bench.window->startUp();
        // Gives the project box a second entry, which the Down key needs in order to have
        // somewhere to go.
        bench.window->workbench().projects().fill({"/w/a.ipp", "/w/b.ipp"});
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
        // The first control has the focus, not the report.
        QCOMPARE(QApplication::focusWidget(), bench.find("List_ProgHMI"));
        // Brings the controls into reach of Tab whatever their state at start. Widgets the bench
        // does not find by name are passed over. PingOk stays hidden, as it covers nearly the same
        // place as PingNG, and Image1 stays disabled.
        for (QWidget* w : bench.window->findChildren<QWidget*>()) {
            if (w->objectName() == u"PingOk" || !bench.find(w->objectName()))
                continue;
            w->show();
            w->setEnabled(w->objectName() != u"Image1");
        }
        // The window is tested under its own name but is not one of its controls, so it is taken
        // directly.
        QWidget* w = name == u"MainWindow" ? bench.window.get() : bench.find(name);
        QVERIFY2(w, qPrintable(name));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        QVERIFY(accessible);
        QCOMPARE(int(accessible->role()), role);
        // A box is read by the label linked to it; anything else by its own name.
        QString read = accessible->text(QAccessible::Name);
        if (role == QAccessible::ComboBox) {
            // A relation is a pair of the other object and its kind, so the first member is the
            // label. With no label linked, the name read is empty and the comparison fails.
            const auto labels = accessible->relations(QAccessible::Label);
            read = labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
        }
        QCOMPARE(read, readAs);

        // Tab from the first control round the window: the controls it reaches.
        QSet<QWidget*> reached;
        QApplication::focusWidget()->setFocus(Qt::TabFocusReason);
        // Of the 22 controls 13 are stops for Tab, so 40 presses go round three times. A control
        // not met by then is not in the chain at all.
        for (int i = 0; i < 40; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(reached.contains(w), tab);
        if (name == u"Report")
            QCOMPARE(bench.window->reportText(), QString()); // Tab went on, it typed nothing

        // Cuts the control off from the window's own actions, so that the clicks below are counted
        // without starting a transfer or asking a question. The spy is connected afterwards and is
        // not affected.
        QObject::disconnect(w, nullptr, bench.window.get(), nullptr);
        if (keys == u"press" || keys == u"space") {
            int clicks = 0;
            QUrl opened;
            // The link is a label without a clicked signal, so its presses are counted by the
            // addresses it opens. The handler catches them here and no browser starts.
            QDesktopServices::setUrlHandler("https", this, "urlOpened");
            m_opened = {};
            std::unique_ptr<QSignalSpy> spy;
            // The signal is named as text because w is known only as a QWidget, whose class has no
            // clicked signal; it is looked up in the object at run time.
            if (name != u"LabInternet")
                spy = std::make_unique<QSignalSpy>(w, SIGNAL(clicked()));
            QTest::keyClick(w, Qt::Key_Space);
            if (keys == u"press") {
                QTest::keyClick(w, Qt::Key_Return);
                // Assistive software presses a control through this interface, without a key or
                // the mouse.
                accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            clicks = spy ? int(spy->size()) : int(m_opened.size());
            // Taken back before the first comparison, since a failing one leaves the function at
            // once and the handler would stay in place for later tests.
            QDesktopServices::unsetUrlHandler("https");
            // Space, Return and the press action make 3; a button that takes Space alone makes 1.
            QCOMPARE(clicks, keys == u"press" ? 3 : 1);
            if (!spy)
                QCOMPARE(m_opened.value(0), QUrl("https://support.tavorlin.example/"));
        } else if (keys == u"down") {
            auto* box = qobject_cast<QComboBox*>(w);
            QVERIFY(box);
            // The project box already has its two entries, so this fills the terminal box, which
            // is still empty.
            if (box->count() < 2)
                bench.window->workbench().terminals().fill({"10.0.0.1", "10.0.0.2"},
                                                           {{"a", "x"}, {"b", "y"}});
            // From entry 0 one press of Down must pick entry 1, and report that as a single pick
            // by the user.
            box->setCurrentIndex(0);
            QSignalSpy chosen(box, &QComboBox::activated);
            QTest::keyClick(w, Qt::Key_Down);
            QCOMPARE(chosen.size(), 1);
            QCOMPARE(chosen.value(0).value(0).toInt(), 1);
        } else if (keys == u"type") {
            QTest::keyClicks(w, "ab");
            QVERIFY(bench.window->reportText().startsWith("ab"));
        }
    }

    void buttonsAreDrawnAboveTheirPictures()
    {
        WindowBench bench;
        // Siblings are drawn in the order of this list, later ones on top, so a button must come
        // after the picture it lies on.
        const QObjectList children = bench.window->children();
        QVERIFY(children.indexOf(bench.find("BtHmi_Download")) > children.indexOf(bench.find("ImgDload")));
        QVERIFY(children.indexOf(bench.find("BtHmi_Upload")) > children.indexOf(bench.find("ImgUload")));
        // The point is inside both: the button spans x 112 to 168 and y 168 to 192, its picture x
        // 96 to 189 and y 176 to 249. The topmost child is returned, and that is also where a
        // click goes.
        QCOMPARE(bench.window->childAt(140, 180), bench.find("BtHmi_Download"));
        // Chosen in the same way, where the lower edge of the picture at y 249 runs behind the
        // button that begins at y 232.
        QCOMPARE(bench.window->childAt(250, 245), bench.find("BtHmi_Upload"));
    }

    void fontsAndColours()
    {
        WindowBench bench;
        auto* progress = bench.find<QLabel>("Progress");
        QCOMPARE(progress->font().pointSizeF(), 9.75);
        QCOMPARE(progress->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        auto* title = bench.find<QLabel>("Label(0)");
        QVERIFY(title->font().bold());
        QCOMPARE(title->font().pointSizeF(), 9.0);
        auto* link = bench.find<QLabel>("LabInternet");
        QVERIFY(link->font().underline());
        // The alignment also holds vertical bits, so the horizontal one is masked out before
        // comparing.
        QCOMPARE(link->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        // Project paths may be typed into their box; terminals can only be picked from theirs.
        QCOMPARE(bench.find<QComboBox>("List_ProgHMI")->isEditable(), true);
        QCOMPARE(bench.find<QComboBox>("List_Hmi")->isEditable(), false);
    }

    void disablingAFrameDisablesWhatIsInside()
    {
        WindowBench bench;
        bench.window->startUp();
        // A disabled frame takes its children with it, without a change to each of them. What lies
        // in the other frame or directly on the window must stay usable.
        bench.window->setControlEnabled(Control::TerminalFrame, false);
        for (const char* name : {"List_Hmi", "PlusHmi", "DeleteHmi", "PingNG"})
            QVERIFY2(!bench.find(name)->isEnabled(), name);
        QVERIFY(bench.find("BtOpen")->isEnabled());
        bench.window->setControlEnabled(Control::PcFrame, false);
        for (const char* name : {"List_ProgHMI", "BtOpen", "DeleteProg"})
            QVERIFY2(!bench.find(name)->isEnabled(), name);
        for (const char* name : {"ImgDload", "ImgUload", "LabInternet", "Report"})
            QVERIFY2(bench.find(name)->isEnabled(), name);
    }

    void picturesActOnlyWhileTheirButtonIsEnabled()
    {
        WindowBench bench;
        bench.window->startUp();
        // The question of a transfer names the project, so one must be listed and selected.
        bench.window->insertProject(0, "/work/Line1.ipp");
        bench.window->setProjectIndex(0);
        // Upload disabled: a click on its picture asks nothing.
        QTest::mouseClick(bench.find("ImgUload"), Qt::LeftButton);
        QTest::mouseClick(bench.find("ImgDload"), Qt::LeftButton);
        // The pictures themselves are enabled and receive both clicks; it is the state of the
        // button beside them that holds the action back.
        QCOMPARE(bench.dialogs().asked.size(), 0);
        // Enabled: the same click starts the action, whose first step is its question.
        bench.window->setControlEnabled(Control::Upload, true);
        // Cancel ends the upload at its question, so no service is needed behind it.
        bench.dialogs().messageAnswers = {MsgAnswer::Cancel};
        QTest::mouseClick(bench.find("ImgUload"), Qt::LeftButton);
        QCOMPARE(bench.dialogs().messageTexts(), QStringList{"Replace /work/Line1.ipp ?"});
    }

    // A routine runs on a thread of its own, but every dialog it asks for is shown by the window's
    // thread (a widget made on another thread would not work); the routine waits for its answer.
    void aRoutinesQuestionIsAskedOnTheWindowsThread()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->setProjectText("/work/Line1.ipp");
        bench.window->setControlEnabled(Control::Upload, true);
        // Filled in while the question is being asked; it would stay null if no question came.
        QThread* askedOn = nullptr;
        // Runs on whichever thread shows the dialog, which is the thing to be found out.
        bench.dialogs().onMessage = [&](const MessageRequest&) { askedOn = QThread::currentThread(); };
        bench.dialogs().messageAnswers = {MsgAnswer::Cancel};
        QTest::mouseClick(bench.find("BtHmi_Upload"), Qt::LeftButton);
        QCOMPARE(bench.dialogs().messageTexts(), QStringList{"Replace /work/Line1.ipp ?"});
        QCOMPARE(askedOn, bench.window->thread());
    }

    void addReport_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // Even an empty text adds its line break.
        QTest::newRow("empty text") << ""
                                    << ""
                                    << "\r\n";
        QTest::newRow("plain") << ""
                               << "Connected to 10.0.0.5"
                               << "Connected to 10.0.0.5\r\n";
        QTest::newRow("holding CR LF") << ""
                                       << "one\r\ntwo"
                                       << "one\r\ntwo\r\n";
        // Typed text without a line break is not closed first: the new line is joined to it.
        QTest::newRow("after typed text") << "typed"
                                          << "next"
                                          << "typednext\r\n";
        QTest::newRow("after a typed line") << "typed\n"
                                            << "next"
                                            << "typed\r\nnext\r\n";
    }

    void addReport()
    {
        QFETCH(QString, typed);
        QFETCH(QString, line);
        WindowBench bench;
        auto* report = bench.find<QPlainTextEdit>("Report");
        report->setFocus();
        // A trailing line break gives an empty last piece, so "typed\n" becomes the word, one
        // Return, and nothing more.
        const QStringList typedLines = typed.split(u'\n');
        for (qsizetype i = 0; i < typedLines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(report, Qt::Key_Return);
            QTest::keyClicks(report, typedLines[i]);
        }
        // The caret may stand anywhere; the line still goes after the end of the whole text.
        QTextCursor cursor = report->textCursor();
        // Moved to the start, so a line inserted at the caret would come out in front of the typed
        // text.
        cursor.movePosition(QTextCursor::Start);
        report->setTextCursor(cursor);
        bench.window->addReport(line);
        // Read before events run: the text must already include a line that is still waiting to go
        // into the box.
        QTEST(bench.window->reportText(), "expected");
        // The line goes into the box once events run (or the next FTP call waits).
        QCoreApplication::processEvents();
        // The box holds bare line feeds, while the report is given out with CR LF, so they are
        // converted before comparing.
        QTEST(report->toPlainText().replace(u'\n', QStringLiteral("\r\n")), "expected");
        // The document counts a closing paragraph mark that is not part of the text. For
        // "typednext" and its line break the count is 11 and the caret must stand at 10, after the
        // last character.
        QCOMPARE(report->textCursor().position(), report->document()->characterCount() - 1);
        QCOMPARE(report->textCursor().position(), report->toPlainText().size());
    }

    // A line that has not yet gone into the box goes with a clear, and does not come back.
    void clearTakesWaitingLines()
    {
        WindowBench bench;
        bench.window->addReport(QStringLiteral("old"));
        bench.window->clearReport();
        bench.window->addReport(QStringLiteral("new"));
        // The waiting line "old" was dropped by the clear, not merely hidden until the next
        // events.
        QCOMPARE(bench.window->reportText(), QStringLiteral("new\r\n"));
        QCoreApplication::processEvents();
        // The second look is for a late arrival: what was queued before the clear must not reach
        // the box now.
        QCOMPARE(bench.find<QPlainTextEdit>("Report")->toPlainText(), QStringLiteral("new\n"));
    }

    void hourglassStaysBalanced()
    {
        WindowBench bench;
        bench.window->setHourglass(true);
        // Override cursors form a stack in Qt. Two calls to switch on, followed by as many to
        // switch off, must leave nothing on it, or the whole program would keep the waiting
        // cursor.
        bench.window->setHourglass(true);
        QVERIFY(QApplication::overrideCursor());
        bench.window->setHourglass(false);
        bench.window->setHourglass(false);
        QVERIFY(!QApplication::overrideCursor());
    }

    void closingTheIdleWindowAsksNothingAndSaves()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        showTerminals(bench.workbench(), {"10.0.0.5"}, 0);
        // The close is accepted without a question, as no phase is named in the progress line.
        QVERIFY(bench.window->close());
        QCOMPARE(bench.dialogs().asked.size(), 0);
        // Called here as the step after an accepted close; its true result says that the shutdown
        // went through, and the settings can be read.
        QVERIFY(bench.window->shutDown());
        QCOMPARE(bench.fakes.settings.values.value(MemorySettings::path("Tavorlin", "General", "Hmi0")),
                 QString("10.0.0.5"));
        // The selected terminal has index 0 in the list and is stored as 1.
        QCOMPARE(bench.fakes.settings.values.value(MemorySettings::path("Tavorlin", "General", "IdxHMI")),
                 QString("1"));
    }

    void quitDuringCleaningAsksAndCancelKeepsTheWindow()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        // The progress line is what makes the close ask: the same text returns in the question
        // after "Abort".
        bench.window->setProgressText("Cleaning ...");
        bench.dialogs().messageAnswers = {MsgAnswer::Cancel};
        // A false result means that the close was refused and the window stays.
        QVERIFY(!bench.window->close());
        QCOMPARE(bench.dialogs().asked.size(), 1);
        const MessageRequest& asked = bench.dialogs().asked.first().message;
        QCOMPARE(asked.text, QString("Abort Cleaning ..."));
        QCOMPARE(asked.title, QString("Quit Tavorlin"));
        QCOMPARE(asked.buttons, MsgButtons::OkCancel);
        QCOMPARE(asked.icon, MsgIcon::None);
        QVERIFY(bench.window->isVisible());
        // After the refusal a shutdown must decline as well, or the settings would be written
        // under a window that goes on working.
        QVERIFY(!bench.window->shutDown());
        QVERIFY(bench.fakes.settings.values.isEmpty());
    }

    void quitWithOkEndsAtOnceWithNothingWritten()
    {
        // OK ends the process itself, so the window runs in a child: this same test program.
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable makes main run the child instead of the tests, and its value tells the
        // child where to write.
        env.insert("TAVORLIN_QUIT_CHILD", dir.filePath("marker"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"-silent"});
        // Bounded to a minute, so a child whose window stays open fails the test.
        QVERIFY(child.waitForFinished(60000));
        // Together these two tell the endings apart: a crash is no normal exit, and a child that
        // survives its OK returns 3.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QFile marker(dir.filePath("marker"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The child wrote "asked" before answering OK; the shutdown would have appended "saved".
        QCOMPARE(marker.readAll(), QByteArray("asked:Abort Cleaning ..."));
    }

    void closeDuringTheRestartTailStopsTheRoutineThenShutsDownOnce()
    {
        // Declared before the bench, because the window made below writes into it and must be gone
        // first.
        Counting settings;
        WindowBench bench;
        // A window over the counting store, to see the shutdown's writes.
        bench.window = std::make_unique<MainWindow>(
            Services{bench.fakes.ftp, bench.fakes.icmp, bench.fakes.adapters, bench.fakes.telnet, settings,
                     bench.fakes.passwords, bench.fakes.dialogs},
            Config{}, QStringLiteral("/opt/tavorlin/bin"));
        bench.window->startUp();
        bench.window->show();

        // Stays at -1 if the routine is not told to stop before its deadline, which the check
        // after the run then catches.
        int passesAfterClose = -1;
        bool touchedAfterClose = false;
        // Taken before the run, while still on the window's thread.
        MainView& view = bench.workbench().view(); // as the routines see the window, from their thread
        // Returns once the routine has ended, so the variables it captures by reference can be
        // read afterwards without further waiting.
        bench.window->run([&] {
            // The restart tail: the progress line is empty while the routine still waits.
            view.setProgressText(QString());
            // Its waits, in slices as the restart's own; the close reaches the routine's thread
            // once the window has taken it.
            QDeadlineTimer deadline(10000);
            for (int pass = 0; !deadline.hasExpired(); ++pass) {
                // A few passes go by first to show that the routine is left alone before the
                // close. The timer belongs to the window, so the close runs on the window's
                // thread, and this pass comes only once.
                if (pass == 3)
                    QTimer::singleShot(0, bench.window.get(), [&] { bench.window->close(); });
                // A false result is the request to stop, and the routine must return on it. The
                // shutdown waits for that.
                if (!view.letEventsRun()) {
                    passesAfterClose = pass;
                    return;
                }
                // Looked at only while the routine still runs: a setting written by now would mean
                // that the shutdown did not wait for it.
                if (settings.saves > 0)
                    touchedAfterClose = true;
                QThread::msleep(1);
            }
        });
        // The close was posted in pass 3, so an earlier stop would have had another cause.
        QVERIFY(passesAfterClose >= 3);
        QVERIFY(!touchedAfterClose);
        // The empty progress line names no phase to abort, so the close is taken without asking
        // although a routine is running.
        QCOMPARE(bench.dialogs().asked.size(), 0);
        QVERIFY(bench.window->shutDown());
        QVERIFY(!bench.window->isVisible());
        // Remembered, so that the second close can be shown to write nothing more.
        const int saves = settings.saves;
        QVERIFY(saves > 0);
        bench.window->close();
        QCOMPARE(settings.saves, saves);
    }
};

// The child of quitWithOkEndsAtOnceWithNothingWritten: a window in the middle of a cleaning phase
// whose close is answered OK.
static int runQuitChild(int argc, char** argv, const QString& markerPath)
{
    // The child needs an application object of its own: main comes here before it makes the one
    // for the tests.
    QApplication app(argc, argv);
    // Leaves a trace in the marker file for each setting written. It appends, so the text of the
    // question stays in front and the parent would read both.
    struct Marking : MemorySettings {
        QString path;
        void saveSetting(const QString& a, const QString& s, const QString& k, const QString& v) override
        {
            QFile f(path);
            if (f.open(QIODevice::Append))
                f.write("saved");
            MemorySettings::saveSetting(a, s, k, v);
        }
    } settings;
    settings.path = markerPath;
    FakeServices fakes;
    // The window takes the marking store in place of the one in the fakes, and both are declared
    // before it.
    MainWindow window(
        {fakes.ftp, fakes.icmp, fakes.adapters, fakes.telnet, settings, fakes.passwords, fakes.dialogs},
        Config{}, "/opt/tavorlin/bin");
    window.startUp();
    window.show();
    fakes.dialogs.messageAnswers = {MsgAnswer::Ok};
    // Runs when the question comes up, before OK is handed back. The file is closed at the end of
    // this function, so its text is on disk when the process ends.
    fakes.dialogs.onMessage = [&](const MessageRequest& request) {
        QFile f(markerPath);
        if (f.open(QIODevice::WriteOnly))
            f.write("asked:" + request.text.toUtf8());
    };
    MainView& view = window.workbench().view();
    // The progress text is set first, so the close finds the cleaning phase. The close itself is
    // queued to the window's thread, because this routine runs on another one.
    window.run([&] {
        view.setProgressText("Cleaning ...");
        QMetaObject::invokeMethod(&window, [&window] { window.close(); });
    });
    return 3; // reached only when OK did not end the program
}

// Written out instead of using the Qt Test macro, since the choice between child and tests must
// fall before an application object exists.
int main(int argc, char** argv)
{
    const QString marker = qEnvironmentVariable("TAVORLIN_QUIT_CHILD");
    // Unset and empty count alike: both run the tests.
    if (!marker.isEmpty())
        return runQuitChild(argc, argv, marker);
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
