/*
 * Checks the ICMP echo service in two ways. Some tests call LinuxIcmpService in this process and
 * read the raw reply buffer; they skip when no echo handle can be opened, except for address
 * parsing, which needs none. The others run a probe program in a network namespace of its own,
 * where sysctl settings and the loopback state decide which sockets may open and whether anything
 * answers, and then parse the lines it prints. Those skip when m_noNamespace holds a reason.
 */
#include "net/LinuxIcmpService.h"
#include "support/NetNamespace.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <array>
#include <cstring>

using tav::LinuxIcmpService;

namespace {

// One "echo" line of the probe's output, as parsed by echoLines(), which fills all four fields.
struct EchoLine {
    std::uint32_t count = 99;
    std::uint32_t status = 99;
    QString from;
    int elapsedMs = -1;
};

// The pattern is anchored at count=, so it relies on linesStartingWith() having removed the "echo
// " prefix. A line that does not match is dropped without a message, which is why callers compare
// the size of the list before they index it or loop over it.
QList<EchoLine> echoLines(const NamespaceRun& run)
{
    static const QRegularExpression pattern(
        QStringLiteral("^count=(\\d+) status=(\\d+) from=(\\S+) elapsed_ms=(\\d+)$"));
    QList<EchoLine> found;
    for (const QString& line : linesStartingWith(run, QStringLiteral("echo "))) {
        const auto m = pattern.match(line);
        if (m.hasMatch())
            found.append(
                {m.captured(1).toUInt(), m.captured(2).toUInt(), m.captured(3), m.captured(4).toInt()});
    }
    return found;
}

// The status is the second 32-bit field of the reply, after the four bytes of the sender's
// address. Copying it with memcpy avoids an unaligned read from a byte array.
std::uint32_t statusOf(const std::array<std::uint8_t, 278>& reply)
{
    std::uint32_t status = 0;
    std::memcpy(&status, reply.data() + 4, sizeof status);
    return status;
}

// Failure text for a probe run: its output lines first, then its errors.
QString describe(const NamespaceRun& run)
{
    return run.lines.join(u'\n') + u'\n' + run.errors;
}

} // namespace

class TestIcmpEcho : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loopbackAnswers();
    void inetAddr_data();
    void inetAddr();
    void allOnesFailsAtOnce();
    void pairsAndStaleHandles();
    void namespaceEcho_data();
    void namespaceEcho();
    void repliesToAnotherHandleDoNotCount();
    void lateReplyDoesNotCount_data();
    void lateReplyDoesNotCount();
    void requestParameters_data();
    void requestParameters();
    void reachabilityCheck_data();
    void reachabilityCheck();

private:
    // Why namespaces cannot be used, or empty if they can.
    QString m_noNamespace;
};

void TestIcmpEcho::initTestCase()
{
    // The reason is stored rather than skipped on here, because a skip in initTestCase would also
    // drop the tests that need no namespace.
    m_noNamespace = namespaceUnavailable();
}

void TestIcmpEcho::loopbackAnswers()
{
    LinuxIcmpService icmp;
    const tav::IcmpHandle handle = icmp.openEcho();
    if (handle == tav::kInvalidIcmpHandle)
        QSKIP(qPrintable(icmp.lastFailureText()));

    // Two echoes on one handle: each waits for the reply to its own sequence number.
    for (int i = 0; i < 2; ++i) {
        std::array<std::uint8_t, 278> reply;
        // Bytes that sendEcho() does not write stay 0xEE, so neither an untouched buffer nor the
        // previous round's reply can pass as a result.
        reply.fill(0xEE);
        QCOMPARE(icmp.sendEcho(handle, icmp.parseAddress("127.0.0.1"), {}, reply, 200), 1u);
        QCOMPARE(statusOf(reply), tav::icmp::Success);
        std::uint32_t from = 0;
        std::memcpy(&from, reply.data(), sizeof from);
        // The address in the reply is in network byte order, hence htonl() on the expected
        // constant.
        QCOMPARE(from, htonl(INADDR_LOOPBACK));
    }
    QVERIFY(icmp.closeEcho(handle));
}

