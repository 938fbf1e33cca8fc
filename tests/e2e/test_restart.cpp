// The terminal restart over Telnet that ends a download, and its closing steps, against the
// simulated terminal; and the TCP client on its own against a loopback listener.
#include "support/LiveBench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

const QString kNotice = QStringLiteral("ZR restarting ....");
constexpr qint64 kLoadRoomMs = 10000;
const QString kConnected = QStringLiteral("Connected to 127.0.0.1");

// A terminal, a bench connected to it and a one-file project ready to be downloaded; every report
// line is kept with the time at which it was written.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QElapsedTimer clock;
    QStringList reports;
    QList<qint64> reportTimes;
    qint64 noticeTime = -1;

    bool start(const QStringList& simArguments)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options) || !local.isValid()) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        QFile project(local.filePath("P.ipp"));
        if (!project.open(QIODevice::WriteOnly) || project.write("project") != 7)
            return false;
        project.close();
        bench = std::make_unique<LiveBench>(sim);
        bench->addTerminal(sim);
        bench->view.setProjectText(project.fileName());
        clock.start();
        bench->view.onReport = [this](const QString& line) {
            reports << line;
            reportTimes << clock.elapsed();
        };
        bench->dialogs().onMessage = [this](const MessageRequest& request) {
            if (request.text == kNotice)
                noticeTime = clock.elapsed();
        };
        return bench->workbench().link().connection() != kNoHandle;
    }

    void download()
    {
        bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        reports.clear();
        reportTimes.clear();
        sim.clearLog();
        bench->bench->runDownload();
    }

    HeadlessView& view() { return bench->view; }
    qint64 timeOf(const QString& line) const { return reportTimes.value(reports.indexOf(line), -1); }
    bool logged(const QString& line) const { return sim.log().contains(line); }
};

} // namespace

class RestartTest : public QObject {
    Q_OBJECT
private slots:
    void telnetDialogue_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("passwordSent");
        QTest::addColumn<QString>("outcome"); // the report line of the dialogue's end, if any

