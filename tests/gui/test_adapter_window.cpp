/*
 * Tests the window that offers a list of network adapters and closes once a line is selected. One
 * test checks its fixed look and contents, one tries the ways a user can close it, and one checks
 * that the call showing it returns only after it has closed. The child widgets are reached by
 * object name, so those names are part of what is tested. Since the blocking call holds up the
 * test function, timers act on the window from inside the event loop that the call runs.
 */
#include "gui/AdapterWindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

using tav::AdapterWindow;

namespace {

// The tests pick rows 1 and 2 by number, so at least three lines must stay here.
const QStringList kLines{QStringLiteral("0- eth0                                IP:192.168.0.2"),
                         QStringLiteral("1- eth1                                IP:10.0.0.2"),
                         QStringLiteral("2- wlan0                               IP:0.0.0.0")};

// Finds the window that showAdapterWindow makes itself and gives no pointer to. A hidden one does
// not count, so null means that none is open, which the last test relies on both while waiting and
// at its end.
QWidget* openAdapterWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("ETN_Adaptor") && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TestAdapterWindow : public QObject {
    Q_OBJECT
private slots:
    void layout();
    // Qt Test runs a slot ending in _data first, to fill the table, and then the slot it is named
    // after once for each row.
    void closes_data();
    void closes();
    void showAdapterWindowWaitsForTheClose_data();
    void showAdapterWindowWaitsForTheClose();
};

void TestAdapterWindow::layout()
{
    AdapterWindow window(kLines);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("ETN_Adaptor"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ethernet adaptor list"));
    QCOMPARE(window.size(), QSize(472, 128));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(window.isWindow());
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));

    auto* label = window.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(8, 8, 457, 17));
    QCOMPARE(
        label->text(),
        QStringLiteral(
            "Be aware that your computer uses several Ethernet adapter. Choose the one you want to use !"));

    auto* list = window.findChild<QListWidget*>(QStringLiteral("ListEth"));
    QVERIFY(list);
    QCOMPARE(list->geometry(), QRect(8, 32, 449, 82));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    // With sorting on, a row number would no longer match the place of its line in the list passed
    // in.
    QVERIFY(!list->isSortingEnabled());
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    QCOMPARE(shown, kLines);
    // Nothing may be selected at the start, because a selection is what closes the window.
    QVERIFY(list->selectedItems().isEmpty());
}

void TestAdapterWindow::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse click on a line") << QStringLiteral("click");
    QTest::newRow("arrow key from no current line") << QStringLiteral("down");
    QTest::newRow("arrow key from a current, unselected line") << QStringLiteral("down-from-current");
    QTest::newRow("space on the current line") << QStringLiteral("space");
    QTest::newRow("close button") << QStringLiteral("close");
}

void TestAdapterWindow::closes()
{
    QFETCH(QString, how);

    AdapterWindow window(kLines);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = window.findChild<QListWidget*>(QStringLiteral("ListEth"));
    QVERIFY(list);
    list->setFocus();

    if (how == QStringLiteral("click")) {
        // The item's rectangle is in viewport coordinates, so the click has to go to the viewport
        // and not to the list around it.
        const QRect line = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
    } else if (how == QStringLiteral("down")) {
        // Gaining focus may already have made a line current; -1 clears that, so the key starts
        // from no line at all.
        list->setCurrentRow(-1);
        QTest::keyClick(list, Qt::Key_Down);
    } else if (how == QStringLiteral("down-from-current")) {
        // As the view does when it gains focus: a current line that is not selected.
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        // A line that is merely current must not close the window; otherwise the key press below
        // would prove nothing.
        QVERIFY(window.isVisible());
        QTest::keyClick(list, Qt::Key_Down);
    } else if (how == QStringLiteral("space")) {
        list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        QVERIFY(window.isVisible());
        QTest::keyClick(list, Qt::Key_Space);
    } else {
        QVERIFY(window.close());
    }
    // Keeps the event loop running until the window is hidden, so a close that happens only after
    // the input event still passes.
    QTRY_VERIFY(!window.isVisible());
}

void TestAdapterWindow::showAdapterWindowWaitsForTheClose_data()
{
    QTest::addColumn<bool>("select");
    QTest::newRow("a line selected") << true;
    QTest::newRow("close button") << false;
}

void TestAdapterWindow::showAdapterWindowWaitsForTheClose()
{
    QFETCH(bool, select);

    // Once the modal window is up, select a line or close it; showAdapterWindow returns only then.
    bool actedWhileOpen = false;
    // Polls every 10 ms, because the window does not exist until the blocking call below has
    // started.
    QTimer poke;
    poke.setInterval(10);
    connect(&poke, &QTimer::timeout, this, [&] {
        QWidget* window = openAdapterWindow();
        if (!window)
            return;
        // Stopped before acting, so that no second timeout touches a window that is already
        // closing.
        poke.stop();
        actedWhileOpen = true;
        // Selects through the item, without mouse or keyboard, so the selection itself has to end
        // the call.
        if (select)
            window->findChild<QListWidget*>(QStringLiteral("ListEth"))->item(2)->setSelected(true);
        else
            window->close();
    });
    // Should the window never let go, end its loop so the test fails instead of hanging.
    bool gaveUp = false;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [&gaveUp] {
        gaveUp = true;
        QCoreApplication::exit(1);
    });
    poke.start();
    giveUp.start(20000);

    tav::showAdapterWindow(kLines);

    // Without this, a call that returned at once without showing a window would pass the two
    // checks below.
    QVERIFY(actedWhileOpen);
    QVERIFY(!gaveUp);
    QVERIFY(!openAdapterWindow());
}

// The test needs the full QApplication that this macro sets up for widgets. The class is declared
// in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestAdapterWindow)
#include "test_adapter_window.moc"
