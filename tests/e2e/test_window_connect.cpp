// The main window against a simulated terminal: the real echo, the real FTP layer.
#include "net/LinuxIcmpService.h"
#include "net/PocoFtpService.h"
#include "support/LiveBench.h"
#include "support/NetNamespace.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"
#include "support/gui/WindowBench.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

// Answers the echo of 127.0.0.1 alone, with or without an ICMP socket, and keeps what it was given.
class LoopbackOnlyIcmp : public AnsweringIcmp {
public:
    // When false, openEcho() fails, which drives the window to connectToPort() instead of the
    // echo.
    bool withSocket = true;
    // Keeps each text exactly as handed over, so a test can tell whether a port was cut off before
    // the address was parsed.
    QList<QByteArray> parsed;
    QList<std::uint16_t> portsChecked;

    IcmpHandle openEcho() override { return withSocket ? 1 : kInvalidIcmpHandle; }
    std::uint32_t parseAddress(const QByteArray& text) override
    {
        parsed << text;
        return text == "127.0.0.1" ? 0x0100007fU : 0xffffffffU;
    }
    std::uint32_t sendEcho(IcmpHandle handle, std::uint32_t destination, const IpOptionInformation& options,
                           std::span<std::uint8_t> reply, std::uint32_t timeout) override
    {
        return destination == 0x0100007fU
                   ? AnsweringIcmp::sendEcho(handle, destination, options, reply, timeout)
                   : 0;
    }
    // The port is noted before the address is judged, so a try at a wrong address leaves a trace
    // as well.
    PortAnswer connectToPort(std::uint32_t destination, std::uint16_t port, std::uint32_t) override
    {
        portsChecked << port;
        return destination == 0x0100007fU ? PortAnswer::Accepted : PortAnswer::Silent;
    }
};

} // namespace

