// tavorlin-cli, the built binary, against simulated terminals on loopback addresses of their own:
// the lines of each terminal, the exit status, the files on each terminal, and where passwords
// must never show.
#include "platform/SodiumPasswordProtector.h"
#include "support/EchoCheck.h"
#include "support/NetNamespace.h"
#include "support/SimTerminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kCli = QStringLiteral(TAVORLIN_CLI);
const QString kPassword = QStringLiteral("secret");

struct StoredTerminal {
    QString address;
    QString login;
    QString password;
    bool protect = false; // stored in the protected form, as the window writes it
};

struct CliRun {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    // Arguments of every process that the program started, as /proc showed them while it ran.
    QList<QStringList> childArguments;

    QString all() const { return out.join(u'\n') + u'\n' + err.join(u'\n'); }
    // The lines of one terminal, its address prefix taken off.
    QStringList of(const QString& address) const
    {
        QStringList found;
        const QString prefix = address + QStringLiteral(": ");
        for (const QString& line : out)
            if (line.startsWith(prefix))
                found << line.mid(prefix.size());
        return found;
    }
};

QStringList splitLines(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size();
}

// The arguments of the running children of `parent`.
QList<QStringList> childArgumentsOf(qint64 parent)
{
    QList<QStringList> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        QStringList arguments;
        for (const QByteArray& argument : readAll(QStringLiteral("/proc/%1/cmdline").arg(entry)).split('\0'))
            arguments << QString::fromUtf8(argument);
        found << arguments;
    }
    return found;
}

CliRun runCli(const QStringList& arguments, const QProcessEnvironment& environment,
              bool watchChildren = false, int timeoutMs = 120000)
{
    CliRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(kCli, arguments);
    if (!process.waitForStarted(10000))
        return run;
    process.closeWriteChannel();
    QByteArray out;
    QByteArray err;
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.waitForFinished(20)) {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        if (watchChildren)
            for (const QStringList& arguments : childArgumentsOf(process.processId()))
                if (!run.childArguments.contains(arguments))
                    run.childArguments << arguments;
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    run.out = splitLines(out);
    run.err = splitLines(err);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Whether `expected` appears in `lines` in this order (other lines may come between).
bool inOrder(const QStringList& lines, const QStringList& expected)
{
    qsizetype at = 0;
    for (const QString& line : lines)
        if (at < expected.size() && line == expected[at])
            ++at;
    return at == expected.size();
}

QStringList logged(const SimTerminal& sim, const QString& prefix)
{
    QStringList found;
    for (const QString& line : sim.log())
        if (line.startsWith(prefix))
            found << line;
    return found;
}

// Two ports that are free on every one of `hosts`, so that terminals on several loopback addresses
// can serve on the same ports, as real terminals do.
std::optional<std::pair<quint16, quint16>> commonFreePorts(const QStringList& hosts)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        QTcpServer second;
        if (!first.listen(QHostAddress(hosts.first()), 0) || !second.listen(QHostAddress(hosts.first()), 0))
            return std::nullopt;
        bool free = true;
        for (const QString& host : hosts.mid(1)) {
            QTcpServer a;
            QTcpServer b;
            free = free && a.listen(QHostAddress(host), first.serverPort()) &&
                   b.listen(QHostAddress(host), second.serverPort());
        }
        if (free)
            return std::make_pair(first.serverPort(), second.serverPort());
    }
    return std::nullopt;
}

// A settings folder of its own for each run (XDG_CONFIG_HOME) and a local project Line1.ipp with
// its folder of a companion file and an INI file.
struct Bench {
    QTemporaryDir config;
    QTemporaryDir local;

    QString settingsPath() const { return config.filePath(QStringLiteral("Tavorlin/Tavorlin.ini")); }
    QString keyPath() const { return config.filePath(QStringLiteral("Tavorlin/key")); }
    QString project() const { return local.filePath(QStringLiteral("Line1.ipp")); }
    QString path(const QString& relative) const { return local.filePath(relative); }

