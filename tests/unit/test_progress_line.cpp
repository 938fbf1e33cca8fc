/*
 * Checks the dotted progress line and the order in which the view is locked and released around a
 * transfer. The tests drive the free functions against a HeadlessView, which records painted
 * progress texts, control states and, once tracing is on, a list of events. Leaving a download
 * takes two calls, first stage then last stage, with the restart work between them; leaving an
 * upload takes one call that runs a callback on the way.
 */
#include "view/ProgressLine.h"
#include "workbench/HeadlessView.h"

#include <QtTest>

using namespace tav;

class ProgressLineTest : public QObject {
    Q_OBJECT
private slots:
    void stepsAndReset_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("kept"); // dots the line keeps before a step resets it
        // Caption and dots together fill 25 characters: "Cleaning " has 9, which leaves room for
        // 16.
        QTest::newRow("cleaning") << caption::Cleaning << 16;
        QTest::newRow("downloading") << caption::Downloading << 13;
        QTest::newRow("uploading") << caption::Uploading << 15;
    }

    void stepsAndReset()
    {
        QFETCH(QString, caption);
        QFETCH(int, kept);
        HeadlessView view;
        view.setProgressText(caption);

        for (int i = 1; i <= kept; ++i)
            progressStep(view, caption);
        QCOMPARE(view.progressText(), caption + QString(kept, u'.'));
        QCOMPARE(view.progressText().size(), 25);

        // The step past 25 characters is painted once with its dot, then falls back to the caption.
        progressStep(view, caption);
        QCOMPARE(view.paintedProgress.last(), caption + QString(kept + 1, u'.'));
        QCOMPARE(view.progressText(), caption);

        progressStep(view, caption);
        QCOMPARE(view.progressText(), caption + u'.');
        // Falling back to the caption is not painted. For "Cleaning " that makes 16 steps, the
        // overflowing one and the one after it, 18 in total.
        QCOMPARE(view.paintedProgress.size(), kept + 2);
    }

    void busyStateOrders_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("expected");
        // Lists are compared whole, so an extra, missing or moved event fails the row. A download
        // paints only the progress text, an upload the whole window.
        QTest::newRow("enter for a download")
            << "enter download" << QStringList{"report cleared",        "hourglass on",
                                               "BtHmi_Upload disabled", "BtHmi_Download disabled",
                                               "progress Cleaning ",    "FrameZR disabled",
                                               "FramePC disabled",      "progress painted Cleaning "};
        QTest::newRow("enter for an upload")
            << "enter upload"
            << QStringList{"report cleared",          "hourglass on",     "BtHmi_Upload disabled",
                           "BtHmi_Download disabled", "FrameZR disabled", "FramePC disabled",
                           "progress Uploading ",     "window painted"};
        QTest::newRow("leave after an upload")
            << "leave upload"
            << QStringList{"hourglass off",          "listing closed", "BtHmi_Upload enabled",
                           "BtHmi_Download enabled", "progress ",      "FrameZR enabled",
                           "FramePC enabled"};
        QTest::newRow("leave after a download")
            << "leave download"
            << QStringList{"hourglass off", "BtHmi_Upload enabled", "BtHmi_Download enabled", "progress ",
                           "restart tail",  "FrameZR enabled",      "FramePC enabled"};
    }

    void busyStateOrders()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, expected);
        HeadlessView view;
        // Tracing has to be on before the call, or its events would be missing from the list.
        view.tracing = true;
        if (which == "enter download") {
            enterBusyForDownload(view);
        } else if (which == "enter upload") {
            enterBusyForUpload(view);
        } else if (which == "leave upload") {
            // The callback's entry shows that it runs after the hourglass goes off and before the
            // buttons come back.
            leaveBusyAfterUpload(view, [&] { view.trace << "listing closed"; });
        } else {
            leaveBusyAfterDownloadFirstStage(view);
            // This entry marks the gap between the stages: buttons are enabled before it, the
            // frames only after it.
            view.trace << "restart tail";
            leaveBusyAfterDownloadLastStage(view);
        }
        QCOMPARE(view.trace, expected);
    }

    void busyStateBlocksTheLists()
    {
        HeadlessView view;
        enterBusyForDownload(view);
        // Entering disables just two buttons and two frames, so the boxes and the other buttons
        // must count as disabled through the frame that holds them.
        for (Control c :
             {Control::TerminalBox, Control::AddTerminal, Control::DeleteTerminal, Control::ProjectBox,
              Control::OpenProject, Control::DeleteProject, Control::Download, Control::Upload})
            QVERIFY2(!view.controlEnabled(c), qPrintable(HeadlessView::nameOf(c)));
        QVERIFY(view.hourglass());
        leaveBusyAfterDownloadFirstStage(view);
        QVERIFY(view.progressText().isEmpty());
        QVERIFY(!view.controlEnabled(Control::TerminalBox)); // the frames wait for the restart tail
        leaveBusyAfterDownloadLastStage(view);
        QVERIFY(view.controlEnabled(Control::TerminalBox));
        QVERIFY(!view.hourglass());
    }
};

QTEST_GUILESS_MAIN(ProgressLineTest)
#include "test_progress_line.moc"