void TestIcmpEcho::inetAddr_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("hostOrder");

    QTest::newRow("loopback") << QByteArray("127.0.0.1") << quint32(0x7F000001);
    QTest::newRow("private") << QByteArray("192.168.0.10") << quint32(0xC0A8000A);
    QTest::newRow("all zero") << QByteArray("0.0.0.0") << quint32(0);
    QTest::newRow("highest parts") << QByteArray("255.255.255.254") << quint32(0xFFFFFFFE);
    QTest::newRow("all ones is valid but the same value")
        << QByteArray("255.255.255.255") << quint32(0xFFFFFFFF);

    const quint32 none = 0xFFFFFFFF;
    QTest::newRow("part over 255") << QByteArray("999.1.1.1") << none;
    QTest::newRow("256") << QByteArray("1.1.1.256") << none;
    QTest::newRow("host and port") << QByteArray("host:21") << none;
    QTest::newRow("IPv6") << QByteArray("::1") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("very long") << QByteArray(300, '1') << none;
    QTest::newRow("three parts") << QByteArray("10.0.1") << none;
    QTest::newRow("five parts") << QByteArray("10.0.0.1.5") << none;
    QTest::newRow("empty part") << QByteArray("10..0.1") << none;
    QTest::newRow("trailing dot") << QByteArray("10.0.0.1.") << none;
    QTest::newRow("leading blank") << QByteArray(" 10.0.0.1") << none;
    QTest::newRow("trailing blank") << QByteArray("10.0.0.1 ") << none;
    QTest::newRow("sign") << QByteArray("10.0.0.+1") << none;
    QTest::newRow("hexadecimal") << QByteArray("0x7f.0.0.1") << none;
    QTest::newRow("leading zero") << QByteArray("010.0.0.1") << none;
    // The explicit length of 9 keeps the NUL in the array. Without it the text would end at the
    // NUL and be a valid address.
    QTest::newRow("embedded NUL") << QByteArray("10.0.0.1\0", 9) << none;
    // 0xB9 is a superscript one in ISO 8859-1, which a loose digit test could take for a 1.
    QTest::newRow("ISO 8859-1 letter") << QByteArray("10.0.0.\xb9") << none;
}

void TestIcmpEcho::inetAddr()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, hostOrder);

    LinuxIcmpService icmp;
    QCOMPARE(icmp.parseAddress(text), htonl(hostOrder));
}

void TestIcmpEcho::allOnesFailsAtOnce()
{
    // What a bad address text turns into is never sent to and not waited on.
    LinuxIcmpService icmp;
    const tav::IcmpHandle handle = icmp.openEcho();
    if (handle == tav::kInvalidIcmpHandle)
        QSKIP(qPrintable(icmp.lastFailureText()));
    std::array<std::uint8_t, 278> reply{};
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(icmp.sendEcho(handle, tav::kInaddrNone, {}, reply, 5000), 0u);
    // Far below the 5000 ms timeout, so the call cannot have waited for a reply.
    QVERIFY(timer.elapsed() < 1000);
    // The call returns 0 replies but still writes a status into the buffer, and callers can read
    // the reason there.
    QCOMPARE(statusOf(reply), tav::icmp::GeneralFailure);
}

void TestIcmpEcho::pairsAndStaleHandles()
{
    LinuxIcmpService icmp;
    // Starts and stops must pair up. A stop without a start gives -1; after two starts, two stops
    // succeed and the third gives -1 again.
    QCOMPARE(icmp.stopNetwork(), -1);
    QCOMPARE(icmp.startNetwork(0x0101), 0);
    QCOMPARE(icmp.startNetwork(0x0101), 0);
    QCOMPARE(icmp.stopNetwork(), 0);
    QCOMPARE(icmp.stopNetwork(), 0);
    QCOMPARE(icmp.stopNetwork(), -1);

    std::array<std::uint8_t, 278> reply{};
    // An invalid handle is refused with a status, not only with a count of 0.
    QCOMPARE(icmp.sendEcho(tav::kInvalidIcmpHandle, icmp.parseAddress("127.0.0.1"), {}, reply, 200), 0u);
    QCOMPARE(statusOf(reply), tav::icmp::GeneralFailure);
    QVERIFY(!icmp.closeEcho(tav::kInvalidIcmpHandle));

    const tav::IcmpHandle handle = icmp.openEcho();
    if (handle == tav::kInvalidIcmpHandle)
        QSKIP(qPrintable(icmp.lastFailureText()));
    // Too small for one reply record: refused before anything is sent.
    std::array<std::uint8_t, 27> small{};
    QCOMPARE(icmp.sendEcho(handle, icmp.parseAddress("127.0.0.1"), {}, small, 200), 0u);
    // The first close succeeds and makes the handle stale; closing it again must fail, and so must
    // sending on it.
    QVERIFY(icmp.closeEcho(handle));
    QVERIFY(!icmp.closeEcho(handle));
    // Clears the GeneralFailure left by the call on the invalid handle, so the last comparison can
    // only pass on a status written by this call.
    reply.fill(0);
    QCOMPARE(icmp.sendEcho(handle, icmp.parseAddress("127.0.0.1"), {}, reply, 200), 0u);
    QCOMPARE(statusOf(reply), tav::icmp::GeneralFailure);
}

