/*
 * Drives the search dialog for terminals against a scripted network, from the network typed into
 * it to the addresses that end up in the window's terminal list. A search goes through the
 * discovery service in two steps: probe tells which addresses answer, readGreetings then gives the
 * greeting or the problem of those, and the dialog makes its rows from them. The service also
 * records what it was asked and on which thread, and the tests read that record once the click or
 * key that began the search has returned. It is declared before the bench in each test, because
 * the window keeps using it until it goes.
 */
#include "gui/FindTerminalsDialog.h"
#include "support/gui/WindowBench.h"

#include <QAccessible>
#include <QAction>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace tav;

namespace {

// A network as the test scripts it: which addresses answer, and what each one's FTP port says.
struct ScriptedDiscovery : DiscoveryService {
    // A host that answers the probe. One without an FTP server has an empty greeting and a text in
    // problem; both go into the Greeting unchanged.
    struct Host {
        QString address;
        QByteArray greeting;
        QString problem;
    };
    QList<Host> hosts;
    QStringList probed;
    std::uint16_t port = 0;
    // Stays true once one call came on the window's thread, so a single check at the end covers
    // both steps of a search.
    bool onWindowThread = false;
    bool holdUntilStopped = false; // a network so slow that only the stop ends its probing
    bool stopped = false;

    ProbeRun probe(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort, const ProbeLimits&,
                   const std::function<bool()>& stop) override
    {
        onWindowThread = onWindowThread || QThread::currentThread() == qApp->thread();
        // Ends the hold after 20 seconds if no stop comes, so a broken Close makes the test fail
        // instead of hang.
        const QDeadlineTimer bound(20000);
        while (holdUntilStopped && !stop() && !bound.hasExpired())
            QThread::msleep(1);
        // Asked again after the loop, so that stopped tells a real stop from a hold that ran out
        // of time.
        stopped = stop();
        port = ftpPort;
        ProbeRun run;
        for (std::uint32_t address : addresses) {
            probed << ipv4Text(address);
            for (const Host& host : hosts)
                if (host.address == ipv4Text(address))
                    run.answers.append({address, 3});
        }
        return run;
    }
    // Matches addresses to hosts as probe does; an address that no host has yields no greeting at
    // all, not an empty one.
    QList<Greeting> readGreetings(const QList<std::uint32_t>& addresses, std::uint16_t, const ProbeLimits&,
                                  const std::function<bool()>&) override
    {
        onWindowThread = onWindowThread || QThread::currentThread() == qApp->thread();
        QList<Greeting> greetings;
        for (std::uint32_t address : addresses)
            for (const Host& host : hosts)
                if (host.address == ipv4Text(address))
                    greetings.append({address, host.greeting, host.problem});
        return greetings;
    }
};

} // namespace