        QTest::newRow("port refused") << QStringList{"--telnet-refuse"} << false << false << QString();
        QTest::newRow("no echo") << QStringList{"--telnet-no-echo"} << true << false << "Reset failed";
        QTest::newRow("welcome in other case")
            << QStringList{"--welcome-case"} << true << true << "Reset failed";
        QTest::newRow("welcome split") << QStringList{"--welcome-split"} << true << true << "Reset failed";
        QTest::newRow("good dialogue") << QStringList{} << true << true << "Download Completed";
        QTest::newRow("password echoed")
            << QStringList{"--echo-password"} << true << true << "Download Completed";
    }

    void telnetDialogue()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, connects);
        QFETCH(bool, passwordSent);
        QFETCH(QString, outcome);

        // setup
        Rig rig;
        QVERIFY(rig.start(simArguments));

        rig.view().tracing = true;

        // action
        rig.download();

        // verify: what the terminal received
        QCOMPARE(rig.logged("TELNET CONNECT"), connects);
        QCOMPARE(rig.logged("TELNET default"), connects);
        QCOMPARE(rig.logged("TELNET secret"), passwordSent);
        const bool completed = outcome == QLatin1String("Download Completed");
        QCOMPARE(rig.logged("TELNET reset"), completed);

        // verify: the report
        QCOMPARE(rig.reports.first(), QStringLiteral("P.ipp"));
        QCOMPARE(rig.reports.count("Reset failed"), outcome == QLatin1String("Reset failed") ? 1 : 0);
        QCOMPARE(rig.reports.count("Download Completed"), completed ? 1 : 0);
        // The refused link is told by the client's own error line; a link that the terminal ends
        // after "reset" is no error.
        const QStringList errors = rig.reports.filter(QRegularExpression("^erreur Winock"));
        if (connects)
            QCOMPARE(errors, QStringList());
        else
            QCOMPARE(errors, QStringList{"erreur WinockConnection refused"});
        if (!outcome.isEmpty())
            QCOMPARE(rig.reports[rig.reports.size() - 2], outcome);
        // The password never reaches the report, also where the terminal echoes it.
        QVERIFY(!rig.reports.join(u'|').contains(QStringLiteral("secret")));
        QCOMPARE(rig.reports.join(u'|').contains(QStringLiteral("********")),
                 simArguments.contains(QStringLiteral("--echo-password")));

        // verify: the closing steps ran in every case
        QCOMPARE(rig.bench->dialogs().messageTexts().count(kNotice), 1);
        QCOMPARE(rig.reports.last(), kConnected);
        QCOMPARE(rig.logged("TELNET CLOSE"), connects);
        QCOMPARE(rig.bench->telnet.state(), 0);
        // After the last file: PingOk hidden once "reset" is sent, the first stage of leaving the busy
        // state, the reconnection, and only then the frames.
        const QStringList& trace = rig.view().trace;
        QStringList tail{"hourglass off", "BtHmi_Upload enabled", "BtHmi_Download enabled",
                         "progress ",     "PingOk hidden",        "PingNG hidden",
                         "PingOk shown",  "FrameZR enabled",      "FramePC enabled"};
        if (completed)
            tail.prepend("PingOk hidden");
        QCOMPARE(trace.mid(trace.lastIndexOf(QRegularExpression("progress painted .*")) + 1), tail);

        // verify: the waits. Each is measured from a point before its start, so these are lower
        // bounds; the upper ones only catch a wait that does not end, with room for a loaded machine.
        const qint64 connected = rig.timeOf(kConnected);
        QVERIFY(rig.noticeTime >= 0);
        QVERIFY2(connected - rig.noticeTime >= 2000 && connected - rig.noticeTime < 2000 + kLoadRoomMs,
                 qPrintable(QString::number(connected - rig.noticeTime)));
        if (completed) {
            const QStringList welcome = rig.reports.filter("Welcome!");
            QCOMPARE(welcome.size(), 1);
            const qint64 welcomed = rig.timeOf(welcome.first());
            const qint64 done = rig.timeOf(outcome);
            QVERIFY2(done - welcomed >= 2000 && done - welcomed < 2000 + kLoadRoomMs,
                     qPrintable(QString::number(done - welcomed)));
            QVERIFY2(rig.noticeTime - done >= 5000 && rig.noticeTime - done < 5000 + kLoadRoomMs,
                     qPrintable(QString::number(rig.noticeTime - done)));
        }
    }

    // A close while the tail waits: the routine ends without another change to the window and
    // without reconnecting.
    void closeDuringTail_data()
    {
        QTest::addColumn<bool>("atNotice"); // false: during the wait before the notice
        QTest::newRow("during the wait") << false;
        QTest::newRow("during the notice") << true;
    }

    void closeDuringTail()
    {
        QFETCH(bool, atNotice);

        // setup
        Rig rig;
        QVERIFY(rig.start({}));
        HeadlessView& view = rig.view();
        const auto close = [&view] {
            view.requestClose();
            view.trace.clear();
            view.tracing = true;
        };
        if (atNotice) {
            rig.bench->dialogs().onMessage = [&](const MessageRequest& request) {
                if (request.text == kNotice)
                    close();
            };
        } else {
            view.onLetEventsRun = [&] {
                QCoreApplication::processEvents();
                if (!view.closing() && view.progressText().isEmpty())
                    close();
            };
        }

        // action
        rig.download();

        // verify
        QVERIFY(view.closing());
        QCOMPARE(view.trace, QStringList());
        QCOMPARE(rig.bench->dialogs().messageTexts().count(kNotice), atNotice ? 1 : 0);
        QVERIFY(!rig.reports.contains(kConnected));
        QVERIFY(!view.controlEnabled(Control::TerminalFrame));
        QVERIFY(!view.controlEnabled(Control::PcFrame));
        QCOMPARE(rig.bench->workbench().link().connection(), kNoHandle);
        QVERIFY(rig.logged("TELNET reset"));
        QVERIFY(!rig.sim.log().mid(rig.sim.log().indexOf("TELNET reset")).contains("FTP LOGIN default"));
    }

    // The client on its own: state, data since the last read, errors, and no error for a peer that
    // ends the link.
    void tcpClient()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QtTcpClient client;
        int arrivals = 0;
        QStringList errors;
        client.onDataArrival = [&arrivals] { ++arrivals; };
        client.onError = [&errors](const QString& description) { errors << description; };
        QCOMPARE(client.state(), 0);

        client.open("127.0.0.1", server.serverPort());
        QTRY_COMPARE(client.state(), TcpClient::StateConnected);
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

        client.send("login\r\n");
        QTRY_COMPARE(peer->bytesAvailable(), qint64(7));
        QCOMPARE(peer->readAll(), QByteArray("login\r\n"));

        peer->write("\xe9t\xe9");
        peer->flush();
        QByteArray received;
        QTRY_COMPARE(received += client.received(), QByteArray("\xe9t\xe9"));
        QVERIFY(arrivals > 0);
        QCOMPARE(client.received(), QByteArray());
        peer->write("next");
        peer->flush();
        received.clear();
        QTRY_COMPARE(received += client.received(), QByteArray("next"));

        peer->close();
        QTRY_VERIFY(client.state() != TcpClient::StateConnected);
        QCOMPARE(errors, QStringList());

        // A refused port: the error's description, and the client is no longer connecting.
        const quint16 closedPort = server.serverPort();
        server.close();
        client.open("127.0.0.1", closedPort);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first(), QStringLiteral("Connection refused"));
        QVERIFY(client.state() != TcpClient::StateConnected);
        client.close();
        QCOMPARE(client.state(), 0);
    }
};

QTEST_GUILESS_MAIN(RestartTest)
#include "test_restart.moc"
