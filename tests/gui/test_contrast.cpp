// Every text of the main window reads at a contrast of at least 4.5:1, measured on its rendering,
// under a light and a dark desktop palette, at scale 1 and 2, with the transfer buttons usable and
// disabled: the window keeps its own light face throughout.
#include "support/gui/TextContrast.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QtTest>

using namespace tav;

namespace {

// Reports one reply to every echo over a buffer set to zero, so nothing left in it from before can
// be read as part of the reply.
struct AnsweringIcmp : SilentIcmp {
    std::uint32_t sendEcho(IcmpHandle, std::uint32_t, const IpOptionInformation&,
                           std::span<std::uint8_t> reply, std::uint32_t) override
    {
        std::fill(reply.begin(), reply.end(), std::uint8_t{0});
        return 1;
    }
};

// Hands out the same nonzero handle for any address and login, so a connection counts as made
// without a network; the other calls stay those of UnreachableFtp.
struct ConnectingFtp : UnreachableFtp {
    InternetHandle connectTo(InternetHandle, const QString&, quint16, const QString&, const QString&) override
    {
        return 7;
    }
};

} // namespace

class ContrastTest : public QObject {
    Q_OBJECT
private slots:
    void everyTextReads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("connected");
        // Two palettes, two scales and two button states give 8 rows, named like "dark, scale 2,
        // buttons disabled".
        for (const bool dark : {false, true})
            for (const qreal scale : {1.0, 2.0})
                for (const bool connected : {true, false})
                    QTest::addRow("%s, scale %g, %s", dark ? "dark" : "light", scale,
                                  connected ? "connected" : "buttons disabled")
                        << dark << scale << connected;
    }

    void everyTextReads()
    {
        QFETCH(bool, dark);
        QFETCH(qreal, scale);
        QFETCH(bool, connected);
        // The palette belongs to the application, not to the window, so it is kept here and put
        // back once the row is done.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark ? darkDesktopPalette() : QApplication::style()->standardPalette());
        {
            // The services are declared before the bench and so outlive it, and the block ends the
            // window before the palette changes back.
            AnsweringIcmp icmp;
            ConnectingFtp ftp;
            SilentIcmp silent;
            // The echo service alone decides the row: an answer leads to enabled transfer buttons,
            // silence leaves them disabled. The FTP service is the same in both cases.
            WindowBench bench(&ftp, connected ? static_cast<IcmpService*>(&icmp) : &silent);
            bench.window->startUp();
            bench.window->workbench().projects().fill({"/home/tech/projects/Line1.ipp"});
            bench.window->workbench().terminals().fill({"192.168.0.10"}, {{"default", "secret"}});
            bench.window->addReport("Line1.ipp");
            bench.window->setProgressText("Downloading ...");
            bench.window->show();
            QCoreApplication::processEvents(); // the report's line goes in
            QCOMPARE(bench.find("BtHmi_Download")->isEnabled(), connected);

            // Measured after events have run, so the report already shows its line.
            const QList<TextContrast> measured = measureTextContrast(*bench.window, scale);
            QStringList controls;
            for (const TextContrast& text : measured) {
                controls << text.control;
                qInfo("%-16s %5.2f : 1", qPrintable(text.control), text.ratio);
                QVERIFY2(text.ratio >= 4.5,
                         qPrintable(QStringLiteral("%1: %2 : 1").arg(text.control).arg(text.ratio)));
            }
            controls.sort();
            // The ratios alone would also pass on an empty measurement. Comparing the sorted names
            // catches a text that was not measured, or a new one that is not expected here.
            QCOMPARE(controls,
                     (QStringList{"BtHmi_Download", "BtHmi_Upload", "FramePC", "FrameZR", "LabInternet",
                                  "Label(0)", "Label(2)", "List_Hmi", "List_ProgHMI", "Progress", "Report"}));
        }
        QApplication::setPalette(before);
    }
};

QTEST_MAIN(ContrastTest)
#include "test_contrast.moc"