class FindTerminalsTest : public QObject {
    Q_OBJECT
private slots:
    void tickedTerminalsJoinTheList()
    {
        ScriptedDiscovery discovery;
        // One host for each case: a greeting with an escape character in it, two plain servers,
        // one that the terminal list holds already, and one that answers without FTP. The hex
        // escape in the first literal ends at the bracket, which is no hex digit.
        discovery.hosts = {{"10.0.0.2", "220 \x1b[2Jpanel\r\n", {}},
                           {"10.0.0.3", "220 FTP server ready.\r\n", {}},
                           {"10.0.0.4", "220 FTP server ready.\r\n", {}},
                           {"10.0.0.5", "220 FTP server ready.\r\n", {}},
                           {"10.0.0.6", {}, "no FTP: the port refuses"}};
        Config config;
        // Not the usual FTP port 21, so the check of discovery.port below shows that the
        // configured port reached the probe.
        config.ftpPort = 2121;
        WindowBench bench(nullptr, nullptr, nullptr, nullptr, config);
        bench.window->setDiscoveryService(&discovery);
        bench.window->startUp();
        // The stored login differs from the one a found terminal gets, so the test can see that
        // adding leaves it alone.
        bench.window->workbench().terminals().fill({"10.0.0.5"}, {{"stored", "pw"}});

        bench.window->terminalMenu()->findChild<QAction*>("FindTerminals")->trigger();
        auto* dialog = bench.window->findChild<FindTerminalsDialog*>();
        QVERIFY(dialog);
        // Waits with events running, since the dialog need not be visible at the moment trigger
        // returns.
        QTRY_VERIFY(dialog->isVisible());
        auto* network = dialog->findChild<QLineEdit*>("FindNetwork");
        auto* list = dialog->findChild<QListWidget*>("FindFound");
        auto* add = dialog->findChild<QPushButton*>("FindAdd");
        auto* status = dialog->findChild<QLabel*>("FindStatus");
        for (QWidget* control : QList<QWidget*>{network, list, add})
            QVERIFY(control && !control->accessibleName().isEmpty());

        // A network too large is refused in the dialog, and nothing is probed.
        network->setText("10.0.0.0/16");
        QTest::mouseClick(dialog->findChild<QPushButton*>("FindSearch"), Qt::LeftButton);
        QVERIFY2(status->text().contains("too large to search"), qPrintable(status->text()));
        QCOMPARE(discovery.probed, QStringList());

        network->setText("10.0.0.0/29");
        QTest::mouseClick(dialog->findChild<QPushButton*>("FindSearch"), Qt::LeftButton);
        QCOMPARE(discovery.probed,
                 (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}));
        QCOMPARE(discovery.port, std::uint16_t(2121));
        QVERIFY(!discovery.onWindowThread);

        QCOMPARE(list->count(), 5);
        // The escape character must arrive as the four visible characters of its code, not as a
        // raw control character in the row.
        QVERIFY2(list->item(0)->text().contains("220 \\x1b[2Jpanel"), qPrintable(list->item(0)->text()));
        QVERIFY(!(list->item(4)->flags() & Qt::ItemIsUserCheckable)); // no FTP: nothing to add
        QVERIFY(list->item(4)->text().contains("(no FTP: the port refuses)"));
        // Nothing is ticked yet, so there is nothing to add; the first tick enables the button.
        QVERIFY(!add->isEnabled());

        // The stored one ticked as well: it stays once, as discover --add leaves it.
        list->item(1)->setCheckState(Qt::Checked);
        list->item(3)->setCheckState(Qt::Checked);
        QVERIFY(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);