    bool writeSettings(const QList<StoredTerminal>& terminals, quint16 ftpPort, quint16 telnetPort)
    {
        tav::SodiumPasswordProtector protector(keyPath());
        QByteArray ini = "[General]\nIdxHMI=" + QByteArray::number(terminals.size()) + '\n';
        for (int i = 0; i < terminals.size(); ++i) {
            const StoredTerminal& t = terminals[i];
            const QString stored = t.protect ? protector.protect(t.password) : t.password;
            const QByteArray n = QByteArray::number(i);
            ini += "Hmi" + n + '=' + t.address.toUtf8() + "\nLogin" + n + '=' + t.login.toUtf8() + "\nPW" +
                   n + '=' + stored.toUtf8() + '\n';
        }
        ini += "[Config]\nFtpPort=" + QByteArray::number(ftpPort) +
               "\nTelnetPort=" + QByteArray::number(telnetPort) + "\nFtpConnectTimeout=5\nFtpTimeout=5\n";
        return writeFile(settingsPath(), ini);
    }

    bool writeProject()
    {
        return writeFile(project(), "project body\r\n") &&
               writeFile(path("Line1/a.bin"), QByteArray("\x00\x01\r\n\xff", 5)) &&
               writeFile(path("Line1/B.INI"), "[B]\r\nKey=1\r\n");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }
};

