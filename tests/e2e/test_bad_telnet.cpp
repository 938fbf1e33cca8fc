// What a terminal's Telnet console may send besides its dialogue (NUL bytes, option negotiation, a
// flood of text), through a download in the real main window against the simulated terminal: the
// restart has its right outcome, the report keeps what arrived without growing beyond it, and the
// window is usable afterwards.
#include "support/LiveBench.h"
#include "support/gui/WindowBench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

constexpr qsizetype kFloodBytes = 4 * 1024 * 1024;

// The simulator's flood without its line ends: numbered lines of 64 bytes each.
QString floodText()
{
    QString flood;
    flood.reserve(kFloodBytes);
    for (qsizetype n = 0; n < kFloodBytes / 64; ++n)
        flood += QStringLiteral("%1 the quick brown fox jumps over the lazy dog 0123456789")
                     .arg(n % 1024, 7, 10, QChar(u'0'));
    return flood;
}

// The text with its control characters and the bytes above 126 written as \xNN, for messages.
QString visible(const QString& text)
{
    QString shown;
    for (const QChar c : text)
        shown += c.unicode() < 32 || c.unicode() > 126
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'))
                     : QString(c);
    return shown;
}

QStringList telnetLog(const SimTerminal& sim)
{
    QStringList lines;
    for (const QString& line : sim.log())
        if (line.startsWith(u"TELNET "))
            lines << line.mid(7);
    return lines;
}

} // namespace

class BadTelnetTest : public QObject {
    Q_OBJECT
private slots:
    void junk_data()
    {
        QTest::addColumn<QStringList>("kinds");
        // Patterns that the report matches. Where a NUL came, the report may keep it, drop it or show
        // a sign for it, but the text around it stays; Telnet commands never reach the report. Where
        // the terminal sent twice, its bytes may come as two chunks, each a line of its own.
        QTest::addColumn<QStringList>("inReport");
        // The refusals that the terminal gets of its requests (DO TTYPE, DO TSPEED, WILL ECHO,
        // WILL SGA), in their order.
        QTest::addColumn<QStringList>("refusals");
        const QString nul = QStringLiteral("[^\\n]{0,4}");
        const QString chunk = QStringLiteral("(?:\\r\\n)?");
        const QString banner = "\r\n" + nul + "Operator terminal," + nul + " remote console\r\n";
        const QStringList refused{"WONT 24", "WONT 32", "DONT 1", "DONT 3"};
        QTest::newRow("NUL bytes") << QStringList{"nul"}
                                   << QStringList{banner, "default\r\n" + nul + chunk + "Password: "}
                                   << QStringList();
        QTest::newRow("option negotiation")
            << QStringList{"iac"}
            << QStringList{"\r\nOperator terminal, remote console\r\n", "default\r\n" + chunk + "Password: "}
            << refused;
        QTest::newRow("flood of text")
            << QStringList{"flood"} << QStringList{"Welcome!\r\n"} << QStringList();
        QTest::newRow("all at once") << QStringList{"nul", "iac", "flood"}
                                     << QStringList{banner, "Welcome!\r\n"} << refused;
    }

    void junk()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, inReport);

        // setup: the window over the real FTP layer and TCP client, connected to the terminal
        SimTerminal sim;
        SimTerminal::Options options;
        for (const QString& kind : kinds)
            options.extraArguments << "--telnet-junk" << kind;
        QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
        QTemporaryDir local;
        QFile project(local.filePath("P.ipp"));
        QVERIFY(project.open(QIODevice::WriteOnly) && project.write("project") == 7);
        project.close();
        AnsweringIcmp icmp;
        PocoFtpService ftp(FtpOptions{5000, 5000});
        QtTcpClient telnet;
        Config config;
        config.ftpPort = sim.ftpPort();
        config.telnetPort = sim.telnetPort();
        config.backupBeforeDownload = false; // only the restart's report is looked at here
        WindowBench bench(&ftp, &icmp, nullptr, &telnet, config);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({sim.host()}, {TerminalLogin{"default", "secret"}});
        QVERIFY(bench.window->workbench().link().connection() != kNoHandle);
        bench.window->setProjectText(project.fileName());
        bench.dialogs().messageAnswers = {MsgAnswer::Ok};
        sim.clearLog();
        QElapsedTimer clock;
        clock.start();

        // action
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        // verify: the restart's outcome; the program refused each option request and sent only its
        // lines besides
        const QString report = bench.window->reportText();
        QFETCH(QStringList, refusals);
        QStringList answered;
        for (const QString& line : sim.log())
            if (line.startsWith(u"TELNET-OPTION "))
                answered << line.mid(14);
        QCOMPARE(answered, refusals);
        QVERIFY2(!report.contains(QChar(0xff)), qPrintable(visible(report.left(300))));
        QVERIFY2(report.startsWith("P.ipp\r\n"), qPrintable(report.left(200)));
        QVERIFY(report.contains("\r\nDownload Completed\r\n"));
        QVERIFY(!report.contains("Reset failed"));
        QVERIFY(report.endsWith("\r\nConnected to 127.0.0.1\r\n"));
        const QStringList sent = telnetLog(sim);
        QCOMPARE(sent.mid(0, 3), (QStringList{"CONNECT", "default", "secret"}));
        QCOMPARE(sent.last(), QStringLiteral("CLOSE"));
        QVERIFY2(sent.size() <= 5, qPrintable(sent.join(" | ")));
        QVERIFY(sent.size() == 4 || sent[3] == QLatin1String("reset"));

        // verify: the report holds what arrived and grew no further than that
        for (const QString& pattern : inReport)
            QVERIFY2(report.contains(QRegularExpression(pattern)),
                     qPrintable(visible(pattern) + " not in " + visible(report.left(300))));
        if (kinds.contains("flood")) {
            // Each chunk is a line of its own; without the line ends, what arrived is the flood's
            // start, unaltered. Its rest may be cut off when the link closes after "reset" (even
            // when the terminal got "reset", the flood may still have been on its way), and then the
            // program's own next line follows what arrived.
            QString joined = report;
            joined.remove(QStringLiteral("\r\n"));
            const QString flood = floodText();
            const QStringView arrived = QStringView(joined).mid(joined.indexOf(u"Welcome!") + 8);
            const auto differ = std::mismatch(flood.begin(), flood.end(), arrived.begin(), arrived.end());
            const qsizetype same = differ.first - flood.begin();
            QVERIFY2(same >= 64 &&
                         (same == flood.size() || arrived.mid(same).startsWith(u"Download Completed")),
                     qPrintable(QString::number(same) + " " + arrived.mid(same, 80).toString()));
        }
        QVERIFY2(report.size() < kFloodBytes + 64 * 1024, qPrintable(QString::number(report.size())));
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));

        // verify: the window is usable again
        for (const char* name : {"BtHmi_Download", "BtHmi_Upload", "FrameZR", "FramePC"})
            QVERIFY2(bench.find(name)->isEnabled(), name);
        QVERIFY(!bench.find("PingOk")->isHidden());
        QCOMPARE(bench.find<QWidget>("Progress")->property("text").toString(), QString());
        QCOMPARE(bench.dialogs().unscripted, 0);
    }
};

QTEST_MAIN(BadTelnetTest)
#include "test_bad_telnet.moc"
