// One transfer per terminal across windows and processes: while a window downloads to a terminal,
// a second window and a command line asking for the same terminal are refused at once, back up
// nothing and change nothing; the first window's bytes arrive whole.
#include "support/CliProcess.h"
#include "support/gui/LiveWindow.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

class WindowTerminalLockTest : public QObject {
    Q_OBJECT
private slots:
    void aSecondTransferOnOneTerminalIsRefused()
    {
        // setup: window 1 on a slow terminal with a large file to send; window 2 with a project
        // of its own on the same terminal; a command line's settings for it too
        QByteArray big(24 * 1024 * 1024, '\0');
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        LiveWindow<> first;
        QVERIFY2(
            first.start({"--rate-limit", "4M"}, {{"Line1.ipp", "first project"}, {"Line1/BIG.BIN", big}}),
            qPrintable(first.sim.errorText()));
        SimTerminal& sim = first.sim;

        QTemporaryDir otherPc;
        QTemporaryDir otherBackups;
        QVERIFY(writeTree(otherPc.path(), {{"Other.ipp", "second project"}, {"Other/x.bin", "x"}}));
        PocoFtpService otherFtp(FtpOptions{5000, 5000});
        AnsweringIcmp otherIcmp;
        QtTcpClient otherTelnet;
        Config otherConfig;
        otherConfig.ftpPort = sim.ftpPort();
        otherConfig.telnetPort = sim.telnetPort();
        otherConfig.backupRoot = otherBackups.path();
        WindowBench second(&otherFtp, &otherIcmp, nullptr, &otherTelnet, otherConfig);
        second.window->startUp();
        second.window->workbench().terminals().fill({sim.host()}, {TerminalLogin{"default", "secret"}});
        second.window->setProjectText(otherPc.filePath("Other.ipp"));
        QVERIFY(second.workbench().link().connection() != kNoHandle);

        QTemporaryDir cliHome;
        QVERIFY(
            writeFile(cliHome.filePath("config/Tavorlin/Tavorlin.ini"),
                      "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=default\nPW0=secret\n[Config]\nFtpPort=" +
                          QByteArray::number(sim.ftpPort()) +
                          "\nTelnetPort=" + QByteArray::number(sim.telnetPort()) + "\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", cliHome.filePath("config"));
        environment.insert("XDG_DATA_HOME", cliHome.filePath("data"));
        environment.remove("TAVORLIN_PASSWORD");

        // action: once window 1's large file is on its way, window 2 presses Download, then the
        // command line downloads to the same terminal
        QStringList secondAsked;
        CliOutput cli;
        bool firstStillSending = false;
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, [&] {
            if (QFileInfo(sim.loginDir() + "/BIG.BIN").size() <= 0)
                return;
            watcher.stop();
            second.dialogs().messageAnswers = {MsgAnswer::Ok};
            QTest::mouseClick(second.find("BtHmi_Download"), Qt::LeftButton);
            secondAsked = second.dialogs().messageTexts();
            cli = runCliProcess({"download", "--project", otherPc.filePath("Other.ipp"), "--terminal",
                                 "127.0.0.1", "--yes", "--no-restart"},
                                environment);
            firstStillSending = QFileInfo(sim.loginDir() + "/BIG.BIN").size() < big.size();
        });
        watcher.start();
        first.bench->dialogs().messageAnswers = {MsgAnswer::Ok, MsgAnswer::Ok};
        QTest::mouseClick(first.bench->find("BtHmi_Download"), Qt::LeftButton);

        // verify: both refused in words while window 1 still sent; nothing of theirs on the
        // terminal, no backup of theirs; window 1's bytes whole and its download completed
        QVERIFY(firstStillSending);
        QCOMPARE(secondAsked, (QStringList{"Download " + otherPc.filePath("Other.ipp") + " into 127.0.0.1 ?",
                                           "127.0.0.1 is in use by another transfer"}));
        QCOMPARE(second.window->progressText(), QString());
        QVERIFY(second.find("BtHmi_Download")->isEnabled());
        QCOMPARE(QDir(otherBackups.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
        const QString cliOut = QString::fromUtf8(cli.out + cli.err);
        QCOMPARE(cli.exitCode, 1);
        QVERIFY2(cliOut.contains("127.0.0.1 is in use by another transfer"), qPrintable(cliOut));
        QVERIFY2(cliOut.contains("Result: failed: the download did not start"), qPrintable(cliOut));
        QVERIFY(!QFileInfo::exists(cliHome.filePath("data/tavorlin/backups")) ||
                QDir(cliHome.filePath("data/tavorlin/backups")).isEmpty());

        QCOMPARE(sim.fileContent("/fr0/APP/BIG.BIN"), big);
        QCOMPARE(sim.fileContent("/fr0/APP/Line1.ipp"), QByteArray("first project"));
        QCOMPARE(sim.filesIn("/fr0/APP"), (QStringList{"BIG.BIN", "Line1.ipp"}));
        QCOMPARE(logLines(sim, QStringLiteral("FTP STOR")).size(), 2);
        QVERIFY(first.bench->window->reportText().contains("\r\nDownload Completed\r\n"));
    }

    // Download pressed again during the restart's waits (its buttons are usable then): it runs once
    // the restart has connected again, not inside those waits; the restart goes on meanwhile.
    void aDownloadPressedDuringTheRestartRunsAfterIt()
    {
        LiveWindow<> rig;
        QVERIFY2(rig.start({}, {{"Line1.ipp", "project"}, {"Line1/a.bin", "a"}}),
                 qPrintable(rig.sim.errorText()));
        WindowBench& bench = *rig.bench;
        QString reportAtSecondQuestion;
        bench.dialogs().onMessage = [&](const MessageRequest& request) {
            if (request.title == u"Downloading" && bench.dialogs().messageTexts().size() == 3)
                reportAtSecondQuestion = bench.window->reportText();
        };
        bool pressedInTheWait = false;
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, [&] {
            if (!bench.window->reportText().contains("Download Completed") ||
                !bench.find("BtHmi_Download")->isEnabled())
                return;
            watcher.stop();
            pressedInTheWait = !bench.find("FrameZR")->isEnabled(); // the closing steps still run
            QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);
        });
        watcher.start();
        bench.dialogs().messageAnswers = {MsgAnswer::Ok, MsgAnswer::Ok, MsgAnswer::Cancel};
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        QVERIFY(pressedInTheWait);
        const QString question = "Download " + rig.local.filePath("Line1.ipp") + " into 127.0.0.1 ?";
        QCOMPARE(bench.dialogs().messageTexts(), (QStringList{question, "ZR restarting ....", question}));
        QVERIFY2(reportAtSecondQuestion.endsWith("Download Completed\r\nConnected to 127.0.0.1\r\n"),
                 qPrintable(reportAtSecondQuestion));
        QVERIFY(bench.find("FrameZR")->isEnabled());
        QVERIFY(bench.workbench().link().connection() != kNoHandle);
    }