bool startSim(SimTerminal& sim, const QString& host, const QString& password, QStringList arguments,
              std::optional<std::pair<quint16, quint16>> ports = std::nullopt)
{
    SimTerminal::Options options;
    options.host = host;
    options.password = password;
    if (ports)
        arguments << QStringLiteral("--ftp-port") << QString::number(ports->first)
                  << QStringLiteral("--telnet-port") << QString::number(ports->second);
    options.extraArguments = arguments;
    if (!sim.start(options)) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    return true;
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        m_noEcho = echoUnavailable();
    }

    // Three terminals at once, one per process: one served, one refusing the stored password, one
    // that takes the files but refuses Telnet, so its restart fails.
    void fleetAtOnce()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        const QStringList hosts{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                                QStringLiteral("127.0.0.4")};
        const auto ports = commonFreePorts(hosts);
        QVERIFY(ports);
        SimTerminal served, refusing, noTelnet;
        QVERIFY(startSim(served, hosts[0], kPassword, {}, ports));
        QVERIFY(startSim(refusing, hosts[1], QStringLiteral("their-own"), {}, ports));
        QVERIFY(startSim(noTelnet, hosts[2], kPassword, {QStringLiteral("--telnet-refuse")}, ports));
        for (SimTerminal* sim : {&served, &refusing, &noTelnet})
            sim->putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{hosts[0], QStringLiteral("default"), kPassword, true},
                                     {hosts[1], QStringLiteral("default"), QStringLiteral("stale-pw"), false},
                                     {hosts[2], QStringLiteral("default"), kPassword, true}},
                                    ports->first, ports->second));
        const QByteArray settingsBefore = readAll(bench.settingsPath());

        const CliRun run = runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                                   QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("3"),
                                   QStringLiteral("--yes")},
                                  bench.environment(), true);

        QCOMPARE(run.exitCode, 1);
        for (const QString& line : run.out)
            QVERIFY2(line.startsWith(hosts[0] + u':') || line.startsWith(hosts[1] + u':') ||
                         line.startsWith(hosts[2] + u':'),
                     qPrintable(line));
        const QString confirmation = QStringLiteral("Download %1 into %2 ? yes (--yes)");
        const QStringList servedLines = run.of(hosts[0]);
        QVERIFY2(
            inOrder(servedLines,
                    {QStringLiteral("Connected to 127.0.0.2"), confirmation.arg(bench.project(), hosts[0]),
                     QStringLiteral("Line1.ipp"), QStringLiteral("a.bin"), QStringLiteral("B.INI"),
                     QStringLiteral("Welcome!"), QStringLiteral("Download Completed"),
                     QStringLiteral("ZR restarting ...."), QStringLiteral("Connected to 127.0.0.2"),
                     QStringLiteral("Result: download completed")}),
            qPrintable(servedLines.join(u'\n')));
        QCOMPARE(
            run.of(hosts[1]),
            QStringList({QStringLiteral("Unable to open a connexion to 127.0.0.3"), QStringLiteral("12014"),
                         QStringLiteral("Be sur that ZR FTP access is set to 'enable'"),
                         QStringLiteral("Result: failed: no FTP connection")}));
        const QStringList noTelnetLines = run.of(hosts[2]);
        QVERIFY2(
            inOrder(noTelnetLines, {QStringLiteral("B.INI"), QStringLiteral("ZR restarting ...."),
                                    QStringLiteral("Connected to 127.0.0.4"),
                                    QStringLiteral("Result: failed: the download did not run to its end")}),
            qPrintable(noTelnetLines.join(u'\n')));
        QVERIFY(!noTelnetLines.contains(QStringLiteral("Download Completed")));

        for (SimTerminal* sim : {&served, &noTelnet}) {
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/APP")), QStringList({"Line1.ipp", "a.bin"}));
            QCOMPARE(sim->fileContent(QStringLiteral("/fr0/APP/a.bin")), QByteArray("\x00\x01\r\n\xff", 5));
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/ETC")), QStringList({"B.INI"}));
        }
        QCOMPARE(refusing.filesIn(QStringLiteral("/fr0/APP")), QStringList({"Old.ipp"}));
        QVERIFY(logged(refusing, QStringLiteral("FTP STOR")).isEmpty());
        QCOMPARE(logged(served, QStringLiteral("TELNET reset")).size(), 1);
        QVERIFY(logged(noTelnet, QStringLiteral("TELNET")).isEmpty());

        // The passwords reached the terminals, but not the output nor any process's arguments.
        QVERIFY(logged(served, QStringLiteral("TELNET ")).contains(QStringLiteral("TELNET secret")));
        for (const QString& password : {kPassword, QStringLiteral("stale-pw")})
            QVERIFY2(!run.all().contains(password), qPrintable(run.all()));
        QStringList watched;
        for (const QStringList& arguments : run.childArguments) {
            for (const QString& password : {kPassword, QStringLiteral("stale-pw")})
                QVERIFY2(!arguments.contains(password) && !arguments.join(u' ').contains(password),
                         qPrintable(arguments.join(u' ')));
            const qsizetype at = arguments.indexOf(QStringLiteral("--terminal"));
            if (at >= 0)
                watched << arguments.value(at + 1);
        }
        // The two that restart live for seconds, long enough to be seen for sure.
        QVERIFY2(watched.contains(hosts[0]) && watched.contains(hosts[2]), qPrintable(watched.join(u' ')));
        QCOMPARE(readAll(bench.settingsPath()), settingsBefore);
    }

    // Without --jobs the terminals are served one after the other in one process; --no-restart
    // opens no Telnet link and reconnects at once.
    void oneAfterAnotherWithoutRestart()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        const QStringList hosts{QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
        const auto ports = commonFreePorts(hosts);
        QVERIFY(ports);
        SimTerminal first, second;
        QVERIFY(startSim(first, hosts[0], kPassword, {}, ports));
        QVERIFY(startSim(second, hosts[1], kPassword, {}, ports));
        first.putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({}, ports->first, ports->second));
        QProcessEnvironment environment = bench.environment();
        environment.insert(QStringLiteral("TAVORLIN_PASSWORD"), kPassword);

        const CliRun run =
            runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                    QStringLiteral("--terminal"), hosts[0], QStringLiteral("--terminal"), hosts[1],
                    QStringLiteral("--login"), QStringLiteral("default"), QStringLiteral("--yes"),
                    QStringLiteral("--no-restart"), QStringLiteral("--timestamps")},
                   environment);

        QCOMPARE(run.exitCode, 0);
        static const QRegularExpression timed(
            QStringLiteral("^ *(\\d+\\.\\d{3}) (127\\.0\\.0\\.[56]): (.*)$"));
        double previous = 0;
        QStringList order;
        for (const QString& line : run.out) {
            const QRegularExpressionMatch match = timed.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QVERIFY(match.captured(1).toDouble() >= previous);
            previous = match.captured(1).toDouble();
            if (order.isEmpty() || order.last() != match.captured(2))
                order << match.captured(2);
        }
        QCOMPARE(order, hosts);
        for (int i = 0; i < 2; ++i) {
            QStringList lines;
            for (const QString& line : run.out)
                if (const QRegularExpressionMatch match = timed.match(line); match.captured(2) == hosts[i])
                    lines << match.captured(3);
            const QString connected = QStringLiteral("Connected to ") + hosts[i];
            QStringList expected{connected,
                                 QStringLiteral("Line1.ipp"),
                                 QStringLiteral("a.bin"),
                                 QStringLiteral("B.INI"),
                                 QStringLiteral("Restart left out (--no-restart)"),
                                 connected,
                                 QStringLiteral("Result: download completed, restart left out")};
            QVERIFY2(inOrder(lines, expected), qPrintable(lines.join(u'\n')));
        }
        QVERIFY(!run.all().contains(QStringLiteral("ZR restarting")));
        for (SimTerminal* sim : {&first, &second}) {
            QVERIFY2(logged(*sim, QStringLiteral("TELNET")).isEmpty(), qPrintable(sim->log().join(u'\n')));
            QCOMPARE(logged(*sim, QStringLiteral("FTP LOGIN")).size(), 2); // the download's, then the new one
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/APP")), QStringList({"Line1.ipp", "a.bin"}));
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/ETC")), QStringList({"B.INI"}));
        }
        QVERIFY(!run.all().contains(kPassword));
    }

    // One terminal: the exit status and the last line for the outcomes of check and download.
    void singleTerminal_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<QStringList>("command"); // PROJECT and ADDRESS stand for the bench's
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expectedLines");
        QTest::addColumn<bool>("sends");

        const QStringList check{QStringLiteral("check"), QStringLiteral("ADDRESS")};
        const QStringList download{QStringLiteral("download"),    QStringLiteral("--project"),
                                   QStringLiteral("PROJECT"),     QStringLiteral("--terminal"),
                                   QStringLiteral("ADDRESS"),     QStringLiteral("--yes"),
                                   QStringLiteral("--no-restart")};
        const QStringList refused{QStringLiteral("Unable to open a connexion to 127.0.0.1"),
                                  QStringLiteral("12014")};
        QTest::newRow("check connects")
            << QStringList() << kPassword << check << 0
            << QStringList{"Connected to 127.0.0.1", "Result: connected"} << false;
        QTest::newRow("check with a refused password")
            << QStringList() << QStringLiteral("wrong") << check << 1
            << (refused + QStringList{"Result: answers the echo, but the FTP connection failed"}) << false;
        QTest::newRow("check where FTP is off")
            << QStringList{"--refuse-ftp"} << kPassword << check << 1
            << QStringList{"Unable to open a connexion to 127.0.0.1", "12029",
                           "Result: answers the echo, but the FTP connection failed"}
            << false;
        QTest::newRow("download with a refused password")
            << QStringList() << QStringLiteral("wrong") << download << 1
            << (refused + QStringList{"Result: failed: no FTP connection"}) << false;
        QTest::newRow("download with a file refused")
            << QStringList{"--fail-stor", "a.bin"} << kPassword << download << 1
            << QStringList{"Line1.ipp", "B.INI", "1 file(s) could not be sent",
                           "Restart left out (--no-restart)", "Result: failed: 1 file(s) could not be sent"}
            << true;
    }

    void singleTerminal()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, storedPassword);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expectedLines);
        QFETCH(bool, sends);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword, simArguments));
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), storedPassword}}, sim.ftpPort(),
                                    sim.telnetPort()));
        command.replaceInStrings(QStringLiteral("PROJECT"), bench.project());
        command.replaceInStrings(QStringLiteral("ADDRESS"), sim.host());

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(inOrder(run.out, expectedLines), qPrintable(run.all()));
        QCOMPARE(run.out.last(), expectedLines.last());
        QCOMPARE(!logged(sim, QStringLiteral("FTP STOR")).isEmpty(), sends);
        QVERIFY(!run.all().contains(storedPassword));
    }

    // Upload into a project that does not exist yet, with the password from a file.
    void upload_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("folderFiles");
        QTest::addColumn<QString>("result");
        QTest::newRow("fresh project") << QStringList() << 0 << QStringList{"A.INI", "pic.bmp"}
                                       << QStringLiteral("Result: upload completed");
        QTest::newRow("a file not sent") << QStringList{"--fail-retr", "pic.bmp"} << 1 << QStringList{"A.INI"}
                                         << QStringLiteral("Result: failed: 1 file(s) could not be received");
    }

    void upload()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, folderFiles);
        QFETCH(QString, result);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword, simArguments));
        sim.putFile(QStringLiteral("/fr0/APP/Panel.ipp"), "panel project");
        sim.putFile(QStringLiteral("/fr0/APP/pic.bmp"), QByteArray("BM\x00\r\n", 5));
        sim.putFile(QStringLiteral("/fr0/ETC/A.INI"), "[A]\r\n");
        sim.putFile(QStringLiteral("/fr0/ETC/notes.txt"), "not an INI file");
        Bench bench;
        QVERIFY(bench.writeSettings({}, sim.ftpPort(), sim.telnetPort()));
        const QString passwordFile = bench.config.filePath(QStringLiteral("pw"));
        QVERIFY(writeFile(passwordFile, kPassword.toUtf8() + "\r\nsecond line\n"));
        const QString project = bench.path(QStringLiteral("New.ipp"));

        const CliRun run = runCli({QStringLiteral("upload"), QStringLiteral("--project"), project,
                                   QStringLiteral("--terminal"), sim.host(), QStringLiteral("--login"),
                                   QStringLiteral("default"), QStringLiteral("--password-file"), passwordFile,
                                   QStringLiteral("--yes")},
                                  bench.environment());

        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(readAll(project), QByteArray("panel project"));
        QCOMPARE(QDir(bench.path(QStringLiteral("New"))).entryList(QDir::Files, QDir::Name), folderFiles);
        QVERIFY2(inOrder(run.out, {QStringLiteral("Connected to 127.0.0.1"),
                                   QStringLiteral("Replace %1 ? yes (--yes)").arg(project),
                                   QStringLiteral("Panel.ipp"), QStringLiteral("A.INI"),
                                   QStringLiteral("Upload Completed"), result}),
                 qPrintable(run.all()));
        QCOMPARE(run.out.last(), result);
        QVERIFY(!run.all().contains(kPassword));
    }

    // A terminal that does not answer the echo: inside a network namespace whose loopback ignores
    // echoes, as a switched-off terminal would.
    void notReached()
    {
        const QString why = namespaceUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{QStringLiteral("127.0.0.1"), QStringLiteral("default"), kPassword},
                                     {QStringLiteral("127.0.0.7"), QStringLiteral("default"), kPassword}},
                                    2121, 2323));
        const QString script =
            QStringLiteral(
                "ip link set lo up\n"
                "sysctl -qw net.ipv4.icmp_echo_ignore_all=1\n"
                "export XDG_CONFIG_HOME='%1'\n"
                "set +e\n"
                "'%2' check 127.0.0.1 > '%3/check.out' 2>&1; echo \"check=$?\"\n"
                "'%2' download --project '%4' --all --yes > '%3/download.out' 2>&1; echo \"download=$?\"\n")
                .arg(bench.config.path(), kCli, bench.local.path(), bench.project());

        const NamespaceRun run = runInNamespace(script);

        QVERIFY2(run.started, qPrintable(run.errors));
        QCOMPARE(linesStartingWith(run, QStringLiteral("check=")), QStringList{"3"});
        QCOMPARE(linesStartingWith(run, QStringLiteral("download=")), QStringList{"3"});
        const QStringList check = splitLines(readAll(bench.path(QStringLiteral("check.out"))));
        QVERIFY2(check.contains(QStringLiteral("Result: not reached (no answer to the echo)")),
                 qPrintable(check.join(u'\n')));
        const QStringList download = splitLines(readAll(bench.path(QStringLiteral("download.out"))));
        for (const QString& address : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.7")})
            QVERIFY2(
                download.contains(address + QStringLiteral(": Result: not reached (no answer to the echo)")),
                qPrintable(download.join(u'\n')));
        QVERIFY(!download.join(u'\n').contains(QStringLiteral("Download ")));
    }

    // Unusable command lines end with status 2 before any terminal is touched.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("command"); // PROJECT, ADDRESS and PWFILE stand for the bench's
        QTest::addColumn<QString>("message");

        const QStringList download{"download", "--project", "PROJECT", "--terminal", "ADDRESS"};
        QTest::newRow("no command") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList{"send"} << "unknown command: send";
        QTest::newRow("unknown option")
            << QStringList{"check", "ADDRESS", "--force"} << "Unknown option 'force'";
        QTest::newRow("password argument") << (download + QStringList{"--yes", "--password", "secret"})
                                           << "never taken from the command line";
        QTest::newRow("no project") << QStringList{"download", "--terminal", "ADDRESS", "--yes"}
                                    << "download needs --project";
        QTest::newRow("terminal and --all")
            << (download + QStringList{"--all", "--yes"}) << "either --terminal";
        QTest::newRow("no .ipp") << QStringList{"download",   "--project", "Line1",
                                                "--terminal", "ADDRESS",   "--yes"}
                                 << "the project must be a file FILE.ipp";
        QTest::newRow("missing project file")
            << QStringList{"download", "--project", "PROJECT.missing.ipp", "--terminal", "ADDRESS", "--yes"}
            << "project file not found";
        QTest::newRow("upload folder missing")
            << QStringList{"upload",     "--project", "PROJECT/../nowhere/New.ipp",
                           "--terminal", "ADDRESS",   "--yes"}
            << "the folder of the project does not exist";
        QTest::newRow("upload to two terminals")
            << QStringList{"upload",  "--project",  "PROJECT", "--terminal",
                           "ADDRESS", "--terminal", "ADDRESS", "--yes"}
            << "exactly one --terminal";
        QTest::newRow("option of another command")
            << QStringList{"upload", "--project", "PROJECT", "--terminal", "ADDRESS", "--jobs", "2", "--yes"}
            << "--jobs does not apply to upload";
        QTest::newRow("jobs zero") << (download + QStringList{"--jobs", "0", "--yes"})
                                   << "--jobs takes a number";
        QTest::newRow("terminal not stored")
            << QStringList{"check", "127.0.0.9"} << "terminal 127.0.0.9 is not stored";
        QTest::newRow("login without password")
            << QStringList{"check", "ADDRESS", "--login", "default"} << "--login needs a password";
        QTest::newRow("empty password file")
            << QStringList{"check", "ADDRESS", "--login", "default", "--password-file", "PWFILE"}
            << "no password in the password file";
        QTest::newRow("password file without login")
            << QStringList{"check", "ADDRESS", "--password-file", "PWFILE"}
            << "--password-file goes with --login";
        QTest::newRow("no TTY to confirm on") << download << "confirm with --yes";
    }

    void usageErrors()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, message);
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword, {}));
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), kPassword}}, sim.ftpPort(),
                                    sim.telnetPort()));
        const QString passwordFile = bench.config.filePath(QStringLiteral("empty"));
        QVERIFY(writeFile(passwordFile, "\n"));
        command.replaceInStrings(QStringLiteral("PROJECT"), bench.project());
        command.replaceInStrings(QStringLiteral("ADDRESS"), sim.host());
        command.replaceInStrings(QStringLiteral("PWFILE"), passwordFile);

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.join(u'\n').contains(message), qPrintable(run.all()));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.all()));
        QVERIFY(!run.err.join(u'\n').contains(kPassword));
        QVERIFY2(sim.log().isEmpty(), qPrintable(sim.log().join(u'\n')));
    }

    // The stored terminals with their logins; the passwords, protected or not, never show, and
    // the settings are only read: no key file appears where there was none.
    void terminalsList()
    {
        Bench bench;
        QVERIFY(bench.writeSettings(
            {{QStringLiteral("10.1.2.3"), QStringLiteral("maint"), QStringLiteral("clear-pw")},
             {QStringLiteral("127.0.0.2"), QStringLiteral("default"), kPassword}},
            21, 23));
        const QByteArray before = readAll(bench.settingsPath());

        const CliRun run = runCli({QStringLiteral("terminals")}, bench.environment());

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringList({"10.1.2.3 maint", "127.0.0.2 default"}));
        QVERIFY(!run.all().contains(QStringLiteral("clear-pw")) && !run.all().contains(kPassword));
        QCOMPARE(readAll(bench.settingsPath()), before);
        QVERIFY(!QFile::exists(bench.keyPath()));
    }

private:
    QString m_noEcho; // why no echo can be sent here, when it cannot
};

QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