// Each test that builds a window here declares the simulator and the network services before the
// WindowBench. The bench gets pointers to the services, and locals are destroyed in reverse order,
// so it goes first. startUp() comes before the lists are filled, and a marker or a cleared report
// then parts the lines under test from earlier ones.
class WindowConnectTest : public QObject {
    Q_OBJECT
private slots:
    void selectingTheTerminalConnects()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        LinuxIcmpService icmp;
        {
            // The check needs an ICMP socket; without one it cannot answer here.
            const IcmpHandle probe = icmp.openEcho();
            if (probe == kInvalidIcmpHandle)
                QSKIP(qPrintable(QStringLiteral("no ICMP socket: ") + icmp.lastFailureText()));
            // The probe only answers whether a socket can be had; it is closed so that the
            // window's check opens its own.
            icmp.closeEcho(probe);
        }
        PocoFtpService ftp(FtpOptions{5000, 5000});
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {TerminalLogin{"default", "secret"}});
        // Filling the list may already have reported something; the marker lets the check below
        // look only at what the selection adds.
        bench.window->addReport("---");

        // A QComboBox emits activated only for a user's choice, not for a change made by code, so
        // the test emits it itself.
        emit bench.find<QComboBox>("List_Hmi")->activated(0);

        QVERIFY(!bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
        QVERIFY(bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(bench.find("BtHmi_Upload")->isEnabled());
        // endsWith with the marker included means that the selection added exactly one line.
        QVERIFY(bench.window->reportText().endsWith("---\r\nConnected to 127.0.0.1\r\n"));
        QVERIFY(sim.log().contains("FTP LOGIN default"));
        QCOMPARE(bench.dialogs().asked.size(), 0);
    }

    // An ordinary user where the system allows no ICMP socket: the window checks the terminal on its
    // FTP port, says so once in the run, says at each check what the port did, and connects.
    void connectsThroughTheFtpPortWithoutPing()
    {
        // The text is the reason why no namespace can be made; empty means the test can run.
        const QString noNamespace = namespaceUnavailable();
        if (!noNamespace.isEmpty())
            QSKIP(qPrintable(noNamespace));
        // A new network namespace starts with its loopback down, so it is brought up first. The
        // range '1 0' has its low end above its high end, so it holds no group and nobody may open
        // a ping socket. setpriv then gives up root, the extra groups and the inheritable
        // capabilities, which rules out a raw socket too.
        const NamespaceRun run = runInNamespace(QStringLiteral(
            "ip link set lo up; sysctl -qw net.ipv4.ping_group_range='1 0'; "
            "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \"$PROBE\" window"));
        const QString all = run.lines.join(u'\n') + u'\n' + run.errors;
        QVERIFY2(run.exitCode == 0, qPrintable(all));
        // Selected at the filling of the list and once more: two checks, two FTP logins.
        QCOMPARE(linesStartingWith(run, QStringLiteral("reachable=")),
                 QStringList{QStringLiteral("1 download=1 logins=2")});
        const QStringList report = linesStartingWith(run, QStringLiteral("report "));
        // One line for the missing permission, then two lines for each of the two checks: 1 + 2 +
        // 2 = 5.
        QCOMPARE(report.size(), 5);
        QVERIFY2(
            report[0].startsWith(QStringLiteral("Ping is not permitted here; the terminal was checked on "
                                                "its FTP port instead (no ICMP socket could be opened")),
            qPrintable(report[0]));
        const QStringList check{QStringLiteral("127.0.0.1 answers on its FTP port"),
                                QStringLiteral("Connected to 127.0.0.1")};
        QCOMPARE(report.mid(1), check + check);
    }

    // Terminal B takes the connection and never greets; A, picked while B's check still waits,
    // is checked once B's has ended, not inside it: B's timeout, then A connected and usable.
    void aSelectionWhileACheckWaitsRunsAfterIt()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        QTcpServer silent;
        // The configuration has one FTP port for both terminals, so the silent one listens on
        // another loopback address with the same port. The system completes the TCP connection for
        // a listening socket, and nothing here ever sends a greeting.
        QVERIFY2(silent.listen(QHostAddress(QStringLiteral("127.0.0.2")), sim.ftpPort()),
                 qPrintable(silent.errorString()));
        // Shorter than the 5000 of the other tests, since this one has to sit through a timeout,
        // yet long enough for the selection at 500 ms to fall inside the wait.
        PocoFtpService ftp(FtpOptions{2000, 2000});
        AnsweringIcmp icmp;
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->show();
        bench.window->workbench().terminals().fill(
            {"127.0.0.1", "127.0.0.2"},
            {TerminalLogin{"default", "secret"}, TerminalLogin{"default", "secret"}});
        bench.window->addReport("---");
        auto* box = bench.find<QComboBox>("List_Hmi");

        QTimer::singleShot(500, box, [box] { emit box->activated(0); });
        emit box->activated(1);

        const QString expected = "---\r\nUnable to open a connexion to 127.0.0.2\r\n12002\r\n"
                                 "Be sur that ZR FTP access is set to 'enable'\r\nConnected to 127.0.0.1\r\n";
        QTRY_VERIFY_WITH_TIMEOUT(bench.window->reportText().contains("Connected to 127.0.0.1\r\n") ||
                                     bench.window->reportText().count("Unable") >= 2,
                                 20000);
        // section() drops everything up to and including the first marker, such as lines from
        // filling the list; the marker is then put back to match the expected text.
        QCOMPARE(bench.window->reportText().section("---\r\n", 1).prepend("---\r\n"), expected);
        QCOMPARE(bench.workbench().state().terminals.list.selected, 0);
        QVERIFY(bench.workbench().link().connection() != kNoHandle);
        QVERIFY(!bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
        QVERIFY(bench.find("BtHmi_Download")->isEnabled());
    }

    // A stored HOST:PORT (from a fleet, from discover --add --ftp-port, typed): checked on HOST,
    // by echo or on that FTP port, connected on PORT, and listed and reported as stored.
    void aStoredHostAndPortConnectsOnThatPort_data()
    {
        QTest::addColumn<bool>("withSocket");
        QTest::newRow("echo") << true;
        QTest::newRow("port check") << false;
    }

    void aStoredHostAndPortConnectsOnThatPort()
    {
        QFETCH(bool, withSocket);
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        PocoFtpService ftp(FtpOptions{5000, 5000});
        LoopbackOnlyIcmp icmp;
        icmp.withSocket = withSocket;
        Config config; // FTP on port 21, where the simulator is not
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        const QString entry = "127.0.0.1:" + QString::number(sim.ftpPort());
        bench.window->clearReport();

        bench.window->workbench().terminals().fill({entry}, {TerminalLogin{"default", "secret"}});

        // One entry means one check, and the text holds the host alone: the port was cut off
        // before parsing.
        QCOMPARE(icmp.parsed, QList<QByteArray>{"127.0.0.1"});
        // When the echo answers, no port is tried. Without a socket exactly one is, and it is the
        // stored port, not the configured one.
        QCOMPARE(icmp.portsChecked,
                 withSocket ? QList<std::uint16_t>{} : QList<std::uint16_t>{sim.ftpPort()});
        // The report names the entry with its port, although the check used the bare host.
        QVERIFY2(bench.window->reportText().endsWith("Connected to " + entry + "\r\n"),
                 qPrintable(bench.window->reportText()));
        QVERIFY(!bench.find("PingOk")->isHidden());
        QCOMPARE(bench.find<QComboBox>("List_Hmi")->currentText(), entry);
        QCOMPARE(bench.dialogs().count(ScriptedDialogs::Kind::AdapterWindow), 0);
        QCOMPARE(bench.dialogs().asked.size(), 0);
        QVERIFY(sim.log().contains("FTP LOGIN default"));
    }

    // The password is wrong but the server answers, so the failure comes from the login and not
    // from a timeout as with the silent terminal; the number in the report differs accordingly.
    void aWrongPasswordShowsTheFailure()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        PocoFtpService ftp(FtpOptions{5000, 5000});
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, nullptr, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {TerminalLogin{"default", "wrong"}});
        // Drops what filling the list reported, so the comparison of the whole report covers the
        // single openConnection() below.
        bench.window->clearReport();
        bench.window->workbench().link().openConnection();
        QCOMPARE(bench.window->reportText(), QString("Unable to open a connexion to 127.0.0.1\r\n12014\r\n"
                                                     "Be sur that ZR FTP access is set to 'enable'\r\n"));
        QVERIFY(bench.find("PingOk")->isHidden());
        QVERIFY(!bench.find("PingNG")->isHidden());
    }

    // A large file on the terminal, backed up on a slow link before a download: the backup's line
    // fills as the file comes (to the eye and to assistive software), as the restore's and the
    // upload's do.
    void aLargeFileBackedUpFillsTheLine()
    {
        SimTerminal sim;
        // The limit stretches the 6 MiB file over many 20 ms ticks of the watcher; at full speed
        // the transfer could end before a part-way share is sampled.
        QVERIFY2(sim.start({.extraArguments = {"--rate-limit", "4M"}}), qPrintable(sim.errorText()));
        QByteArray big(6 * 1024 * 1024, '\0');
        // A fixed seed gives the same bytes on each run. The size is a multiple of four, so
        // 6291456 / 4 = 1572864 words fill the array with no bytes left over.
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        sim.putFile("/fr0/APP/BIG.BIN", big);
        QTemporaryDir pc;
        QTemporaryDir backups;
        // The project on the PC is a few bytes and has no BIG.BIN, so the only large transfer is
        // the one that fetches the terminal's file for the backup.
        QVERIFY(writeTree(pc.path(), {{"Line1.ipp", "project"}}));
        PocoFtpService ftp(FtpOptions{5000, 5000});
        AnsweringIcmp icmp;
        Config config;
        config.ftpPort = sim.ftpPort();
        config.restartAfterDownload = false;
        config.backupRoot = backups.path();
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->show();
        bench.window->workbench().projects().fill({pc.filePath("Line1.ipp")});
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {TerminalLogin{"default", "secret"}});
        auto* progress = bench.find<QLabel>("Progress");

        QList<int> sharesWhileBackingUp;
        QTimer watcher;
        watcher.setInterval(20);
        connect(&watcher, &QTimer::timeout, [&] {
            // The same label serves other phases too; without this test their shares would mix
            // with the backup's and could satisfy the checks below.
            if (progress->text().startsWith("Backing up"))
                sharesWhileBackingUp << QAccessible::queryAccessibleInterface(progress)
                                            ->valueInterface()
                                            ->currentValue()
                                            .toInt();
        });
        // Started before the click, because the click returns only when the download is over. The
        // ticks arrive through the events handled while the transfer runs.
        watcher.start();
        bench.dialogs().messageAnswers = {MsgAnswer::Ok};
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);
        watcher.stop();

        QVERIFY(bench.window->reportText().contains("Backup saved in "));
        // Seen part-way, not only empty or whole.
        QVERIFY(std::any_of(sharesWhileBackingUp.begin(), sharesWhileBackingUp.end(),
                            [](int share) { return share > 0 && share < 100; }));
        // The share grows while the file comes.
        QVERIFY(std::adjacent_find(sharesWhileBackingUp.begin(), sharesWhileBackingUp.end(),
                                   [](int a, int b) { return b > a && a > 0; }) !=
                sharesWhileBackingUp.end());
    }

    // A large file on a slow link: while it moves the progress line shows its share (to the eye
    // and to assistive software), and a close request is asked about inside the file; Cancel lets
    // the download go on to its end.
    void aLargeFileKeepsTheWindowAlive()
    {
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--rate-limit", "4M"}}), qPrintable(sim.errorText()));
        QTemporaryDir pc;
        QByteArray big(6 * 1024 * 1024, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        // QFile creates a file but not its folder, so Line1 has to exist before BIG.BIN is opened.
        QDir(pc.path()).mkpath("Line1");
        for (const auto& [path, content] : {std::pair{pc.filePath("Line1.ipp"), QByteArray("project")},
                                            std::pair{pc.filePath("Line1/BIG.BIN"), big}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }

        PocoFtpService ftp(FtpOptions{5000, 5000});
        AnsweringIcmp icmp;
        Config config;
        config.ftpPort = sim.ftpPort();
        config.restartAfterDownload = false;
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->show();
        bench.window->workbench().projects().fill({pc.filePath("Line1.ipp")});
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {TerminalLogin{"default", "secret"}});
        auto* progress = bench.find<QLabel>("Progress");

        // The -1 defaults lie outside the accepted ranges, so the checks after the download fail
        // if the quit question never came.
        struct Seen {
            QString progressText;
            qint64 arrived = -1;
            QAccessible::Role role{};
            int value = -1;
            QString name;
        } seen;
        // Used in the order of the two questions checked below: Ok starts the download, Cancel
        // refuses to abort it.
        bench.dialogs().messageAnswers = {MsgAnswer::Ok, MsgAnswer::Cancel};
        bench.dialogs().onMessage = [&](const MessageRequest& request) {
            // The handler also runs for the download question, when nothing has moved yet; only
            // the state at the quit question is wanted.
            if (request.title != u"Quit Tavorlin")
                return;
            seen.progressText = progress->text();
            // Read from the simulator's own directory on disk, so it shows how much had really
            // arrived, independent of what the window displays.
            seen.arrived = QFileInfo(sim.loginDir() + "/BIG.BIN").size();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(progress);
            seen.role = accessible->role();
            seen.name = accessible->text(QAccessible::Name);
            // Without a value interface the value stays -1, so the test fails at the range check
            // instead of on a null pointer.
            seen.value =
                accessible->valueInterface() ? accessible->valueInterface()->currentValue().toInt() : -1;
        };
        // The close comes once the file's share shows, as a user would press the close box.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QAccessible::queryAccessibleInterface(progress)->valueInterface()->currentValue().toInt() >
                0) {
                // Stopped before close(), since the question is handled inside that call and a
                // further tick could ask for a second close.
                closer.stop();
                bench.window->close();
            }
        });
        closer.start();

        // Returns after the whole download, with the close request and its answer handled on the
        // way, so everything below looks at the finished state or at what the handler saved.
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        // The complete list of questions: one to start and one to abort, so the close request was
        // asked about just once.
        QCOMPARE(bench.dialogs().messageTexts(),
                 (QStringList{"Download " + pc.filePath("Line1.ipp") + " into 127.0.0.1 ?",
                              "Abort Downloading ."}));
        QCOMPARE(seen.progressText, QString("Downloading ."));
        // Fewer bytes than the file has means that the question came in the middle of the file,
        // not between two files.
        QVERIFY2(seen.arrived >= 0 && seen.arrived < big.size(), qPrintable(QString::number(seen.arrived)));
        QCOMPARE(seen.role, QAccessible::ProgressBar);
        QCOMPARE(seen.name, QString("Downloading ."));
        QVERIFY2(seen.value > 0 && seen.value < 100, qPrintable(QString::number(seen.value)));
        QVERIFY(bench.window->isVisible());
        // A comparison of all bytes shows that the pause for the question neither cut the file
        // short nor damaged it.
        QCOMPARE(sim.fileContent("/fr0/APP/BIG.BIN"), big);
        // The line breaks on both sides make sure that the name stands on a line of its own and
        // not inside a message.
        QVERIFY(bench.window->reportText().contains("\r\nBIG.BIN\r\n"));
        // The share goes back to 0 once the download is over, so the line does not keep showing
        // the last file's progress.
        QCOMPARE(QAccessible::queryAccessibleInterface(progress)->valueInterface()->currentValue().toInt(),
                 0);
    }
};

// Real widgets are shown and clicked here, so unlike the verification tests this needs a full
// QApplication.
QTEST_MAIN(WindowConnectTest)
#include "test_window_connect.moc"