    // --jobs with one terminal named two ways (HOST and HOST:PORT of its FtpPort): served once,
    // the other job refused while the first one sends.
    void jobsServeOneTerminalOnce()
    {
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--rate-limit", "4M"}}), qPrintable(sim.errorText()));
        QByteArray big(8 * 1024 * 1024, '\0');
        QRandomGenerator(13).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        QTemporaryDir home;
        QVERIFY(writeTree(home.filePath("pc"), {{"P.ipp", "project"}, {"P/big.bin", big}}));
        QVERIFY(
            writeFile(home.filePath("config/Tavorlin/Tavorlin.ini"),
                      "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=default\nPW0=secret\n[Config]\nFtpPort=" +
                          QByteArray::number(sim.ftpPort()) + "\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.remove("TAVORLIN_PASSWORD");

        const CliOutput run = runCliProcess(
            {"download", "--project", home.filePath("pc/P.ipp"), "--terminal", "127.0.0.1", "--terminal",
             "127.0.0.1:" + QString::number(sim.ftpPort()), "--jobs", "2", "--yes", "--no-restart"},
            environment);

        const QString out = QString::fromUtf8(run.out + run.err);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(out.count("Result: download completed"), 1);
        QVERIFY2(out.count("127.0.0.1 is in use by another transfer") == 1, qPrintable(out));
        QCOMPARE(out.count("Result: failed: the download did not start"), 1);
        QCOMPARE(logLines(sim, QStringLiteral("FTP STOR")).size(), 2);
        QCOMPARE(sim.fileContent("/fr0/APP/big.bin"), big);
    }
};

QTEST_MAIN(WindowTerminalLockTest)
#include "test_window_terminal_lock.moc"