        QStringList terminals;
        QStringList logins;
        for (int i = 0; i < bench.window->terminalCount(); ++i) {
            terminals << bench.window->terminalAt(i);
            // Logins are kept in a list of their own under the same index as the addresses, so
            // both are read with one i and a shift between them would show.
            logins << bench.workbench().state().terminals.logins[i].user + u'/' +
                          bench.workbench().state().terminals.logins[i].password;
        }
        QCOMPARE(terminals, (QStringList{"10.0.0.5", "10.0.0.3"}));
        QCOMPARE(logins, (QStringList{"stored/pw", "default/"}));
        QVERIFY2(status->text().contains("In the terminal list already: 10.0.0.5"),
                 qPrintable(status->text()));
        // An added terminal loses its check box, so it cannot be ticked and added a second time.
        QVERIFY(!(list->item(1)->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(list->item(2)->flags() & Qt::ItemIsUserCheckable); // not ticked, still to be had
        QVERIFY(bench.window->reportText().contains(
            "10.0.0.3 added to the terminal list with the login default and no password"));
    }

    // By keyboard and assistive software: one Return in the network's field runs one search, the
    // status is read as its text, the hosts that can be added are checkable rows with the first of
    // them current (so the first Space ticks it), and "Add ticked" on a listed terminal says so.
    void searchedAndAddedByKeyboard()
    {
        ScriptedDiscovery discovery;
        // The host without FTP comes first here, so a current row of 1 shows that the dialog
        // passes over a row that cannot be ticked.
        discovery.hosts = {{"10.0.0.2", {}, "no FTP: the port refuses"},
                           {"10.0.0.3", "220 FTP server ready.\r\n", {}},
                           {"10.0.0.4", "220 FTP server ready.\r\n", {}}};
        WindowBench bench;
        bench.window->setDiscoveryService(&discovery);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({"10.0.0.3"}, {{"stored", "pw"}});
        // Takes away what start-up reported, so the count of search lines below belongs to this
        // search.
        bench.window->clearReport();
        FindTerminalsDialog* dialog = bench.window->findTerminalsDialog();
        dialog->show();
        // Keyboard focus takes effect only in an active window, so the focus changes below wait
        // for it.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* network = dialog->findChild<QLineEdit*>("FindNetwork");
        auto* list = dialog->findChild<QListWidget*>("FindFound");
        auto* status = dialog->findChild<QLabel*>("FindStatus");
        network->setFocus();
        network->setText("10.0.0.0/29");

        QTest::keyClick(network, Qt::Key_Return);

        // If both the field and a default button took the Return, the network would be probed
        // twice and this count would be 2.
        QCOMPARE(discovery.probed.count("10.0.0.1"), 1);
        QCOMPARE(bench.window->reportText().count("Find terminals: "), 1);
        // Kept for the second status text further down: the name is asked for anew there, so it
        // must follow the label's change.
        QAccessibleInterface* statusRead = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(statusRead->text(QAccessible::Name), status->text());
        QVERIFY2(status->text().contains("10.0.0.0/29"), qPrintable(status->text()));
        QCOMPARE(list->count(), 3);
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
        QVERIFY(rows && rows->tableInterface());
        // Looks the cell up again on each call, so the same lambda sees the tick that Space makes
        // later.
        const auto cellState = [&](int row) { return rows->tableInterface()->cellAt(row, 0)->state(); };
        QVERIFY(!cellState(0).checkable); // no FTP server: nothing to add
        QVERIFY(cellState(1).checkable && !cellState(1).checked);
        QVERIFY(cellState(2).checkable && !cellState(2).checked);
        QCOMPARE(list->currentRow(), 1);

        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        QVERIFY(cellState(1).checked);
        QTest::mouseClick(dialog->findChild<QPushButton*>("FindAdd"), Qt::LeftButton);

        QVERIFY2(status->text().contains("In the terminal list already: 10.0.0.3"),
                 qPrintable(status->text()));
        QCOMPARE(statusRead->text(QAccessible::Name), status->text());
        QVERIFY2(bench.window->reportText().contains("10.0.0.3 is in the terminal list already\r\n"),
                 qPrintable(bench.window->reportText()));
        QCOMPARE(bench.window->terminalCount(), 1);
    }

    void closeStopsTheSearch()
    {
        ScriptedDiscovery discovery;
        // Set before the search starts: the probe then returns when it is told to stop, or after
        // its 20 seconds.
        discovery.holdUntilStopped = true;
        WindowBench bench;
        bench.window->setDiscoveryService(&discovery);
        bench.window->startUp();
        FindTerminalsDialog* dialog = bench.window->findTerminalsDialog();
        dialog->open();
        dialog->findChild<QLineEdit*>("FindNetwork")->setText("10.0.0.0/24");

        // The window takes input while the search runs: Close reaches the dialog and ends it.
        auto* close = dialog->findChild<QPushButton*>("FindClose");
        // Queued before Search is clicked, because that click does not return until the search is
        // over. The timer fires in the events that run meanwhile.
        QTimer::singleShot(0, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
        QTest::mouseClick(dialog->findChild<QPushButton*>("FindSearch"), Qt::LeftButton);

        // True only if the stop reached the probe itself; a dialog that merely closed would leave
        // it false.
        QVERIFY(discovery.stopped);
        QVERIFY(!dialog->isVisible());
        QVERIFY2(bench.window->reportText().contains("(the search was stopped before its end)"),
                 qPrintable(bench.window->reportText()));
    }
};

QTEST_MAIN(FindTerminalsTest)
#include "test_find_terminals.moc"
