#include "support/NetNamespace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// tavorlin-cli discover over a network of the test's own: the test's namespace holds a bridge
// 10.77.0.1/24, and each host is a namespace of its own behind a veth on it. Nothing leaves the
// namespaces.

namespace {

// Makes host namespaces on the bridge: `host NAME ADDRESS...` prints the PID that holds it.
// Every process started is ended when the script ends, also when it fails half-way.
const QString kNetwork = QStringLiteral(R"sh(
set -e
T='%1'
PIDS=''
trap 'kill $PIDS 2>/dev/null || true' EXIT
ip link set lo up
ip link add br0 type bridge
ip addr add 10.77.0.1/24 dev br0
ip link set br0 up
host() {
  name=$1; shift
  unshare -n sleep 120 >/dev/null 2>&1 &
  pid=$!
  while [ "$(readlink /proc/$pid/ns/net)" = "$(readlink /proc/$$/ns/net)" ]; do sleep 0.01; done
  ip link add v$name type veth peer name eth0 netns $pid
  ip link set v$name master br0 up
  nsenter -t $pid -n ip link set lo up
  nsenter -t $pid -n ip link set eth0 up
  for a in "$@"; do nsenter -t $pid -n ip addr add $a/24 dev eth0; done
  echo $pid
}
ready() {
  for i in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.02; done
  echo "not ready: $1" >&2; exit 1
}
cli() {
  rc=0
  $AS "$CLI" "$@" --config "$T/t.ini" >"$T/out" 2>"$T/err" || rc=$?
  echo "rc $rc"
  sed 's/^/out /' "$T/out"
  sed 's/^/err /' "$T/err"
}
CLI='%2'
export XDG_CONFIG_HOME="$T/config"
)sh");

// A terminal that greets as FTP servers do, a host that answers echoes and has no FTP server, and
// one that answers no echo.
const QString kThreeHosts = QStringLiteral(R"sh(
A=$(host a 10.77.0.10); PIDS="$PIDS $A"
B=$(host b 10.77.0.20); PIDS="$PIDS $B"
C=$(host c 10.77.0.30); PIDS="$PIDS $C"
nsenter -t $C -n sysctl -qw net.ipv4.icmp_echo_ignore_all=1
mkdir -p "$T/root"
nsenter -t $A -n /usr/bin/python3 '%1/sim/zr_sim.py' --root "$T/root" --host 10.77.0.10 --ftp-port 21 \
  --telnet-port 23 --ready-file "$T/ready" --stdin-ignore </dev/null >/dev/null 2>&1 &
PIDS="$PIDS $!"
ready "$T/ready"
)sh");

// Greetings that must not hold the search or reach the terminal raw: one without end, full of
// control characters, and one that never comes.
const QString kHostileHosts = QStringLiteral(R"sh(
H=$(host h 10.77.0.40 10.77.0.41); PIDS="$PIDS $H"
nsenter -t $H -n /usr/bin/python3 -c '
import socket, sys, threading, time
def endless(c):
    try:
        while True:
            c.sendall(b"220-\x1b[2J\x1b]0;owned\x07\x00\x9b\xff " * 64 + b"\r\n")
    except OSError:
        pass
def mute(c):
    time.sleep(60)
def serve(address, answer):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 21))
    s.listen(8)
    def loop():
        while True:
            threading.Thread(target=answer, args=(s.accept()[0],), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
serve("10.77.0.40", endless)
serve("10.77.0.41", mute)
open(sys.argv[1], "w").write("ready")
time.sleep(100)
' "$T/hostile" </dev/null >/dev/null 2>&1 &
PIDS="$PIDS $!"
ready "$T/hostile"
)sh");

QString describe(const NamespaceRun& run)
{
    return run.lines.join(u'\n') + u'\n' + run.errors;
}

// The listing's lines "ADDRESS  RTT ms  TEXT" by address.
QMap<QString, QString> listed(const QStringList& out)
{
    QMap<QString, QString> hosts;
    for (const QString& line : out) {
        const QStringList parts = line.split(QStringLiteral("  "));
        if (parts.size() >= 3 && parts[1].endsWith(QStringLiteral(" ms")) && parts[0].startsWith(u"10.77."))
            hosts.insert(parts[0], line.section(QStringLiteral("  "), 2));
    }
    return hosts;
}

