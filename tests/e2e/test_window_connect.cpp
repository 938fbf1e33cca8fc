// The main window against a simulated terminal: the real echo, the real FTP layer.
#include "platform/LinuxIcmpService.h"
#include "platform/PocoFtpService.h"
#include "support/NetNamespace.h"
#include "support/SimTerminal.h"
#include "support/WindowBench.h"

#include <QComboBox>
#include <QtTest>

using namespace tav;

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
            const IcmpHandle probe = icmp.IcmpCreateFile();
            if (probe == kInvalidIcmpHandle)
                QSKIP(qPrintable(QStringLiteral("no ICMP socket: ") + icmp.lastFailureText()));
            icmp.IcmpCloseHandle(probe);
        }
        PocoFtpService ftp(FtpOptions{5000, 5000});
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {HmiLogin{"default", "secret"}});
        bench.window->AddReport("---");

        emit bench.find<QComboBox>("List_Hmi")->activated(0);

        QVERIFY(!bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
        QVERIFY(bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(bench.find("BtHmi_Upload")->isEnabled());
        QVERIFY(bench.window->reportText().endsWith("---\r\nConnected to 127.0.0.1\r\n"));
        QVERIFY(sim.log().contains("FTP LOGIN default"));
        QCOMPARE(bench.dialogs().asked.size(), 0);
    }

    // An ordinary user where the system allows no ICMP socket: the window checks the terminal on its
    // FTP port, says so once in the run, and connects.
    void connectsThroughTheFtpPortWithoutPing()
    {
        const QString noNamespace = namespaceUnavailable();
        if (!noNamespace.isEmpty())
            QSKIP(qPrintable(noNamespace));
        const NamespaceRun run = runInNamespace(QStringLiteral(
            "ip link set lo up; sysctl -qw net.ipv4.ping_group_range='1 0'; "
            "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \"$PROBE\" window"));
        const QString all = run.lines.join(u'\n') + u'\n' + run.errors;
        QVERIFY2(run.exitCode == 0, qPrintable(all));
        // Selected at the filling of the list and once more: two checks, two FTP logins.
        QCOMPARE(linesStartingWith(run, QStringLiteral("reachable=")),
                 QStringList{QStringLiteral("1 download=1 logins=2")});
        const QStringList report = linesStartingWith(run, QStringLiteral("report "));
        QCOMPARE(report.size(), 3);
        QVERIFY2(
            report[0].startsWith(QStringLiteral("Ping is not permitted here; the terminal was checked on "
                                                "its FTP port instead (no ICMP socket could be opened")),
            qPrintable(report[0]));
        QCOMPARE(report.mid(1), QStringList(2, QStringLiteral("Connected to 127.0.0.1")));
    }

    void aWrongPasswordShowsTheFailure()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        PocoFtpService ftp(FtpOptions{5000, 5000});
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, nullptr, nullptr, nullptr, config);
        bench.window->startUp();
        bench.window->workbench().terminals().fill({"127.0.0.1"}, {HmiLogin{"default", "wrong"}});
        bench.window->clearReport();
        bench.window->workbench().link().OpenConnection();
        QCOMPARE(bench.window->reportText(), QString("Unable to open a connexion to 127.0.0.1\r\n12014\r\n"
                                                     "Be sur that ZR FTP access is set to 'enable'\r\n"));
        QVERIFY(bench.find("PingOk")->isHidden());
        QVERIFY(!bench.find("PingNG")->isHidden());
    }
};

QTEST_MAIN(WindowConnectTest)
#include "test_window_connect.moc"