// Each row joins shell fragments that end in "; " so that the probe command can follow them
// directly. The "kind" column is the socket asked for and "opened" the one the probe must report,
// which differ only for "auto".
void TestIcmpEcho::namespaceEcho_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<quint32>("status");

    const QString up = QStringLiteral("ip link set lo up; ");
    const QString pingAllowed = QStringLiteral("sysctl -qw net.ipv4.ping_group_range='0 2147483647'; ");
    // A range whose start lies above its end contains no group, so the kernel refuses ping sockets
    // to everyone and only a raw socket is left.
    const QString pingRefused = QStringLiteral("sysctl -qw net.ipv4.ping_group_range='1 0'; ");
    // Makes the kernel ignore echo requests, so the address is up but never replies.
    const QString silent = QStringLiteral("sysctl -qw net.ipv4.icmp_echo_ignore_all=1; ");
    const quint32 ok = tav::icmp::Success, timedOut = tav::icmp::TimedOut;

    QTest::newRow("ping socket answered") << up + pingAllowed << "dgram"
                                          << "dgram" << 1u << ok;
    QTest::newRow("raw socket answered") << up + pingRefused << "raw"
                                         << "raw" << 1u << ok;
    QTest::newRow("automatic prefers the ping socket") << up + pingAllowed << "auto"
                                                       << "dgram" << 1u << ok;
    QTest::newRow("automatic falls back to raw") << up + pingRefused << "auto"
                                                 << "raw" << 1u << ok;
    QTest::newRow("ping socket, silent") << up + pingAllowed + silent << "dgram"
                                         << "dgram" << 0u << timedOut;
    // On loopback the raw socket receives its own request, which is no reply.
    QTest::newRow("raw socket, silent") << up + pingRefused + silent << "raw"
                                        << "raw" << 0u << timedOut;
    // The "up" fragment is left out: the loopback of a new namespace starts down, and the send
    // itself must fail.
    QTest::newRow("no route: lo down") << pingRefused << "raw"
                                       << "raw" << 0u << quint32(tav::icmp::HostUnreachable);
}

void TestIcmpEcho::namespaceEcho()
{
    QFETCH(QString, setup);
    QFETCH(QString, kind);
    QFETCH(QString, opened);
    QFETCH(quint32, count);
    QFETCH(quint32, status);
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));

    const NamespaceRun run =
        runInNamespace(setup + QStringLiteral("\"$PROBE\" echo --kind %1 127.0.0.1 2").arg(kind));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // Comparing with a one-element list also checks that the probe reports its socket kind exactly
    // once.
    QCOMPARE(linesStartingWith(run, QStringLiteral("kind ")), QStringList{opened});
    const QList<EchoLine> echoes = echoLines(run);
    QCOMPARE(echoes.size(), 2);
    for (const EchoLine& e : echoes) {
        QCOMPARE(e.count, count);
        QCOMPARE(e.status, status);
        // A sender is compared only where a reply is expected; the silent and unreachable rows
        // have none.
        if (count == 1)
            QCOMPARE(e.from, QStringLiteral("127.0.0.1"));
        // A silent terminal costs the whole 200 ms and hardly more; loose bounds, not a benchmark.
        if (status == tav::icmp::TimedOut)
            QVERIFY2(e.elapsedMs >= 190 && e.elapsedMs < 1000, qPrintable(QString::number(e.elapsedMs)));
        else
            QVERIFY2(e.elapsedMs < 190, qPrintable(QString::number(e.elapsedMs)));
    }
}

// Raw sockets only, because the kernel hands a ping socket just the replies that carry its own
// identifier, while each raw socket gets a copy of every ICMP message that arrives.
void TestIcmpEcho::repliesToAnotherHandleDoNotCount()
{
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    // Both raw sockets see the first echo's reply; the second handle must not take it for its own.
    const NamespaceRun run =
        runInNamespace(QStringLiteral("ip link set lo up; \"$PROBE\" two-handles --kind raw 127.0.0.1"));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QList<EchoLine> echoes = echoLines(run);
    QCOMPARE(echoes.size(), 2);
    // The first handle gets its reply, which shows that there was one for the second to mistake;
    // the second must still time out.
    QCOMPARE(echoes[0].count, 1u);
    QCOMPARE(echoes[1].count, 0u);
    QCOMPARE(echoes[1].status, tav::icmp::TimedOut);
}

void TestIcmpEcho::lateReplyDoesNotCount_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ping socket") << QStringLiteral("dgram");
    QTest::newRow("raw socket") << QStringLiteral("raw");
}