QList<QJsonObject> jsonObjects(const QStringList& out)
{
    QList<QJsonObject> objects;
    for (const QString& line : out)
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

} // namespace

class TestDiscoverNs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void threeHosts_data();
    void threeHosts();
    void refusedNetworks_data();
    void refusedNetworks();
    void hostileGreetings();

private:
    NamespaceRun run(const QString& script);
    QString m_noNamespace;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDiscoverNs::initTestCase()
{
    m_noNamespace = namespaceUnavailable();
}

void TestDiscoverNs::init()
{
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(QStringLiteral("discover is only ever tested inside a network namespace of the "
                                        "test's own, and none can be made here: ") +
                         m_noNamespace));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The unprivileged run reads and writes its settings here too.
    QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7777));
    QFile settings(m_dir->filePath(QStringLiteral("t.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.close();
    QFile::setPermissions(settings.fileName(), QFileDevice::Permissions(0x6666));
}

NamespaceRun TestDiscoverNs::run(const QString& script)
{
    return runInNamespace(kNetwork.arg(m_dir->path(), QStringLiteral(TAVORLIN_CLI)) + script, 90000);
}

void TestDiscoverNs::threeHosts_data()
{
    QTest::addColumn<QString>("probing"); // what the scanning namespace allows, and as whom it runs
    QTest::addColumn<QStringList>("answering");
    QTest::addColumn<bool>("byPort");

    // The settings file is the user's own, as the store insists.
    const QString asNobody = QStringLiteral("AS='setpriv --reuid=65534 --regid=65534 --clear-groups "
                                            "--inh-caps=-all'; chown 65534:65534 \"$T/t.ini\"; ");
    const QString unprivileged = QStringLiteral("sysctl -qw net.ipv4.ping_group_range='1 0'; ") + asNobody;
    // The bridge's own address 10.77.0.1 is the scanning host itself, and answers as any host.
    QTest::newRow("raw socket") << QStringLiteral("sysctl -qw net.ipv4.ping_group_range='1 0'; AS=''")
                                << QStringList{"10.77.0.1", "10.77.0.10", "10.77.0.20"} << false;
    QTest::newRow("ping socket") << QStringLiteral("sysctl -qw net.ipv4.ping_group_range='0 2147483647'; ") +
                                        asNobody
                                 << QStringList{"10.77.0.1", "10.77.0.10", "10.77.0.20"} << false;
    // A host that ignores echoes still resets a connection to a closed port: the probe finds it.
    QTest::newRow("no ICMP permitted: the FTP port probed")
        << unprivileged << QStringList{"10.77.0.1", "10.77.0.10", "10.77.0.20", "10.77.0.30"} << true;
}

void TestDiscoverNs::threeHosts()
{
    QFETCH(QString, probing);
    QFETCH(QStringList, answering);
    QFETCH(bool, byPort);

    const NamespaceRun result = run(probing + kThreeHosts.arg(QStringLiteral(TAVORLIN_SOURCE_DIR)) +
                                    QStringLiteral("echo first; cli discover 10.77.0.0/24 --add --json\n"
                                                   "echo second; cli discover 10.77.0.0/24 --add\n"
                                                   "echo stored; cli terminals\n"
                                                   "sed 's/^/ini /' \"$T/t.ini\"\n"));
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    const qsizetype first = result.lines.indexOf(QStringLiteral("first"));
    const qsizetype second = result.lines.indexOf(QStringLiteral("second"));
    const qsizetype stored = result.lines.indexOf(QStringLiteral("stored"));
    QVERIFY2(first >= 0 && second > first && stored > second, qPrintable(describe(result)));
    NamespaceRun part = result;
    part.lines = result.lines.mid(first + 1, second - first - 1);
    const QStringList jsonOut = linesStartingWith(part, QStringLiteral("out "));
    const QStringList jsonErr = linesStartingWith(part, QStringLiteral("err "));
    part.lines = result.lines.mid(second + 1, stored - second - 1);
    const QStringList textOut = linesStartingWith(part, QStringLiteral("out "));
    part.lines = result.lines.mid(stored + 1);
    const QStringList terminals = linesStartingWith(part, QStringLiteral("out "));
    const QStringList ini = linesStartingWith(result, QStringLiteral("ini "));
    QVERIFY2(linesStartingWith(result, QStringLiteral("rc ")) == (QStringList{"0", "0", "0"}),
             qPrintable(describe(result)));

    // With --json, one object per answering host on standard output, the report on standard error.
    QStringList jsonAddresses;
    for (const QJsonObject& object : jsonObjects(jsonOut)) {
        jsonAddresses << object.value(QStringLiteral("address")).toString();
        const bool terminal = object.value(QStringLiteral("address")).toString() == u"10.77.0.10";
        QCOMPARE(object.value(QStringLiteral("ftp")).toBool(), terminal);
        QVERIFY(object.contains(QStringLiteral("round_trip_ms")));
        if (terminal) {
            QCOMPARE(object.value(QStringLiteral("greeting")).toString(),
                     QStringLiteral("220 FTP server ready."));
            QCOMPARE(object.value(QStringLiteral("terminal")).toString(), QStringLiteral("10.77.0.10"));
        } else {
            QCOMPARE(object.value(QStringLiteral("problem")).toString(),
                     QStringLiteral("no FTP: the port refuses"));
        }
    }
    QCOMPARE(jsonAddresses, answering);
    QCOMPARE(listed(jsonErr).keys(), answering);

    // The listing: each answering host with its greeting or why it has none; the silent one absent.
    const QMap<QString, QString> hosts = listed(textOut);
    QCOMPARE(hosts.keys(), answering);
    QCOMPARE(hosts.value(QStringLiteral("10.77.0.10")), QStringLiteral("220 FTP server ready."));
    QCOMPARE(hosts.value(QStringLiteral("10.77.0.20")), QStringLiteral("(no FTP: the port refuses)"));
    QVERIFY2(
        textOut.contains(
            QStringLiteral("Result: %1 of 254 addresses of 10.77.0.0/24 answered %2, 1 of them with an FTP "
                           "greeting")
                .arg(answering.size())
                .arg(byPort ? QStringLiteral("on the FTP port") : QStringLiteral("the echo"))),
        qPrintable(textOut.join(u'\n')));
    const bool saysPortProbe = textOut.join(u'\n').contains(
        QStringLiteral("Ping is not permitted here; each host was probed on its FTP port instead"));
    QCOMPARE(saysPortProbe, byPort);

    // Only the terminal is stored, once, with no password; the second search finds it stored.
    QVERIFY2(jsonErr.contains(QStringLiteral("10.77.0.10 stored as a terminal with the login default and no "
                                             "password: give the password with --login and --password-file, "
                                             "or add it in the window")),
             qPrintable(jsonErr.join(u'\n')));
    QVERIFY2(textOut.contains(QStringLiteral("10.77.0.10 is stored already: left as it is")),
             qPrintable(textOut.join(u'\n')));
    QCOMPARE(terminals, QStringList{QStringLiteral("10.77.0.10 default")});
    QVERIFY2(ini.contains(QStringLiteral("PW0=")), qPrintable(ini.join(u'\n')));
    // The terminal list and nothing else: no project list, no project folder of the program's own.
    QVERIFY2(!ini.join(u'\n').contains(QStringLiteral("ProjectPath")) &&
                 !ini.join(u'\n').contains(QStringLiteral("ProgHMI"), Qt::CaseInsensitive),
             qPrintable(ini.join(u'\n')));
}

void TestDiscoverNs::refusedNetworks_data()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("message");

    const QString tooLarge = QStringLiteral("is too large to search: at most a /22 (1024 addresses)");
    QTest::newRow("a /21") << QStringLiteral("10.77.0.0/21") << tooLarge;
    QTest::newRow("a /8") << QStringLiteral("10.0.0.0/8") << tooLarge;
    QTest::newRow("everything") << QStringLiteral("0.0.0.0/0") << tooLarge;
    QTest::newRow("no prefix") << QStringLiteral("10.77.0.0") << QStringLiteral("give an IPv4 network");
    QTest::newRow("prefix beyond 32")
        << QStringLiteral("10.77.0.0/33") << QStringLiteral("the prefix is at most 32");
    QTest::newRow("part beyond 255") << QStringLiteral("10.77.0.256/24")
                                     << QStringLiteral("256 is no part of an IPv4 address");
    QTest::newRow("leading zero") << QStringLiteral("010.77.0.0/24")
                                  << QStringLiteral("010 is no part of an IPv4 address");
    QTest::newRow("a name") << QStringLiteral("plant.example/24") << QStringLiteral("give an IPv4 network");
}

void TestDiscoverNs::refusedNetworks()
{
    QFETCH(QString, network);
    QFETCH(QString, message);
    // Refused before anything is sent: the namespace holds no host, and nothing may leave it anyway.
    const NamespaceRun result = run(QStringLiteral("AS=''; cli discover '%1'").arg(network));
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(linesStartingWith(result, QStringLiteral("rc ")), QStringList{QStringLiteral("2")});
    QCOMPARE(linesStartingWith(result, QStringLiteral("out ")), QStringList());
    const QStringList errors = linesStartingWith(result, QStringLiteral("err "));
    QVERIFY2(!errors.isEmpty() && errors.first().contains(network) && errors.first().contains(message),
             qPrintable(errors.join(u'\n')));
}

void TestDiscoverNs::hostileGreetings()
{
    const NamespaceRun result =
        run(kHostileHosts +
            QStringLiteral("AS=''\n"
                           "echo text; cli discover 10.77.0.32/27 --add\n"
                           "tr -d '\\n' <\"$T/out\" | LC_ALL=C grep -c '[^ -~]' | sed 's/^/raw /'\n"
                           "echo json; cli discover 10.77.0.32/27 --json\n"
                           "echo stored; cli terminals\n"));
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(linesStartingWith(result, QStringLiteral("rc ")), (QStringList{"0", "0", "0"}));
    const qsizetype json = result.lines.indexOf(QStringLiteral("json"));
    const qsizetype stored = result.lines.indexOf(QStringLiteral("stored"));
    NamespaceRun part = result;
    part.lines = result.lines.mid(0, json);
    const QStringList textOut = linesStartingWith(part, QStringLiteral("out "));
    part.lines = result.lines.mid(json + 1, stored - json - 1);
    const QList<QJsonObject> objects = jsonObjects(linesStartingWith(part, QStringLiteral("out ")));
    part.lines = result.lines.mid(stored + 1);

    // No control character of the greeting reaches the output raw.
    QCOMPARE(linesStartingWith(result, QStringLiteral("raw ")), QStringList{QStringLiteral("0")});
    const QMap<QString, QString> hosts = listed(textOut);
    QCOMPARE(hosts.keys(), (QStringList{"10.77.0.40", "10.77.0.41"}));
    const QString endless = hosts.value(QStringLiteral("10.77.0.40"));
    QVERIFY2(endless.startsWith(QStringLiteral("220-\\x1b[2J\\x1b]0;owned\\x07\\x00\\x9b\\xff 220-")),
             qPrintable(endless.left(200)));
    QVERIFY2(endless.endsWith(QStringLiteral(" (the greeting is longer than 4096 bytes: cut there)")),
             qPrintable(endless.right(200)));
    QCOMPARE(hosts.value(QStringLiteral("10.77.0.41")), QStringLiteral("(no FTP: no greeting within 2 s)"));

    QCOMPARE(objects.size(), 2);
    for (const QJsonObject& object : objects)
        QCOMPARE(object.value(QStringLiteral("ftp")).toBool(), false);
    // Exactly 4096 bytes were taken: an escape "\xHH" stands for one byte, a " | " for a line end.
    const QString greeting = objects.first().value(QStringLiteral("greeting")).toString();
    QCOMPARE(greeting.size() - 3 * greeting.count(QStringLiteral("\\x")) -
                 greeting.count(QStringLiteral(" | ")),
             4096);

    // Neither greets as an FTP server: nothing is stored.
    QCOMPARE(
        linesStartingWith(part, QStringLiteral("out ")),
        QStringList{QStringLiteral("No terminal is stored: add one in the window, or find them with discover "
                                   "NETWORK/PREFIX --add")});
}

QTEST_GUILESS_MAIN(TestDiscoverNs)
#include "test_discover_ns.moc"
