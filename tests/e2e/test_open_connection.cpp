// Opening the FTP connection to the selected terminal, against the simulated terminal.
#include "support/LiveBench.h"

#include <QtTest>

using namespace tav;

namespace {

const QString kNotEnabled = QStringLiteral("Be sur that ZR FTP access is set to 'enable'");

// An FTP service whose session never opens: createSession returns no handle and lastError gives
// 12029, so the session failure can be tested without a terminal.
struct NoSession : UnreachableFtp {
    tav::InternetHandle createSession(const QString&) override { return tav::kNoHandle; }
    std::uint32_t lastError() const override { return 12029; }
};

} // namespace

class OpenConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("connected") << "secret" << true << QStringList{"Connected to 127.0.0.1"};
        QTest::newRow("wrong password")
            << "wrong" << true
            << QStringList{"Unable to open a connexion to 127.0.0.1", "12014", kNotEnabled};
        QTest::newRow("nothing listens")
            << "secret" << false
            << QStringList{"Unable to open a connexion to 127.0.0.1", "12029", kNotEnabled};
    }

    void outcomes()
    {
        QFETCH(QString, password);
        QFETCH(bool, listening);
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        LiveBench bench(sim);
        // The simulator stops after the bench is built on it but before addTerminal, whose
        // connection attempt then finds nobody listening.
        if (!listening)
            sim.stop();
        bench.addTerminal(sim, "default", password);
        QStringList lines = bench.view.reportText().split("\r\n");
        lines.removeLast();
        QTEST(lines, "lines");
        const bool connected = listening && password == "secret";
        QCOMPARE(bench.view.controlVisible(Control::ReachableSign), connected);
        QCOMPARE(bench.view.controlVisible(Control::UnreachableSign), !connected);
        QCOMPARE(bench.workbench().link().connection() != kNoHandle, connected);
    }

    void aSecondAttemptClosesTheFirstConnection()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        LiveBench bench(sim);
        bench.addTerminal(sim);
        QVERIFY(bench.workbench().link().connection() != kNoHandle);

        // The order matters: the attempt with "secret" leaves a connection open for the "wrong"
        // one to close. The other way round, the second pass would have nothing to disconnect.
        for (const QString& password : {QStringLiteral("secret"), QStringLiteral("wrong")}) {
            // Cleared on each pass, so that the positions found below belong to this attempt
            // alone.
            sim.clearLog();
            bench.workbench().state().terminals.logins[0].password = password;
            bench.bench->link().openConnection();
            const QStringList log = sim.log();
            const qsizetype closed = log.indexOf("FTP DISCONNECT");
            const qsizetype user = log.indexOf("FTP USER default");
            // indexOf gives -1 for a missing entry, so user > closed also fails when no login was
            // sent.
            QVERIFY2(closed >= 0 && user > closed, qPrintable(log.join(" | ")));
        }
        // The last attempt failed after closing the old connection, so the link must not keep the
        // stale handle.
        QCOMPARE(bench.workbench().link().connection(), kNoHandle);
    }

    void noUsableSelectionMakesNoAttempt()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        LiveBench bench(sim);
        bench.bench->link().openSession();
        // Index -1 selects nothing although the list holds a terminal, hence the empty name after
        // "connexion to" in the report.
        showTerminals(bench.workbench(), {"127.0.0.1"}, -1);
        bench.bench->link().openConnection();
        QCOMPARE(bench.view.reportText(), "Unable to open a connexion to \r\n87\r\n" + kNotEnabled + "\r\n");
        QVERIFY(bench.view.controlVisible(Control::UnreachableSign));
        QVERIFY(!sim.log().contains("FTP USER default"));
    }

    void aSessionThatCannotOpenIsOneLine()
    {
        NoSession ftp;
        TestContext t(&ftp);
        FtpLink link(t.view, t.services.ftp, t.config, t.state.terminals, t.state.ftp);
        link.openSession();
        // Just the error number: the "Unable to open" line and the kNotEnabled hint belong to
        // failed connections.
        QCOMPARE(t.view.reportText(), QString("12029\r\n"));
        QCOMPARE(t.state.ftp.session, kNoHandle);
    }
};

QTEST_MAIN(OpenConnectionTest)
#include "test_open_connection.moc"
