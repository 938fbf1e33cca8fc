// Terminal addresses that are no IPv4 address, through the real main window, the real echo check and
// the real FTP layer. The test runs inside a network namespace of its own that holds only loopback,
// so that no text here can make a lookup or a packet reach any other network.
#include "net/LinuxIcmpService.h"
#include "net/PocoFtpService.h"
#include "support/SimTerminal.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QNetworkInterface>
#include <QtTest>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

using namespace tav;

namespace {

const char* const kIsolated = "TAVORLIN_OWN_NETNS";

// Starts this test again in a new network namespace with loopback up, where that can be done.
void reexecInOwnNamespace(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kIsolated))
        return;
    if (std::system("unshare -n ip link set lo up >/dev/null 2>&1") != 0)
        return;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    std::vector<char*> arguments{const_cast<char*>("unshare"),
                                 const_cast<char*>("-n"),
                                 const_cast<char*>("sh"),
                                 const_cast<char*>("-ec"),
                                 const_cast<char*>("ip link set lo up; exec \"$0\" \"$@\""),
                                 self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::setenv(kIsolated, "1", 1);
    ::execvp("unshare", arguments.data());
    ::unsetenv(kIsolated); // exec failed: go on without the namespace, and skip
}

// Why the network here could reach beyond loopback, or empty when it cannot.
QString notIsolated()
{
    if (!qEnvironmentVariableIsSet(kIsolated))
        return QStringLiteral("no network namespace of its own (needs root and unshare)");
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return QStringLiteral("the namespace holds the interface ") + interface.name();
    }
    return {};
}

// The real echo, with a record of every destination that the check asked for.
class RecordingIcmp : public LinuxIcmpService {
public:
    std::uint32_t sendEcho(IcmpHandle handle, std::uint32_t destination, const IpOptionInformation& options,
                           std::span<std::uint8_t> reply, std::uint32_t timeoutMs) override
    {
        destinations.push_back(destination);
        return LinuxIcmpService::sendEcho(handle, destination, options, reply, timeoutMs);
    }
    std::vector<std::uint32_t> destinations;
};

QStringList reportLines(const QString& text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

bool shown(const WindowBench& bench, const char* name)
{
    return !bench.find(name)->isHidden();
}

} // namespace

class BadAddressesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString why = notIsolated();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void refusedWithoutTraffic_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error"); // the number of the connection's failure lines
        QTest::addColumn<QString>("words"); // the check's line that says what is wrong
        const QString neither =
            QStringLiteral(" is neither an IPv4 address (such as 192.168.1.30) nor a host name "
                           "(letters, digits, \"-\" and \".\")");
        const QString noIpv4 =
            QStringLiteral(" is no IPv4 address (four numbers from 0 to 255, without leading zeros, "
                           "such as 192.168.1.30)");
        const QString ipv6 =
            QStringLiteral(" is an IPv6 address: a terminal is reached over IPv4 only (the data "
                           "connection's PORT carries an IPv4 address)");
        QTest::newRow("empty") << ""
                               << "12007"
                               << "the address is empty";
        QTest::newRow("part above 255") << "999.1.1.1"
                                        << "12007"
                                        << "999.1.1.1" + noIpv4;
        // A HOST:PORT entry is served on its port; a reserved name fails without a lookup.
        QTest::newRow("name with a port") << "terminal.invalid:21"
                                          << "12007"
                                          << "terminal.invalid: no IPv4 address found (";
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "12007"
                                       << "::1" + ipv6;
        QTest::newRow("IPv6 literal") << "2001:db8::21"
                                      << "12007"
                                      << "2001:db8::21" + ipv6;
        QTest::newRow("5000 characters") << QString(5000, u'7') << "12007"
                                         << "the address (5000 characters)" + noIpv4;
        QTest::newRow("reserved name") << "terminal.invalid"
                                       << "12007"
                                       << "terminal.invalid: no IPv4 address found (";
        QTest::newRow("line break") << "10.0.0.1\r\nUSER x"
                                    << "87"
                                    << "the address (16 characters)" + neither;
        QTest::newRow("outside the code page")
            << QString::fromUtf8("Ωmega") << "87" << QString::fromUtf8("Ωmega") + neither;
    }

    void refusedWithoutTraffic()
    {
        QFETCH(QString, address);
        QFETCH(QString, error);
        QFETCH(QString, words);

        // setup: the window over the real echo and FTP layer, a simulated terminal beside it
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        RecordingIcmp icmp;
        PocoFtpService ftp(FtpOptions{3000, 3000});
        Config config;
        config.ftpPort = sim.ftpPort();
        WindowBench bench(&ftp, &icmp, nullptr, nullptr, config);
        bench.window->startUp();
        Workbench& workbench = bench.window->workbench();
        workbench.reachability().setAdapterChosen(true);

        // action: the terminal is selected, which runs the check
        workbench.terminals().fill({address}, {TerminalLogin{"default", "secret"}});

        // verify: the check sent no echo and said why in words
        QVERIFY(!icmp.destinations.empty());
        for (const std::uint32_t destination : icmp.destinations)
            QCOMPARE(destination, kInaddrNone);
        QVERIFY(shown(bench, "PingNG"));
        QVERIFY(!shown(bench, "PingOk"));
        QVERIFY(!bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(!bench.find("BtHmi_Upload")->isEnabled());
        const QString checked = bench.window->reportText();
        QVERIFY2(checked.startsWith(words) && checked.endsWith(u"\r\n") && checked.count(u"\r\n") == 1,
                 qPrintable(checked));

        // action: a connection attempt, as the closing steps of a download make one
        workbench.link().openConnection();

        // verify: the three failure lines (a line break in the address shows as one), and nothing
        // reached the terminal
        QCOMPARE(bench.window->reportText(), checked + "Unable to open a connexion to " + address + "\r\n" +
                                                 error +
                                                 "\r\nBe sur that ZR FTP access is set to 'enable'\r\n");
        QVERIFY(shown(bench, "PingNG"));
        QCOMPARE(workbench.link().connection(), kNoHandle);
        QCOMPARE(sim.log(), QStringList());

        // action: the user adds the real terminal
        bench.window->clearReport();
        bench.dialogs().inputAnswers = {"127.0.0.1", "default", "secret"};
        QTest::mouseClick(bench.find("PlusHmi"), Qt::LeftButton);

        // verify: the window works as before
        QCOMPARE(reportLines(bench.window->reportText()), QStringList{"Connected to 127.0.0.1"});
        QVERIFY(shown(bench, "PingOk"));
        QVERIFY(!shown(bench, "PingNG"));
        QVERIFY(bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(bench.find("FrameZR")->isEnabled());
        QVERIFY(sim.log().contains("FTP LOGIN default"));

        // action: the user adds the terminal by a host name
        bench.window->clearReport();
        icmp.destinations.clear();
        bench.dialogs().inputAnswers = {"localhost", "default", "secret"};
        QTest::mouseClick(bench.find("PlusHmi"), Qt::LeftButton);

        // verify: the name was checked and connected at the address it stands for, and the report says which
        QCOMPARE(reportLines(bench.window->reportText()),
                 QStringList({"localhost is 127.0.0.1", "Connected to localhost"}));
        QVERIFY(!icmp.destinations.empty());
        QCOMPARE(icmp.destinations.front(), htonl(INADDR_LOOPBACK));
        QVERIFY(shown(bench, "PingOk"));
        QCOMPARE(bench.dialogs().unscripted, 0);
    }
};

int main(int argc, char** argv)
{
    reexecInOwnNamespace(argc, argv);
    QApplication app(argc, argv);
    BadAddressesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_bad_addresses.moc"
