// Verified transfers against the simulated terminal: a download compares what the terminal then
// lists with what was sent, an upload keeps a file only when it arrived with its listed size.
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

const QByteArray kProject = binaryContent("project");
const QByteArray kCompanion = binaryContent("a");
const QByteArray kIni = "[B]\r\nKey=1\r\n";

// The lambda set in start() captures this, so a Rig has to stay where it was built once start()
// has run.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QStringList reports;

    // Stops at the first step that fails. Until the simulator runs and the local tree is written,
    // bench stays null, so a test must check the result before it uses bench.
    bool start(const QStringList& simArguments)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments + QStringList{"--restart-seconds", "0"};
        if (!sim.start(options) || !local.isValid())
            return false;
        // A project, a companion and an INI file: these three are the total behind the counts in
        // download(), so another file here changes the 3 there.
        if (!writeTree(local.path(),
                       {{"Line1.ipp", kProject}, {"Line1/a.bin", kCompanion}, {"Line1/B.INI", kIni}}))
            return false;
        bench = std::make_unique<LiveBench>(sim);
        // Set before addTerminal, so that lines reported while the terminal is being added are
        // kept too.
        bench->view.onReport = [this](const QString& line) { reports << line; };
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }
    QString path(const QString& relative) const { return local.path() + u'/' + relative; }
};

} // namespace

class VerifyTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the simulator's fault arguments, the report lines they lead to, the number of
    // files that fail and the closing line.
    void download_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("all arrive") << QStringList{} << QStringList{"B.INI", "Verified 3 file(s)"} << 0
                                    << "Download Completed";
        // The size sent stays whole while the size held is halved by integer division: 1001 bytes
        // sent would be reported as 500 held.
        QTest::newRow("a STOR kept short")
            << QStringList{"--short-stor", "a.bin"}
            << QStringList{QStringLiteral("Size mismatch: a.bin (sent %1 bytes, the terminal holds %2)")
                               .arg(kCompanion.size())
                               .arg(kCompanion.size() / 2),
                           "1 file(s) could not be sent"}
            << 1 << "Download completed with errors";
        QTest::newRow("an INI file missing after its STOR")
            << QStringList{"--lose-stor", "B.INI"}
            << QStringList{"Missing on the terminal: B.INI", "1 file(s) could not be sent"} << 1
            << "Download completed with errors";
    }
    void download()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, lines);
        QFETCH(int, failed);
        QFETCH(QString, outcome);
        Rig rig;
        QVERIFY(rig.start(simArguments));

        rig.bench->view.setProjectText(rig.path("Line1.ipp"));
        rig.bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        rig.bench->bench->runDownload();

        // The outcome and a connection line follow the row's own lines, so each row also checks
        // that the terminal is reported connected after the transfer, even when a file failed.
        QVERIFY2(inOrder(rig.reports, lines + QStringList{outcome, "Connected to 127.0.0.1"}),
                 qPrintable(rig.reports.join(" | ")));
        const TransferSummary& summary = rig.bench->bench->download().summary();
        QCOMPARE(summary.counts.notTransferred, failed);
        // With one failed file of three, verified and transferred are both 2 and notTransferred is
        // 1.
        QCOMPARE(summary.counts.verified, 3 - failed);
        // What arrived: a file that the terminal holds otherwise counts as not sent alone.
        QCOMPARE(summary.counts.transferred, 3 - failed);
        // The verification listings come after the last STOR and before QUIT, back in the login directory.
        const QStringList log = rig.sim.log();
        // lastIndexOf matches the expression against a whole entry, hence the closing ".*", while
        // filter below accepts a match anywhere and needs the "^".
        const qsizetype lastStor = log.lastIndexOf(QRegularExpression("FTP STOR .*"));
        // No CWD comes before the first LIST, so it lists the directory that the last STOR went
        // to; the CWD then leads back for the second.
        QCOMPARE(log.mid(lastStor + 1).filter(QRegularExpression("^FTP (LIST|CWD)")),
                 (QStringList{"FTP LIST", "FTP CWD /fr0/APP", "FTP LIST"}));
    }

    // The same short STOR as in download_data(), but the run ends as completed. The halved size on
    // the terminal proves that the fault did happen and went unreported.
    void verificationOff()
    {
        Rig rig;
        QVERIFY(rig.start({"--short-stor", "a.bin"}));
        rig.bench->workbench().config().verifyTransfers = false;
        rig.bench->view.setProjectText(rig.path("Line1.ipp"));
        rig.bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        rig.bench->bench->runDownload();
        QVERIFY2(rig.reports.contains("Download Completed"), qPrintable(rig.reports.join(" | ")));
        QCOMPARE(rig.sim.fileContent("/fr0/APP/a.bin").size(), kCompanion.size() / 2);
        QVERIFY(rig.reports.filter("Verified").isEmpty());
    }

    // A file that arrives shorter than its listing line replaces nothing and counts as not received.
    void uploadKeepsTheLocalFileOnAShortArrival()
    {
        Rig rig;
        QVERIFY(rig.start({"--short-retr", "A.DAT"}));
        rig.sim.putFile("/fr0/APP/LINE1.IPP", kProject);
        rig.sim.putFile("/fr0/APP/A.DAT", kCompanion);
        rig.sim.putFile("/fr0/ETC/B.INI", kIni);
        rig.sim.putFile("/fr0/ETC/C.INI", kIni);
        // The local copy differs from both the whole and the halved companion, so overwriting it
        // or removing it would show below.
        QVERIFY(writeTree(rig.local.path(), {{"Line1/A.DAT", "the PC's own copy"}}));

        rig.bench->view.setProjectText(rig.path("Line1.ipp"));
        rig.bench->dialogs().messageAnswers = {MsgAnswer::Yes, MsgAnswer::Ok};
        rig.bench->bench->runUpload();

        // Unlike a download with a failed file, the upload still closes with its plain completed
        // line; the failure shows in the line before it.
        QVERIFY2(inOrder(rig.reports,
                         {QStringLiteral("Size mismatch: A.DAT (received %1 bytes, the terminal lists %2)")
                              .arg(kCompanion.size() / 2)
                              .arg(kCompanion.size()),
                          "LINE1.IPP", "C.INI", "1 file(s) could not be received", "Upload Completed"}),
                 qPrintable(rig.reports.join(" | ")));
        // contains() compares whole entries, so the mismatch line that mentions A.DAT does not
        // count; only a line of its own would.
        QVERIFY(!rig.reports.contains("A.DAT"));
        const FileMap local = treeOf(rig.local.path());
        QCOMPARE(local.value("Line1/A.DAT"), QByteArray("the PC's own copy"));
        // LINE1.IPP on the terminal arrives under the local project's spelling, Line1.ipp.
        QCOMPARE(local.value("Line1.ipp"), kProject);
        QCOMPARE(local.value("Line1/C.INI"), kIni);
        const TransferSummary& summary = rig.bench->bench->upload().summary();
        QCOMPARE(summary.counts.notTransferred, 1);
        // Four files lie on the terminal: A.DAT fails and the other three are verified.
        QCOMPARE(summary.counts.verified, 3);
    }
};

// No widget is created here, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(VerifyTest)
#include "test_verify.moc"
