// The window's routines: one after another, a waiting choice of a list replaced by the last one,
// a waiting transfer started only in the state it was clicked in, and the sign that a request waits.
#include "gui/RoutineThread.h"
#include "support/gui/WindowBench.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QtTest>

#include <atomic>

using namespace tav;

namespace {

// What ran on the routines' thread, in order; written there, read once the queue is idle.
struct Journal {
    QMutex mutex;
    QStringList lines;
    void add(const QString& line)
    {
        const QMutexLocker lock(&mutex);
        lines << line;
    }
};

} // namespace

class RoutineQueueTest : public QObject {
    Q_OBJECT
private slots:
    // setup: a routine that lets its thread's events run until released; action: requests asked
    // for meanwhile; verify: none starts inside it, and a list's waiting choice gives way to a later one.
    void requestsRunOneAfterAnother_data()
    {
        QTest::addColumn<QList<int>>("kinds"); // RoutineKind of each request asked for meanwhile
        QTest::addColumn<QStringList>("ran");
        using K = RoutineKind;
        QTest::newRow("others in order")
            << QList<int>{int(K::Other), int(K::Other), int(K::Other)} << QStringList{"first", "1", "2", "3"};
        QTest::newRow("the last terminal choice")
            << QList<int>{int(K::TerminalSelection), int(K::TerminalSelection), int(K::TerminalSelection)}
            << QStringList{"first", "3"};
        QTest::newRow("each list its own")
            << QList<int>{int(K::TerminalSelection), int(K::ProjectSelection), int(K::Other),
                          int(K::TerminalSelection), int(K::ProjectSelection)}
            << QStringList{"first", "4", "5", "3"};
    }

    void requestsRunOneAfterAnother()
    {
        QFETCH(QList<int>, kinds);
        RoutineThread routines;
        Journal journal;
        std::atomic<bool> release = false;
        QStringList waitingSeen;
        QTimer asker;
        asker.setSingleShot(true);
        connect(&asker, &QTimer::timeout, [&] {
            for (int i = 0; i < kinds.size(); ++i) {
                const QString name = QString::number(i + 1);
                routines.post(
                    RoutineRequest{[&journal, name] { journal.add(name); }, RoutineKind(kinds[i]), name});
            }
            waitingSeen = routines.waiting();
            release = true;
        });
        asker.start(0);
        routines.runAndWait([&] {
            while (!release)
                QCoreApplication::processEvents(QEventLoop::AllEvents); // a routine's own event passes
            journal.add(QStringLiteral("first"));
        });
        QVERIFY(routines.idle());
        QTEST(journal.lines, "ran");
        QFETCH(QStringList, ran);
        QCOMPARE(waitingSeen, ran.mid(1));
    }

    // A request that waited is checked before it runs; one that started at once is not.
    void aRequestThatWaitedIsCheckedFirst()
    {
        RoutineThread routines;
        Journal journal;
        const auto request = [&](const QString& name, bool holds) {
            return RoutineRequest{[&journal, name] { journal.add(name); }, RoutineKind::Other, name,
                                  [&journal, name, holds] {
                                      journal.add(name + QStringLiteral(" checked"));
                                      return holds;
                                  }};
        };
        routines.postAndWait(request("alone", false));
        std::atomic<bool> release = false;
        QTimer::singleShot(0, [&] {
            routines.post(request("dropped", false));
            routines.post(request("kept", true));
            release = true;
        });
        routines.runAndWait([&] {
            while (!release)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
        QCOMPARE(journal.lines, (QStringList{"alone", "dropped checked", "kept checked", "kept"}));
    }

    // setup: a window with two terminals and Download usable; action: Download clicked while another
    // routine runs, which leaves the window as it was or changes it; verify: the sign that it waits,
    // then the download asked for only where nothing changed, else one line that says why not.
    void aWaitingTransferRunsOnlyInItsState_data()
    {
        QTest::addColumn<int>("change"); // 0 none, 1 another terminal chosen, 2 Download disabled
        QTest::addColumn<QString>("line");
        QTest::newRow("unchanged") << 0 << QString();
        QTest::newRow("another terminal")
            << 1 << QString("Download not started: the terminal or the project changed while it waited");
        QTest::newRow("download disabled")
            << 2 << QString("Download not started: Download cannot be used now");
    }

    void aWaitingTransferRunsOnlyInItsState()
    {
        QFETCH(int, change);
        QFETCH(QString, line);
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        bench.window->workbench().terminals().fill({"10.0.0.1", "10.0.0.2"},
                                                   {TerminalLogin{"a", "x"}, TerminalLogin{"b", "y"}});
        bench.window->setControlEnabled(Control::Download, true);
        bench.window->clearReport();
        bench.dialogs().asked.clear();
        auto* progress = bench.find<QLabel>("Progress");
        MainView& view = bench.workbench().view(); // as the routines see the window

        std::atomic<bool> release = false;
        QString tipWhileWaiting;
        Qt::CursorShape pointerWhileWaiting = Qt::ArrowCursor;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            if (progress->toolTip().isEmpty())
                return;
            watcher.stop();
            tipWhileWaiting = progress->toolTip();
            pointerWhileWaiting = bench.window->cursor().shape();
            release = true;
        });
        watcher.start(5);
        QTimer::singleShot(0, [&] { QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton); });
        bench.window->run([&] {
            while (!release)
                view.letEventsRun();
            if (change == 1)
                bench.window->workbench().selectTerminal(1);
            else if (change == 2)
                view.setControlEnabled(Control::Download, false);
        });

        QCOMPARE(tipWhileWaiting, QString("Waiting for the running step to end: Download"));
        QCOMPARE(pointerWhileWaiting, Qt::BusyCursor);
        QCOMPARE(progress->toolTip(), QString());
        QCOMPARE(bench.window->cursor().shape(), Qt::ArrowCursor);
        const bool confirmationAsked =
            bench.dialogs().messageTexts().contains(QStringLiteral("Download  into 10.0.0.1 ?"));
        QCOMPARE(confirmationAsked, line.isEmpty());
        if (!line.isEmpty())
            QVERIFY2(bench.window->reportText().endsWith(line + "\r\n"),
                     qPrintable(bench.window->reportText()));
    }
};

QTEST_MAIN(RoutineQueueTest)
#include "test_routine_queue.moc"