void TestIcmpEcho::lateReplyDoesNotCount()
{
    QFETCH(QString, kind);
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    // The reply to an echo that has given up waits on the socket; the next echo must not take it.
    const NamespaceRun run = runInNamespace(
        QStringLiteral("ip link set lo up; sysctl -qw net.ipv4.ping_group_range='0 2147483647'; "
                       "\"$PROBE\" late-reply --kind %1 127.0.0.1")
            .arg(kind));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QList<EchoLine> echoes = echoLines(run);
    // The probe prints a single echo line here, and it has to be a timeout although an older reply
    // is waiting.
    QCOMPARE(echoes.size(), 1);
    QCOMPARE(echoes[0].count, 0u);
    QCOMPARE(echoes[0].status, tav::icmp::TimedOut);
}

void TestIcmpEcho::requestParameters_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ping socket") << QStringLiteral("dgram");
    QTest::newRow("raw socket") << QStringLiteral("raw");
}

void TestIcmpEcho::requestParameters()
{
    QFETCH(QString, kind);
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    // Opening ping sockets to every group lets the dgram row run; the raw row does not depend on
    // it.
    const NamespaceRun run = runInNamespace(
        QStringLiteral("ip link set lo up; sysctl -qw net.ipv4.ping_group_range='0 2147483647'; "
                       "\"$PROBE\" request --kind %1 127.0.0.1")
            .arg(kind));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // Time to live 128 and an echo header without data.
    QCOMPARE(linesStartingWith(run, QStringLiteral("request ")),
             QStringList{QStringLiteral("ttl=128 icmp_length=8")});
}

void TestIcmpEcho::reachabilityCheck_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("mustSay");
    // An empty value, like an empty mustSay list, means that the probe must print no report lines.
    QTest::addColumn<QString>("found"); // the report line of what the FTP port did

    QTest::newRow("answered") << QStringLiteral("ip link set lo up; \"$PROBE\" check 127.0.0.1")
                              << QStringLiteral("reachable=1 connections=1") << QStringList() << QString();
    // Neither kind of ICMP socket is allowed to an ordinary user: the terminal's FTP port is tried in
    // place of the echo, and one report line says so, why, and what would allow the echo; another
    // says what the port did. A host that refuses the port is up, as the echo would have found it.
    const QString unprivileged = QStringLiteral(
        "%1 sysctl -qw net.ipv4.ping_group_range='1 0'; "
        "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \"$PROBE\" check %2 127.0.0.1");
    // Fills %1 of the command above, while %2 takes the probe's option. In that command sysctl has
    // to come before setpriv, since it needs the rights that setpriv gives up for the probe.
    const QString loUp = QStringLiteral("ip link set lo up;");
    // All of these must occur in the first report line; the "found" column is compared with the
    // last one.
    const QStringList saysWhy{
        QStringLiteral("Ping is not permitted here; the terminal was checked on its FTP port instead ("),
        QStringLiteral("ping socket: "), QStringLiteral("raw socket: "),
        QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("setcap cap_net_raw+ep")};
    QTest::newRow("no ICMP socket allowed, FTP port listens")
        << unprivileged.arg(loUp, QStringLiteral("--listen")) << QStringLiteral("reachable=1 connections=1")
        << saysWhy << QStringLiteral("127.0.0.1 answers on its FTP port");
    QTest::newRow("no ICMP socket allowed, FTP port closed")
        << unprivileged.arg(loUp, QString()) << QStringLiteral("reachable=1 connections=1") << saysWhy
        << QStringLiteral("127.0.0.1 refuses its FTP port: the terminal is up but its FTP access is off");
    // The loopback of a new namespace is down: no way to the address at all.
    QTest::newRow("no ICMP socket allowed, no way to the host")
        << unprivileged.arg(QString(), QString()) << QStringLiteral("reachable=0 connections=0") << saysWhy
        << QStringLiteral("127.0.0.1 does not answer");
}

void TestIcmpEcho::reachabilityCheck()
{
    QFETCH(QString, setup);
    QFETCH(QString, outcome);
    QFETCH(QStringList, mustSay);
    QFETCH(QString, found);
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));

    const NamespaceRun run = runInNamespace(setup);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // linesStartingWith() removes the prefix, so the same 10 characters of "reachable=" are cut
    // from the expected text: "reachable=1 connections=1" becomes "1 connections=1".
    QCOMPARE(linesStartingWith(run, QStringLiteral("reachable=")), QStringList{outcome.mid(10)});
    const QStringList report = linesStartingWith(run, QStringLiteral("report "));
    // A mismatch leaves the function here, so first() and last() below are not called on an empty
    // list. In the "answered" row the size is 0, but there mustSay and found are empty too and
    // neither call is reached.
    QCOMPARE(report.size(), mustSay.isEmpty() ? 0 : 2);
    for (const QString& part : mustSay)
        QVERIFY2(report.first().contains(part), qPrintable(report.first()));
    if (!found.isEmpty())
        QCOMPARE(report.last(), found);
}

QTEST_GUILESS_MAIN(TestIcmpEcho)
#include "test_icmp_echo.moc"
