// tavorlin-cli, the built binary, against simulated terminals on loopback addresses of their own:
// the lines of each terminal, the exit status, the files on each terminal, and where passwords
// must never show.
#include "net/ErrorText.h"
#include "storage/SodiumPasswordProtector.h"
#include "support/CliProcess.h"
#include "support/EchoCheck.h"
#include "support/NetNamespace.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <csignal>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path of the program under test, set by the build as a string literal. runCli and runMeasured
// start it directly, and the namespace scripts put it between single quotes, so the path must not
// hold a quote itself. initTestCase checks that it can be executed before the first test runs.
const QString kCli = QStringLiteral(TAVORLIN_CLI);
// Tests look for this exact word in the program's output and fail when they find it. A new message
// of the program that happened to contain "secret" would therefore break them although no password
// was shown.
const QString kPassword = QStringLiteral("secret");
// A password that no text of the program or of the terminal holds by chance.
const QString kEchoedPassword = QStringLiteral("Sup3rS3cret");

// One entry for Bench::writeSettings, which numbers the entries by their place in the list. The
// last field has a default, so a braced list of three values stores the password in clear text and
// a fourth value of true stores it protected.
struct StoredTerminal {
    QString address;
    QString login;
    QString password;
    bool protect = false; // stored in the protected form, as the window writes it
};

// What a run left behind. An exit code of -1 stands for a program that did not start, was killed
// at the deadline or ended by a signal, so a comparison with an expected status of 0 to 3 fails in
// each of these cases. After the first two, both line lists are empty as well.
struct CliRun {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    // Arguments of every process that the program started, as /proc showed them while it ran.
    QList<QStringList> childArguments;

    // Both streams in one text, so that one search covers them. The line end between the two keeps
    // the last line of standard output from running into the first line of standard error.
    QString all() const { return out.join(u'\n') + u'\n' + err.join(u'\n'); }
    // The lines of one terminal, its address prefix taken off.
    QStringList of(const QString& address) const
    {
        // The prefix ends with a colon and a space, so an address that is merely the beginning of
        // a longer one does not match. "ADDRESS: a.bin" gives "a.bin". With --timestamps the time
        // stands before the address and nothing would be found, which is why the test of that
        // option takes its lines apart with a pattern of its own.
        QStringList found;
        const QString prefix = address + QStringLiteral(": ");
        for (const QString& line : out)
            if (line.startsWith(prefix))
                found << line.mid(prefix.size());
        return found;
    }
};

// A file's content, empty where it cannot be read (a process of /proc that has just ended).
QByteArray readAll(const QString& path)
{
    // The caller cannot tell a missing file from an empty one. Tests that compare with a content
    // that is not empty fail in both cases, as they should.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The arguments of the running children of `parent`.
QList<QStringList> childArgumentsOf(qint64 parent)
{
    // Takes a snapshot by walking through the process folders of /proc and keeping those whose
    // parent is the given one. Only direct children are found, not their own children, and a
    // process that ends during the walk is left out or gives an empty argument.
    QList<QStringList> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        // /proc also holds entries that are no processes, such as "self" or "sys". The number
        // itself is not needed here, only whether the whole name is one.
        if (!numeric)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // For "812 (name) S 640 ..." the text after the last ')' and its space splits into "S",
        // "640" and so on, so index 1 is the parent's process number. When the stat file could not
        // be read, the split gives a single empty field, and the size check has to come first to
        // keep fields[1] from being read.
        if (fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        // The kernel ends each argument with a NUL, so the split leaves an empty string at the end
        // of the list. That does no harm, because the callers search the list for values and do
        // not count it.
        QStringList arguments;
        for (const QByteArray& argument : readAll(QStringLiteral("/proc/%1/cmdline").arg(entry)).split('\0'))
            arguments << QString::fromUtf8(argument);
        found << arguments;
    }
    return found;
}

// Runs the program to its end and collects its output, exit status and, if asked, the arguments of
// its children. The call blocks, so tests that must act while the program runs drive a QProcess
// themselves. inChild runs in the forked child just before the program replaces it, so it may make
// plain system calls only and changes nothing in the test process.
CliRun runCli(const QStringList& arguments, const QProcessEnvironment& environment,
              bool watchChildren = false, int timeoutMs = 120000,
              const std::function<void()>& inChild = nullptr)
{
    CliRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(kCli, arguments);
    if (!process.waitForStarted(10000))
        return run;
    // A read from standard input then meets the end of the file at once, instead of waiting for an
    // answer until the deadline. The usage case that has nobody to ask for a confirmation depends
    // on this too.
    process.closeWriteChannel();
    QByteArray out;
    QByteArray err;
    const QDeadlineTimer deadline(timeoutMs);
    // The 20 ms wait is also the interval at which the children are looked at. A child that lives
    // for a shorter time can be missed, so a test must not conclude anything from a child that was
    // not seen.
    while (!process.waitForFinished(20)) {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        // The same child shows up in round after round, so each argument list is kept once. A
        // child caught between its fork and its exec still shows its parent's arguments, which are
        // then simply another entry to check for passwords.
        if (watchChildren)
            for (const QStringList& arguments : childArgumentsOf(process.processId()))
                if (!run.childArguments.contains(arguments))
                    run.childArguments << arguments;
        // A program that hangs is killed and then waited for, so that it is gone before the test
        // removes its temporary folders. The collected bytes are dropped on purpose of the early
        // return: the result keeps its -1 and empty lists.
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
    }
    // What arrived during the last wait is still in the buffers of the QProcess. Without these two
    // reads the end of the output would be missing, and with it the Result line that most tests
    // compare.
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    run.out = splitLines(out);
    run.err = splitLines(err);
    // After an end by a signal exitCode() holds no status of the program, so the exit status is
    // asked first. The tests with a file size limit need the difference: a program killed for
    // exceeding the limit gives -1, not the expected 1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The defaults mean that nothing was measured. A test has to check that the peak is above zero
// before it compares two of them, since a peak of 0 would pass as a very small one.
struct PeakRun {
    int exitCode = -1;
    long peakKiB = 0; // the child's peak resident memory
};

// Runs the program with standard output into `outPath` and gives its peak resident memory. The
// program is started from a small Python process: a child's peak counts the memory of the process
// it was forked from, which for this test process would be far more than the program's own.
PeakRun runMeasured(const QStringList& arguments, const QProcessEnvironment& environment,
                    const QString& outPath)
{
    // The child sends its standard output to the file in argv[1] and becomes the program in
    // argv[2]. The parent reaps it and prints the exit status and the peak as two numbers, for
    // example "1 18432", the second in KiB as Linux counts it. The peak covers the one child that
    // was waited for.
    static const QString script = QStringLiteral(
        "import os, resource, sys\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)\n"
        "    os.execv(sys.argv[2], sys.argv[2:])\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status), resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n");
    QProcess python;
    python.setProcessEnvironment(environment);
    python.setStandardInputFile(QProcess::nullDevice());
    // With "-c" Python puts the arguments after the script into sys.argv from index 1, so the
    // output path is argv[1] and the program argv[2]. The script passes argv[2:] on, which gives
    // the program its own path as its first argument, as a shell would.
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script, outPath, kCli} + arguments);
    PeakRun run;
    if (!python.waitForFinished(120000))
        return run;
    const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
    // If Python could not run or the script failed, there is no line with two numbers. The split
    // of an empty text gives one field, and the result keeps its defaults, which the test then
    // rejects.
    if (fields.size() == 2) {
        run.exitCode = fields[0].toInt();
        run.peakKiB = fields[1].toLong();
    }
    return run;
}

// Two ports that are free on every one of `hosts`, so that terminals on several loopback addresses
// can serve on the same ports, as real terminals do.
std::optional<std::pair<quint16, quint16>> commonFreePorts(const QStringList& hosts)
{
    // Each round lets the system choose two ports on the first host and tries the same numbers on
    // the others. If one of them is taken there, the next round begins with new numbers. An empty
    // result comes after fifty such rounds, or at once if even the first host has nothing to bind
    // to.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        QTcpServer second;
        // Port 0 asks the system for any free port. Both servers listen at the same time, so the
        // two numbers are different.
        if (!first.listen(QHostAddress(hosts.first()), 0) || !second.listen(QHostAddress(hosts.first()), 0))
            return std::nullopt;
        bool free = true;
        for (const QString& host : hosts.mid(1)) {
            QTcpServer a;
            QTcpServer b;
            // Once one host has failed, the chain of && stops further attempts to bind, since the
            // pair is of no use any more.
            free = free && a.listen(QHostAddress(host), first.serverPort()) &&
                   b.listen(QHostAddress(host), second.serverPort());
        }
        // The servers close when they go out of scope at the return, so the ports are free for the
        // simulators but not reserved for them. startOnCommonPorts deals with the case that
        // someone else takes one in between.
        if (free)
            return std::make_pair(first.serverPort(), second.serverPort());
    }
    return std::nullopt;
}

// A settings folder of its own for each run (XDG_CONFIG_HOME) and a local project Line1.ipp with
// its folder of a companion file and an INI file.
struct Bench {
    // Both folders are removed when the bench goes out of scope, so the bench has to live until
    // the last process that uses them has ended and the last file has been looked at.
    QTemporaryDir config;
    QTemporaryDir local;

    QString settingsPath() const { return config.filePath(QStringLiteral("Tavorlin/Tavorlin.ini")); }
    // The key is shared: writeSettings protects passwords with it, and the program needs the same
    // file to read them again. It lies beside the settings file, so a run under another settings
    // folder would not find it.
    QString keyPath() const { return config.filePath(QStringLiteral("Tavorlin/key")); }
    QString project() const { return local.filePath(QStringLiteral("Line1.ipp")); }
    QString path(const QString& relative) const { return local.filePath(relative); }

    // Writes the settings as text. One entry becomes Hmi0, Login0 and PW0 under IdxHMI=1, two
    // entries go on with the number 1, and an empty list gives IdxHMI=0. The values are written as
    // they are, without quoting, so a test value has to be plain text that an INI file can hold as
    // it stands.
    bool writeSettings(const QList<StoredTerminal>& terminals, quint16 ftpPort, quint16 telnetPort)
    {
        tav::SodiumPasswordProtector protector(keyPath());
        QByteArray ini = "[General]\nIdxHMI=" + QByteArray::number(terminals.size()) + '\n';
        for (int i = 0; i < terminals.size(); ++i) {
            const StoredTerminal& t = terminals[i];
            // If protecting fails, a text that is no password takes its place. The login is then
            // refused and the test fails visibly, instead of passing with a password stored in
            // clear text.
            const QString stored =
                t.protect ? protector.protect(t.password).value_or("<not protected>") : t.password;
            const QByteArray n = QByteArray::number(i);
            ini += "Hmi" + n + '=' + t.address.toUtf8() + "\nLogin" + n + '=' + t.login.toUtf8() + "\nPW" +
                   n + '=' + stored.toUtf8() + '\n';
        }
        // The short timeouts keep the tests of stalled transfers to a few seconds. The number is
        // also part of expected texts, such as "(FtpTimeout=5 s)" and "less than 1 KiB in 5 s", so
        // changing it here means changing those as well.
        ini += "[Config]\nFtpPort=" + QByteArray::number(ftpPort) +
               "\nTelnetPort=" + QByteArray::number(telnetPort) + "\nFtpConnectTimeout=5\nFtpTimeout=5\n";
        return writeFile(settingsPath(), ini);
    }

    // Three files of 14, 5 and 12 bytes, 31 in all, the sum that the summary line in
    // commandLineOptions_data expects. The length of a.bin is given because its first byte is a
    // NUL, which would end the text. With its CR LF and a byte of 0xff it also shows whether a
    // transfer changed anything.
    bool writeProject()
    {
        return writeFile(project(), "project body\r\n") &&
               writeFile(path("Line1/a.bin"), QByteArray("\x00\x01\r\n\xff", 5)) &&
               writeFile(path("Line1/B.INI"), "[B]\r\nKey=1\r\n");
    }

    QProcessEnvironment environment() const
    {
        // The settings folder is replaced, so a run neither reads nor changes the settings of the
        // user who runs the tests. A TAVORLIN_PASSWORD from outside is removed because it would
        // serve as a password where a test expects that there is none.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }
};

// The argument list is taken by value because the port options are added to it. Without ports the
// test asks the running simulator which ones it has. A failed start gives a warning and false, not
// a test failure, so that startOnCommonPorts can try again.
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

// Simulated terminals on several loopback addresses serving on the same two ports. The other
// copies of this test use the same addresses, so ports found free may be taken before a simulator
// binds them: the whole set is then started again on other ports.
struct SimOnHost {
    // Not owned. The simulators are local variables of the test and outlive the list, which only
    // says how to start them.
    SimTerminal* sim;
    QString host;
    QString password;
    QStringList arguments;
};
// Gives the FTP port and the Telnet port, in this order, once the whole set runs on them. The
// settings file holds one port of each kind for all its terminals, so a test with several stored
// terminals needs the same pair on each address. An empty result means that no common ports were
// found or that ten sets failed to start.
std::optional<std::pair<quint16, quint16>> startOnCommonPorts(const std::vector<SimOnHost>& sims)
{
    QStringList hosts;
    for (const SimOnHost& one : sims)
        hosts << one.host;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto ports = commonFreePorts(hosts);
        if (!ports)
            return std::nullopt;
        // all_of stops at the first simulator that does not start, so those after it have not been
        // started. The loop below calls stop() on the whole set all the same, because the next
        // round starts each of them again on new ports.
        const bool started = std::all_of(sims.begin(), sims.end(), [&](const SimOnHost& one) {
            return startSim(*one.sim, one.host, one.password, one.arguments, ports);
        });
        if (started)
            return ports;
        for (const SimOnHost& one : sims)
            one.sim->stop();
    }
    return std::nullopt;
}

// One simulated terminal on 127.0.0.1, stored in the bench's settings with its password.
bool startStored(SimTerminal& sim, Bench& bench)
{
    // The simulator has to start first, since its address and ports are known only then and go
    // into the settings. If it fails, no settings are written and the caller's QVERIFY stops the
    // test.
    return startSim(sim, QStringLiteral("127.0.0.1"), kPassword, {}) &&
           bench.writeSettings({{sim.host(), QStringLiteral("default"), kPassword}}, sim.ftpPort(),
                               sim.telnetPort());
}

} // namespace

// Each test sets up its own simulators and bench, so the tests can run alone and in any order; the
// one thing they share is m_noEcho, set in initTestCase. A slot whose name ends in _data fills the
// table of the test of the same name, which then runs once per row. Most tests follow one pattern:
// start the terminal, write project and settings, run the program, then compare exit status, lines
// and the terminal's log and files.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    // The window's binary answers --help and --version on the terminal, with no display to open a
    // window on (as over ssh), and exits 0.
    void windowBinaryAnswersWithoutADisplay_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("firstLine");
        // The first line is compared as a whole, so this text has to change together with the
        // program's version.
        QTest::newRow("--version") << "--version"
                                   << "tavorlin 1.4";
        QTest::newRow("--help") << "--help"
                                << "Usage: tavorlin [--help] [--version]";
        QTest::newRow("-h") << "-h"
                            << "Usage: tavorlin [--help] [--version]";
    }
    void windowBinaryAnswersWithoutADisplay()
    {
        QFETCH(QString, argument);
        QFETCH(QString, firstLine);
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes as well as the two display variables. If it named a platform that
        // needs no screen, the program could start its window part unnoticed and the test would
        // show nothing.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(TAVORLIN_WINDOW), {argument});
        // This is false too when the binary cannot be started, so a wrong path fails here and not
        // at the comparison of the output.
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        // section() with 0, 0 cuts out the text before the first line end. What the help says
        // after its usage line is left open here.
        QCOMPARE(QString::fromUtf8(window.readAllStandardOutput()).section(u'\n', 0, 0), firstLine);
    }

    void initTestCase()
    {
        // A failure here ends the class before its first test, with the path in the message,
        // instead of letting each test fail with an exit code of -1.
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        // Empty when echoes can be sent. Otherwise it holds the reason, which the tests that talk
        // to a terminal give as the text of their skip.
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
        SimTerminal served, refusing, noTelnet;
        // The second terminal has a password of its own while the settings hold "stale-pw" for it,
        // so its login is refused. The third has the right password but turns Telnet away. One run
        // thus meets a success, a failure before the transfer and a failure after it.
        const auto ports =
            startOnCommonPorts({{&served, hosts[0], kPassword, {}},
                                {&refusing, hosts[1], QStringLiteral("their-own"), {}},
                                {&noTelnet, hosts[2], kPassword, {QStringLiteral("--telnet-refuse")}}});
        QVERIFY(ports);
        // The older file tells later whether a terminal was cleaned: it must be gone where the
        // download ran and still be there where the login failed.
        for (SimTerminal* sim : {&served, &refusing, &noTelnet})
            sim->putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        // Two passwords are stored protected and one in clear text, so a single run has to read
        // both forms.
        QVERIFY(bench.writeSettings({{hosts[0], QStringLiteral("default"), kPassword, true},
                                     {hosts[1], QStringLiteral("default"), QStringLiteral("stale-pw"), false},
                                     {hosts[2], QStringLiteral("default"), kPassword, true}},
                                    ports->first, ports->second));
        // Compared again at the end of the test, because a download must leave the settings file
        // byte for byte as it was.
        const QByteArray settingsBefore = readAll(bench.settingsPath());

        const CliRun run = runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                                   QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("3"),
                                   QStringLiteral("--yes")},
                                  bench.environment(), true);

        // One terminal was served in full, but the status speaks for the whole fleet, and two of
        // its three terminals had a failure.
        QCOMPARE(run.exitCode, 1);
        // With several terminals at once the lines come mixed, so a line without an address could
        // not be assigned to any of them. The colon is part of the check, so that an address in
        // the middle of a message does not count.
        for (const QString& line : run.out)
            QVERIFY2(line.startsWith(hosts[0] + u':') || line.startsWith(hosts[1] + u':') ||
                         line.startsWith(hosts[2] + u':'),
                     qPrintable(line));
        // Both places are filled by one call of arg() with two values. A project path that itself
        // held "%2" would therefore not be filled in a second time.
        const QString confirmation = QStringLiteral("Download %1 into %2 ? yes (--yes)");
        const QStringList servedLines = run.of(hosts[0]);
        QVERIFY2(
            inOrder(servedLines,
                    {QStringLiteral("Connected to 127.0.0.2"), confirmation.arg(bench.project(), hosts[0]),
                     QStringLiteral("Line1.ipp"), QStringLiteral("a.bin"), QStringLiteral("B.INI"),
                     QStringLiteral("Welcome!"), QStringLiteral("Download Completed"),
                     QStringLiteral("ZR restarting ...."), QStringLiteral("Result: download completed")}),
            qPrintable(servedLines.join(u'\n')));
        // The command ends with the restart: no new login that nothing would use.
        QCOMPARE(servedLines.count(QStringLiteral("Connected to 127.0.0.2")), 1);
        // The whole list is compared, so an additional line for this terminal would fail the test.
        // The spelling is the program's own and has to match letter by letter.
        QCOMPARE(
            run.of(hosts[1]),
            QStringList({QStringLiteral("Unable to open a connexion to 127.0.0.3"), QStringLiteral("12014"),
                         QStringLiteral("Be sur that ZR FTP access is set to 'enable'"),
                         QStringLiteral("Result: failed: no FTP connection"
                                        " (12014: login refused (wrong login or password?))")}));
        // Here the files arrived and the restart did not happen. The Result line has to say both,
        // with the Telnet port from the settings, and the line "Download Completed" must be
        // missing.
        const QStringList noTelnetLines = run.of(hosts[2]);
        QVERIFY2(inOrder(noTelnetLines, {QStringLiteral("B.INI"), QStringLiteral("ZR restarting ...."),
                                         QStringLiteral("Result: download completed; restart failed: Telnet "
                                                        "connection refused on port %1; see --telnet-port")
                                             .arg(ports->second)}),
                 qPrintable(noTelnetLines.join(u'\n')));
        QVERIFY(!noTelnetLines.contains(QStringLiteral("Download Completed")));
        QCOMPARE(noTelnetLines.count(QStringLiteral("Connected to 127.0.0.4")), 1);

        for (SimTerminal* sim : {&served, &noTelnet}) {
            // The list is complete: the project and its companion arrived, the older file is gone,
            // and the INI file went to the other folder, /fr0/ETC.
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/APP")), QStringList({"Line1.ipp", "a.bin"}));
            QCOMPARE(sim->fileContent(QStringLiteral("/fr0/APP/a.bin")), QByteArray("\x00\x01\r\n\xff", 5));
            QCOMPARE(sim->filesIn(QStringLiteral("/fr0/ETC")), QStringList({"B.INI"}));
        }
        // The refused login must leave this terminal as it was, with neither a file deleted nor
        // one sent.
        QCOMPARE(refusing.filesIn(QStringLiteral("/fr0/APP")), QStringList({"Old.ipp"}));
        QVERIFY(logLines(refusing, QStringLiteral("FTP STOR")).isEmpty());
        QCOMPARE(logLines(served, QStringLiteral("TELNET reset")).size(), 1);
        QCOMPARE(logLines(served, QStringLiteral("FTP LOGIN")).size(), 1);
        QVERIFY(logLines(noTelnet, QStringLiteral("TELNET")).isEmpty());

        // The passwords reached the terminals, but not the output nor any process's arguments.
        QVERIFY(logLines(served, QStringLiteral("TELNET ")).contains(QStringLiteral("TELNET secret")));
        for (const QString& password : {kPassword, QStringLiteral("stale-pw")})
            QVERIFY2(!run.all().contains(password), qPrintable(run.all()));
        // Collects the addresses that appeared after --terminal in the children's arguments. The
        // loop over the arguments would also pass if no child had been seen, so the check after it
        // proves that the processes for two of the terminals were really looked at.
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
    // opens no Telnet link, and each terminal's command ends with its QUIT, without a new login.
    void oneAfterAnotherWithoutRestart()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        const QStringList hosts{QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
        SimTerminal first, second;
        const auto ports =
            startOnCommonPorts({{&first, hosts[0], kPassword, {}}, {&second, hosts[1], kPassword, {}}});
        QVERIFY(ports);
        // The first terminal has something to clean and the second starts with an empty folder.
        // Both must end with the same files.
        first.putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        // No terminal is stored, so the addresses and the login come from the command line and the
        // password from the environment.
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
        // Takes a line apart into the seconds with three decimals, the address and the text. The
        // address part accepts just the two hosts of this test, so a line that belongs to neither
        // fails.
        static const QRegularExpression timed(
            QStringLiteral("^ *(\\d+\\.\\d{3}) (127\\.0\\.0\\.[56]): (.*)$"));
        double previous = 0;
        QStringList order;
        for (const QString& line : run.out) {
            const QRegularExpressionMatch match = timed.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The time may stay the same or grow from line to line, also across the change from
            // the first terminal to the second. A clock that started again for each terminal would
            // fail here.
            QVERIFY(match.captured(1).toDouble() >= previous);
            previous = match.captured(1).toDouble();
            // An address is added only when it differs from the one before. Served one after the
            // other, the two hosts give a list of two; if their lines were mixed, the first would
            // appear a second time and the comparison with hosts would fail.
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
                                 QStringLiteral("Result: download completed, restart left out")};
            QVERIFY2(inOrder(lines, expected), qPrintable(lines.join(u'\n')));
            QCOMPARE(lines.count(connected), 1);
        }
        // Neither the report nor the terminal's log may show a restart: no line about it here, and
        // no Telnet connection in the loop below.
        QVERIFY(!run.all().contains(QStringLiteral("ZR restarting")));
        for (SimTerminal* sim : {&first, &second}) {
            QVERIFY2(logLines(*sim, QStringLiteral("TELNET")).isEmpty(), qPrintable(sim->log().join(u'\n')));
            QCOMPARE(logLines(*sim, QStringLiteral("FTP LOGIN")).size(), 1);
            // The verification's listing, then QUIT as the last word of the only connection.
            const QStringList ftp = logLines(*sim, QStringLiteral("FTP "));
            // The log has to end with a LIST, then QUIT, then DISCONNECT. The size is checked
            // first because the entries are counted back from the end, and a shorter log would be
            // read outside its bounds.
            QVERIFY2(ftp.size() >= 3 && ftp.last() == u"FTP DISCONNECT" &&
                         ftp[ftp.size() - 2] == u"FTP QUIT" && ftp[ftp.size() - 3].startsWith(u"FTP LIST"),
                     qPrintable(ftp.join(u'\n')));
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
        // The table is built before the simulator and the bench exist, so placeholders stand for
        // the address and the path until the test itself replaces them.
        QTest::addColumn<QStringList>("command"); // PROJECT and ADDRESS stand for the bench's
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expectedLines");
        // Whether the terminal's log must show a STOR. It keeps apart the rows that fail before
        // anything is sent and those that fail during the transfer.
        QTest::addColumn<bool>("sends");

        const QStringList check{QStringLiteral("check"), QStringLiteral("ADDRESS")};
        const QStringList download{QStringLiteral("download"),    QStringLiteral("--project"),
                                   QStringLiteral("PROJECT"),     QStringLiteral("--terminal"),
                                   QStringLiteral("ADDRESS"),     QStringLiteral("--yes"),
                                   QStringLiteral("--no-restart")};
        // The lines shared by the rows with a refused login. The address can be written out
        // because this test always starts its terminal on the same one.
        const QStringList refused{QStringLiteral("Unable to open a connexion to 127.0.0.1"),
                                  QStringLiteral("12014")};
        QTest::newRow("check connects")
            << QStringList() << kPassword << check << 0
            << QStringList{"Connected to 127.0.0.1", "Result: connected"} << false;
        QTest::newRow("check with a refused password")
            << QStringList() << QStringLiteral("mistyped") << check << 1
            << (refused + QStringList{"Result: answers the echo, but the FTP connection failed (12014: login "
                                      "refused (wrong login or password?))"})
            << false;
        QTest::newRow("check where FTP is off")
            << QStringList{"--refuse-ftp"} << kPassword << check << 1
            << QStringList{"Unable to open a connexion to 127.0.0.1", "12029",
                           "Result: answers the echo, but the FTP connection failed (12029: no FTP service "
                           "on the terminal)"}
            << false;
        QTest::newRow("download with a refused password")
            << QStringList() << QStringLiteral("mistyped") << download << 1
            << (refused +
                QStringList{
                    "Result: failed: no FTP connection (12014: login refused (wrong login or password?))"})
            << false;
        // The second mention adds no second terminal. The lines come without an address in front,
        // as for a single one, and the test allows exactly one Result line.
        QTest::newRow("download naming the terminal twice")
            << QStringList() << kPassword << (download + QStringList{"--terminal", "ADDRESS"}) << 0
            << QStringList{"Line1.ipp", "a.bin", "B.INI", "Result: download completed, restart left out"}
            << true;
        // A refused file does not end the transfer: B.INI still follows. The failure is counted at
        // the end, turns the status to 1 and is repeated in the Result line.
        QTest::newRow("download with a file refused")
            << QStringList{"--fail-stor", "a.bin"} << kPassword << download << 1
            << QStringList{"Line1.ipp",
                           "Not sent: a.bin (550 Cannot store a.bin.)",
                           "B.INI",
                           "1 file(s) could not be sent",
                           "Restart left out (--no-restart)",
                           "Result: download completed with errors: 1 file(s) could not be sent (12003: the "
                           "terminal refused the command)"}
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
        // This replaces the word inside longer arguments too, so one table can hold "PROJECT"
        // alone as well as text built around it.
        command.replaceInStrings(QStringLiteral("PROJECT"), bench.project());
        command.replaceInStrings(QStringLiteral("ADDRESS"), sim.host());

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(inOrder(run.out, expectedLines), qPrintable(run.all()));
        // inOrder allows other lines in between, so the last line is compared separately. Together
        // with the count below this makes sure that the Result line comes once and that nothing
        // follows it.
        QCOMPARE(run.out.last(), expectedLines.last());
        QCOMPARE(run.out.filter(QRegularExpression(QStringLiteral("^Result: "))).size(), 1);
        QCOMPARE(!logLines(sim, QStringLiteral("FTP STOR")).isEmpty(), sends);
        // The password from the settings is searched for, not the terminal's, so the rows with
        // "mistyped" also show that a wrong password is not printed.
        QVERIFY(!run.all().contains(storedPassword));
    }

    // Terminals that refuse, split, flood or trickle: the lines, the exit status, the terminal's
    // files afterwards, and the password nowhere in the output however the terminal echoes it.
    void terminalFaults_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("action"); // download (with its restart) or upload
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");  // in this order, others between
        QTest::addColumn<QStringList>("absent"); // lines that must not show
        QTest::addColumn<QStringList>("appAfter");

        const QString pw = QStringLiteral("Sup3rS3cret");
        // What the terminal's folder holds afterwards: after a full download just the new project,
        // after an upload the files that were there before, since an upload changes nothing on the
        // terminal.
        const QStringList sent{"Line1.ipp", "a.bin"};
        const QStringList kept{"Old.ipp", "keep.dat"};
        const QString restarting = QStringLiteral("ZR restarting ....");
        const QString connected = QStringLiteral("Connected to 127.0.0.1");
        // The file that could not be deleted stays beside the new ones, and the download goes on
        // to its restart. The plain line "Download Completed" must not appear, because the one
        // with the errors takes its place.
        QTest::newRow("refused DELE")
            << QStringList{"--fail-dele", "keep.dat"} << pw << "download" << 1
            << QStringList{"550 Cannot delete keep.dat.",
                           "1 file(s) could not be deleted",
                           "Line1.ipp",
                           "Download completed with errors",
                           restarting,
                           "Result: download completed with errors: 1 file(s) could not be deleted"}
            << QStringList{"Download Completed"} << QStringList{"Line1.ipp", "a.bin", "keep.dat"};
        QTest::newRow("refused STOR")
            << QStringList{"--fail-stor", "a.bin"} << pw << "download" << 1
            << QStringList{"Line1.ipp",
                           "Not sent: a.bin (550 Cannot store a.bin.)",
                           "B.INI",
                           "1 file(s) could not be sent",
                           "Download completed with errors",
                           restarting,
                           "Result: download completed with errors: 1 file(s) could not be sent (12003: the "
                           "terminal refused the command)"}
            << QStringList{"Download Completed"} << QStringList{"Line1.ipp"};
        // A folder among the files is neither deleted nor counted as a file that could not be
        // deleted, so the status stays 0. The test also looks afterwards whether the folder is
        // still there.
        QTest::newRow("a folder in the login directory")
            << QStringList{"--folder", "SUB"} << pw << "download" << 0
            << QStringList{"Line1.ipp",          "a.bin",    "B.INI",
                           "Download Completed", restarting, "Result: download completed"}
            << QStringList{"1 file(s) could not be deleted"} << sent;
        QTest::newRow("a folder in the login directory, upload")
            << QStringList{"--folder", "SUB"} << pw << "upload" << 0
            << QStringList{"Old.ipp", "keep.dat", "Upload Completed", "Result: upload completed"}
            << QStringList{"SUB"} << kept;
        // The password arrives in two pieces, and neither piece alone is the password. The program
        // has to put them together before it prints them, and still show one mask. The mask has
        // eight signs although this password has eleven, so it does not give away the length.
        QTest::newRow("password echo in two halves")
            << QStringList{"--echo-password-split", "halves"} << pw << "download" << 0
            << QStringList{"Password: ", "********", "Welcome!", "Download Completed",
                           "Result: download completed"}
            << QStringList{} << sent;
        QTest::newRow("password echo one byte per segment")
            << QStringList{"--echo-password-split", "bytes"} << pw << "download" << 0
            << QStringList{"********", "Download Completed", "Result: download completed"} << QStringList{}
            << sent;
        // With a one-letter password the banner keeps its letters.
        QTest::newRow("one-letter password, echoed")
            << QStringList{"--echo-password"} << "e"
            << "download" << 0
            << QStringList{"Operator terminal, remote console", "********", "Download Completed"}
            << QStringList{} << sent;
        // The name of the file is the password itself, so the terminal's refusal quotes it. The
        // reply has to be masked just like an echo. In the folder afterwards the name stands
        // between the other two, because capital letters sort before small ones.
        QTest::newRow("a reply text quoting the password")
            << QStringList{"--fail-dele", pw} << pw << "download" << 1
            << QStringList{"550 Cannot delete ********.", "1 file(s) could not be deleted"} << QStringList{}
            << QStringList{"Line1.ipp", pw, "a.bin"};
        // The login is expected twice, before the transfer and after it. The entries in the list
        // of absent lines are whole lines, so a "0" or "6" inside a longer line does no harm.
        QTest::newRow("unquoted PWD reply")
            << QStringList{"--pwd-unquoted"} << pw << "upload" << 0
            << QStringList{connected, "Upload Completed", connected, "Result: upload completed"}
            << QStringList{"0", "6"} << kept;
        // The listing comes so slowly that the timeout of 5 seconds from the bench's settings ends
        // it. The result has to name what was waited for and the setting that limits the wait.
        QTest::newRow("a trickle")
            << QStringList{"--trickle", "0.2"} << pw << "upload" << 1
            << QStringList{connected, "12002",
                           "Result: failed: the upload did not run to its end: timed out waiting for the "
                           "listing of /fr0/APP (FtpTimeout=5 s)"}
            << QStringList{"Upload Completed"} << kept;
    }

    void terminalFaults()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, password);
        QFETCH(QString, action);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, appAfter);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));

        // setup: a terminal with an older project, one of its files named like the password
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), password,
                         simArguments + QStringList{"--restart-seconds", "0"}));
        sim.putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        sim.putFile(QStringLiteral("/fr0/APP/keep.dat"), "keep");
        sim.putFile(QStringLiteral("/fr0/ETC/A.INI"), "[A]\r\n");
        // In the rows where a simulator option names the password as a file, that file has to
        // exist. Otherwise there would be nothing to delete and no refusal to quote the name.
        if (simArguments.contains(password))
            sim.putFile(QStringLiteral("/fr0/APP/") + password, "named like the password");
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), password, true}}, sim.ftpPort(),
                                    sim.telnetPort()));
        // The upload goes into a project that does not exist yet, so it meets no local files from
        // writeProject, which belong to Line1.
        const QString project =
            action == u"download" ? bench.project() : bench.path(QStringLiteral("Fetched.ipp"));

        // action
        const CliRun run = runCli({action, QStringLiteral("--project"), project, QStringLiteral("--terminal"),
                                   sim.host(), QStringLiteral("--yes")},
                                  bench.environment());

        // verify
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(inOrder(run.out, lines), qPrintable(run.all()));
        // Rows whose last expected line is no Result line compare the last line with itself here,
        // which always holds. For them the order check above is the whole check of the text.
        QCOMPARE(run.out.last(), lines.last().startsWith(u"Result: ") ? lines.last() : run.out.last());
        for (const QString& line : absent)
            QVERIFY2(!run.out.contains(line), qPrintable(line + " in\n" + run.all()));
        QCOMPARE(sim.filesIn(QStringLiteral("/fr0/APP")), appAfter);
        if (simArguments.contains(QStringLiteral("--folder")))
            QVERIFY(QFileInfo(sim.pathOf(QStringLiteral("/fr0/APP/SUB"))).isDir());
        // The password reached the terminal (in the log), and no output at all.
        QVERIFY(sim.log().contains(QStringLiteral("TELNET ") + password) || action == u"upload");
        // A password of one letter is bound to occur inside ordinary words. For it the list is
        // asked instead of the text, which finds just a line that consists of that letter and
        // nothing else.
        if (password.size() > 1)
            QVERIFY2(!run.all().contains(password), qPrintable(run.all()));
        else
            QVERIFY2(!run.out.contains(password), qPrintable(run.all()));
    }

    // A careless console echoes the password glued to the next text, twice, inside a word or broken
    // by a line end, and replies quote it inside a name. The password, given with the command alone
    // (none is stored), is in none of the report lines on standard error and not in the JSON object
    // on standard output, which shows the masked reply among its errors.
    void passwordInNoOutput_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("fromFile"); // --password-file, else $TAVORLIN_PASSWORD
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown"); // in the report, the password masked
        QTest::addColumn<QString>("error"); // among the JSON object's errors, if not empty

        // The password stands in the middle of a longer name, so a mask that worked on whole words
        // alone would miss it. Masked, the name reads "xx********yy".
        const QString named = QStringLiteral("xx") + kEchoedPassword + QStringLiteral("yy");
        QTest::newRow("echo glued to Welcome!")
            << QStringList{"--echo-password-form", "glued"} << true << 0 << "********" << QString();
        // Two echoes without anything between them become two masks in a row, sixteen signs, not
        // one mask for both.
        QTest::newRow("echo twice") << QStringList{"--echo-password-form", "twice"} << false << 0
                                    << "****************" << QString();
        QTest::newRow("echo inside a word")
            << QStringList{"--echo-password-form", "in-word"} << true << 0 << "xx********yy" << QString();
        QTest::newRow("echo broken by CR LF")
            << QStringList{"--echo-password-form", "crlf"} << false << 0 << "********" << QString();
        QTest::newRow("a refused DELE of a name holding it")
            << QStringList{"--fail-dele", named} << true << 1 << "550 Cannot delete xx********yy."
            << "550 Cannot delete xx********yy.";
        // A download first saves what is on the terminal. When one of those files cannot be read,
        // the run ends with status 1, and the refusal with the masked name stands both in the
        // report and among the errors of the JSON object.
        QTest::newRow("a refused RETR of the backup")
            << QStringList{"--fail-retr", named} << false << 1 << "550 Cannot read xx********yy."
            << "550 Cannot read xx********yy.";
    }

    void passwordInNoOutput()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, fromFile);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));

        // setup: no terminal stored; the password comes with the command
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kEchoedPassword,
                         simArguments + QStringList{"--restart-seconds", "0"}));
        // The file that the DELE and RETR rows are about. It is there in the other rows too, where
        // the terminal does not refuse it.
        sim.putFile(QStringLiteral("/fr0/APP/xx") + kEchoedPassword + QStringLiteral("yy"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({}, sim.ftpPort(), sim.telnetPort()));
        QProcessEnvironment environment = bench.environment();
        // What the program keeps in its data folder then lies in the bench's temporary folder and
        // goes away with it, instead of staying in the home of the user who runs the tests.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), bench.config.filePath(QStringLiteral("data")));
        // With --json the report moves to standard error and standard output holds one object.
        // That is why this test looks for the mask in run.err and for the object in run.out.
        QStringList arguments{"download", "--project", bench.project(), "--terminal", sim.host(),
                              "--login",  "default",   "--yes",         "--json"};
        // Both ways of giving a password without storing it are used across the rows. The line end
        // after the password in the file must not become part of it, or the login would fail.
        if (fromFile) {
            const QString passwordFile = bench.config.filePath(QStringLiteral("pw"));
            QVERIFY(writeFile(passwordFile, kEchoedPassword.toUtf8() + '\n'));
            arguments << QStringLiteral("--password-file") << passwordFile;
        } else {
            environment.insert(QStringLiteral("TAVORLIN_PASSWORD"), kEchoedPassword);
        }

        // action
        const CliRun run = runCli(arguments, environment);

        // verify: the terminal got the password, the output shows the mask in its place and the
        // password nowhere
        QCOMPARE(run.exitCode, exitCode);
        // In the rows with status 1 the run need not get as far as the Telnet login, so the log is
        // asked for the password only where the download succeeded.
        QVERIFY(sim.log().contains(QStringLiteral("TELNET ") + kEchoedPassword) || exitCode != 0);
        const QString report = run.err.join(u'\n');
        QVERIFY2(report.contains(shown), qPrintable(run.all()));
        QVERIFY2(!run.all().contains(kEchoedPassword), qPrintable(run.all()));
        QCOMPARE(run.out.size(), 1);
        const QJsonObject json = QJsonDocument::fromJson(run.out.first().toUtf8()).object();
        QVERIFY2(!json.isEmpty(), qPrintable(run.out.first()));
        // The default of -1 matters: without it a missing field would read as 0 and pass as a
        // successful status.
        QCOMPARE(json.value("exitStatus").toInt(-1), exitCode);
        if (!error.isEmpty())
            QVERIFY2(json.value("errors").toArray().contains(error), qPrintable(run.out.first()));
    }

    // A listing that runs away: 300 MB of bare line ends after the listing. The cleaning stops at
    // the bound, deletes and sends nothing, and the program's peak memory stays small.
    void floodOfLineEnds()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        // setup
        SimTerminal sim;
        // The old file put on the terminal next has to survive. It shows that a listing cut off at
        // the bound is not used for deleting, not even for the names that arrived before the
        // flood.
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword, {"--flood-listing", "300M"}));
        sim.putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        Bench bench;
        QVERIFY(bench.writeProject());
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), kPassword}}, sim.ftpPort(),
                                    sim.telnetPort()));
        // The output goes into a file because runMeasured reads the standard output of the Python
        // process for its two numbers.
        const QString out = bench.config.filePath(QStringLiteral("out"));

        // action: the child's own peak memory, from the kernel as it is reaped
        const PeakRun run = runMeasured({"download", "--project", bench.project(), "--terminal", sim.host(),
                                         "--yes", "--no-restart", "--no-backup"},
                                        bench.environment(), out);

        // verify
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = splitLines(readAll(out));
        // The first line gives the reason and the second the outcome. The checks below then show
        // that nothing was deleted or sent before the run gave up.
        QVERIFY2(inOrder(lines, {"Listing too long", "Result: failed: the download did not run to its end"}),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(sim.filesIn(QStringLiteral("/fr0/APP")), QStringList{"Old.ipp"});
        QVERIFY(logLines(sim, QStringLiteral("FTP DELE")).isEmpty());
        QVERIFY(logLines(sim, QStringLiteral("FTP STOR")).isEmpty());
        // Over what the program takes to start (its code and data grow with every feature, the
        // more so under the sanitizers), the flood may add little.
        const PeakRun idle = runMeasured({"--version"}, bench.environment(), out);
        qInfo("peak RSS of tavorlin-cli: %.1f MB, of its --version %.1f MB", double(run.peakKiB) / 1024,
              double(idle.peakKiB) / 1024);
        // The allowance is 16 MiB over a run that just prints its version, far below the 300 MB
        // that the terminal sends, so keeping the listing in memory would fail here. Both peaks
        // must be above zero, because a failed measurement leaves 0 and would pass the comparison.
        QVERIFY2(idle.peakKiB > 0 && run.peakKiB > 0 && run.peakKiB < idle.peakKiB + 16 * 1024,
                 qPrintable(QStringLiteral("%1 KiB, --version %2 KiB").arg(run.peakKiB).arg(idle.peakKiB)));
    }

    // Upload into a project that does not exist yet, with the password from a file.
    void upload_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("folderFiles");
        QTest::addColumn<QString>("result");
        // The folder must hold A.INI and pic.bmp but not notes.txt: of the files in /fr0/ETC the
        // INI files alone belong to a project. A refused file is missing from the folder while the
        // rest is still fetched.
        QTest::newRow("fresh project") << QStringList() << 0 << QStringList{"A.INI", "pic.bmp"}
                                       << QStringLiteral("Result: upload completed");
        QTest::newRow("a file not sent")
            << QStringList{"--fail-retr", "pic.bmp"} << 1 << QStringList{"A.INI"}
            << QStringLiteral("Result: failed: 1 file(s) could not be received (12003: the "
                              "terminal refused the command)");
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
        // The project has another name on the terminal than on the PC. Its content goes into the
        // file named on the command line, New.ipp, and its companions go into the folder New
        // beside it.
        sim.putFile(QStringLiteral("/fr0/APP/Panel.ipp"), "panel project");
        // The length is given because the content holds a NUL. The CR LF after it would show a
        // transfer that changes line ends.
        sim.putFile(QStringLiteral("/fr0/APP/pic.bmp"), QByteArray("BM\x00\r\n", 5));
        sim.putFile(QStringLiteral("/fr0/ETC/A.INI"), "[A]\r\n");
        sim.putFile(QStringLiteral("/fr0/ETC/notes.txt"), "not an INI file");
        Bench bench;
        QVERIFY(bench.writeSettings({}, sim.ftpPort(), sim.telnetPort()));
        const QString passwordFile = bench.config.filePath(QStringLiteral("pw"));
        // The first line alone is the password, without its CR LF. If the CR or the second line
        // were taken too, the login would be refused.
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

    // A hostile project folder: links out of it, to a pipe and to an endless device, and a dangling
    // one are skipped with their line; the run ends, and nothing of theirs reaches the terminal.
    void downloadSendsOnlyFilesOfTheFolder()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        Bench bench;
        QVERIFY(startStored(sim, bench));
        QVERIFY(bench.writeProject());
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("shadow")), "secret of another file"));
        // Opening a pipe to read waits until someone writes to it, and /dev/zero never comes to an
        // end. A program that followed one of these links would hang, and the shorter deadline of
        // 60 seconds for this run ends it.
        QCOMPARE(::mkfifo(QFile::encodeName(outside.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        const QString folder = bench.path(QStringLiteral("Line1/"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("shadow")), folder + QStringLiteral("shadow")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("fifo")), folder + QStringLiteral("fifo.bin")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), folder + QStringLiteral("zero.bin")));
        // A link that stays within the folder is treated as a file: its content is sent under the
        // name of the link. This keeps the rule from becoming a ban on links as such.
        QVERIFY(QFile::link(QStringLiteral("a.bin"), folder + QStringLiteral("same.bin")));

        const CliRun run = runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                                   QStringLiteral("--terminal"), sim.host(), QStringLiteral("--yes"),
                                   QStringLiteral("--no-restart")},
                                  bench.environment(), false, 60000);

        // Skipped entries are reported but count as no failure, so the status is 0. Their lines
        // come before the first file is sent.
        QCOMPARE(run.exitCode, 0);
        const QString skipped = QStringLiteral("Skipped (not a regular file of the project folder): ");
        QVERIFY2(
            inOrder(run.out, {skipped + QStringLiteral("fifo.bin"), skipped + QStringLiteral("shadow"),
                              skipped + QStringLiteral("zero.bin"), QStringLiteral("Line1.ipp"),
                              QStringLiteral("a.bin"), QStringLiteral("same.bin"), QStringLiteral("B.INI"),
                              QStringLiteral("Result: download completed, restart left out")}),
            qPrintable(run.all()));
        QCOMPARE(sim.filesIn(QStringLiteral("/fr0/APP")), (QStringList{"Line1.ipp", "a.bin", "same.bin"}));
        QCOMPARE(sim.fileContent(QStringLiteral("/fr0/APP/same.bin")), QByteArray("\x00\x01\r\n\xff", 5));
        QCOMPARE(readAll(outside.filePath(QStringLiteral("shadow"))), QByteArray("secret of another file"));
    }

    // A file of the project that cannot be opened refuses the download before the terminal is
    // touched: nothing deleted, nothing sent.
    void downloadRefusedBeforeTheCleaning()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        Bench bench;
        QVERIFY(startStored(sim, bench));
        sim.putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
        QVERIFY(bench.writeProject());
        const QString locked = bench.path(QStringLiteral("Line1/a.bin"));
        // Takes away each permission on the companion file, not on the project file. The program
        // has to try the whole set before it starts, not just the first file.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        // Root opens any file whatever its mode: the program runs without that power (and keeps
        // the one to send echoes).
        const CliRun run =
            runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                    QStringLiteral("--terminal"), sim.host(), QStringLiteral("--yes")},
                   bench.environment(), false, 60000, [] {
                       // Out of the bounding set, so that the program does not
                       // get them back when it starts.
                       for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                           if (::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                               ::_exit(99);
                   });

        // The child ends with 99 when it cannot give up a capability. That value would show up
        // here and tell a failed setup apart from a program that behaves wrongly.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(inOrder(run.out, {QStringLiteral("Cannot open %1: Permission denied").arg(locked),
                                   QStringLiteral("Result: failed: the download did not start")}),
                 qPrintable(run.all()));
        // The older file is the proof: had the missing permission been noticed only while sending,
        // the cleaning would already have removed it.
        QCOMPARE(sim.filesIn(QStringLiteral("/fr0/APP")), QStringList{"Old.ipp"});
        QVERIFY(logLines(sim, QStringLiteral("FTP DELE")).isEmpty());
        QVERIFY(logLines(sim, QStringLiteral("FTP STOR")).isEmpty());
    }

    // An upload never writes through a link: the user's own link in the folder is left alone and
    // reported; a project folder that is another user's link is refused before anything is fetched.
    void uploadLeavesLinksAlone_data()
    {
        QTest::addColumn<bool>("foreignFolder");
        QTest::newRow("own link in the folder") << false;
        QTest::newRow("project folder is another user's link") << true;
    }

    void uploadLeavesLinksAlone()
    {
        QFETCH(bool, foreignFolder);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        // Giving a link to another user needs root. The row with the user's own link runs without
        // it.
        if (foreignFolder && ::geteuid() != 0)
            QSKIP("a link of another user can only be made as root");
        SimTerminal sim;
        Bench bench;
        QVERIFY(startStored(sim, bench));
        sim.putFile(QStringLiteral("/fr0/APP/Line7.ipp"), "project");
        sim.putFile(QStringLiteral("/fr0/APP/A.DAT"), "from the terminal");
        sim.putFile(QStringLiteral("/fr0/ETC/A.INI"), "[A]\r\n");
        QTemporaryDir elsewhere;
        // Bears the name of one of the terminal's files, so an upload that wrote through the link
        // would overwrite exactly this file.
        const QString victim = elsewhere.filePath(QStringLiteral("A.DAT"));
        QVERIFY(writeFile(victim, "victim"));
        const QString folder = bench.path(QStringLiteral("Line7"));
        if (foreignFolder) {
            QVERIFY(QFile::link(elsewhere.path(), folder));
            // lchown changes the owner of the link itself. Plain chown would follow it and change
            // the folder it points to, and the link would still belong to the user.
            QVERIFY(::lchown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(victim, folder + QStringLiteral("/A.DAT")));
        }
        const QString project = bench.path(QStringLiteral("Line7.ipp"));

        const CliRun run = runCli({QStringLiteral("upload"), QStringLiteral("--project"), project,
                                   QStringLiteral("--terminal"), sim.host(), QStringLiteral("--yes")},
                                  bench.environment());

        QCOMPARE(run.exitCode, 1);
        QCOMPARE(readAll(victim), QByteArray("victim"));
        // Hidden entries are listed too, so that a temporary file written through the link would
        // be noticed, not just a changed one.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"A.DAT"});
        if (foreignFolder) {
            QVERIFY2(
                inOrder(run.out, {QStringLiteral("Not following %1: a symbolic link that belongs to another "
                                                 "user")
                                      .arg(folder),
                                  QStringLiteral("Result: failed: the upload did not start")}),
                qPrintable(run.all()));
            // The folder is checked before the first file is asked for, so the terminal sees no
            // RETR and not even the project file is created.
            QVERIFY(logLines(sim, QStringLiteral("FTP RETR")).isEmpty());
            QVERIFY(!QFileInfo::exists(project));
        } else {
            // One link stops one file. The project and A.INI are still received, but the status is
            // 1 because the set is not complete.
            QVERIFY2(inOrder(run.out, {QStringLiteral("Not written (symbolic link): A.DAT"),
                                       QStringLiteral("Upload Completed"),
                                       QStringLiteral("Result: failed: 1 file(s) could not be received")}),
                     qPrintable(run.all()));
            QCOMPARE(readAll(project), QByteArray("project"));
            QVERIFY(QFileInfo(folder + QStringLiteral("/A.DAT")).isSymLink());
            QCOMPARE(readAll(folder + QStringLiteral("/A.INI")), QByteArray("[A]\r\n"));
        }
    }

    // Two uploads from two terminals into one project at once: the second is refused while the
    // first runs, and the folder holds the first terminal's files only; a link planted beside the
    // project where the lock file once was changes nothing.
    void oneTransferPerProject_data()
    {
        QTest::addColumn<bool>("plantedLink");
        QTest::newRow("nothing beside the project") << false;
        QTest::newRow("a dangling link where the old lock was") << true;
    }

    void oneTransferPerProject()
    {
        QFETCH(bool, plantedLink);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        const QStringList hosts{QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.8")};
        SimTerminal slow, other;
        // The first upload stops at the change to /fr0/ETC until the FTP timeout: long enough
        // for the second to meet it.
        const auto ports = startOnCommonPorts(
            {{&slow, hosts[0], kPassword, {QStringLiteral("--hang"), QStringLiteral("CWD")}},
             {&other, hosts[1], kPassword, {}}});
        QVERIFY(ports);
        // The two terminals hold different contents and names, so the files left in the end show
        // which of the uploads wrote them.
        slow.putFile(QStringLiteral("/fr0/APP/Line1.ipp"), "first");
        slow.putFile(QStringLiteral("/fr0/APP/first.bin"), "first");
        other.putFile(QStringLiteral("/fr0/APP/Line1.ipp"), "second");
        other.putFile(QStringLiteral("/fr0/APP/second.bin"), "second");
        Bench bench;
        QVERIFY(bench.writeSettings({{hosts[0], QStringLiteral("default"), kPassword},
                                     {hosts[1], QStringLiteral("default"), kPassword}},
                                    ports->first, ports->second));
        const QStringList upload{QStringLiteral("upload"), QStringLiteral("--project"), bench.project(),
                                 QStringLiteral("--yes"), QStringLiteral("--terminal")};
        const QString old = bench.path(QStringLiteral(".Line1.ipp.lock"));
        if (plantedLink)
            QVERIFY(QFile::link(bench.path(QStringLiteral("nowhere")), old));

        // Started by hand because runCli returns only after the end of the program, and the second
        // upload has to run while this one is still busy.
        QProcess first;
        first.setProcessEnvironment(bench.environment());
        first.start(kCli, upload + QStringList{hosts[0]});
        QByteArray firstOut;
        const QDeadlineTimer deadline(60000);
        // Waits until the first upload reports its companion file, which means that it is past its
        // start and holds the project. The loop also ends when the program stops or the minute is
        // over, and the check after it then shows what was printed so far.
        while (!firstOut.contains("first.bin\n") && !deadline.hasExpired() &&
               first.state() != QProcess::NotRunning) {
            first.waitForReadyRead(100);
            firstOut += first.readAllStandardOutput();
        }
        QVERIFY2(firstOut.contains("first.bin\n"), firstOut.constData());
        const CliRun second = runCli(upload + QStringList{hosts[1]}, bench.environment());
        QVERIFY(first.state() != QProcess::NotRunning); // refused while the first one ran
        QVERIFY(first.waitForFinished(60000));

        QCOMPARE(second.exitCode, 1);
        QVERIFY2(inOrder(second.out,
                         {QStringLiteral("The project %1 is in use by another transfer").arg(bench.project()),
                          QStringLiteral("Result: failed: the upload did not start")}),
                 qPrintable(second.all()));
        // The second upload is refused before it fetches anything from its own terminal.
        QVERIFY(logLines(other, QStringLiteral("FTP RETR")).isEmpty());
        QCOMPARE(readAll(bench.project()), QByteArray("first"));
        QCOMPARE(QDir(bench.path(QStringLiteral("Line1")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"first.bin"});
        // Apart from the planted link nothing may remain beside the project, neither a lock file
        // nor a temporary one. The target of the link, "nowhere", is missing from the list too, so
        // nothing was created through it. QDir::System is needed below because Qt lists a link
        // without a target only with it.
        const QStringList left = plantedLink ? QStringList{".Line1.ipp.lock", "Line1", "Line1.ipp"}
                                             : QStringList{"Line1", "Line1.ipp"};
        QCOMPARE(QDir(bench.local.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 left);
    }

    // Where no lock can be taken the transfer is refused with the reason, before the terminal is
    // touched.
    void noLockNoTransfer()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        Bench bench;
        QVERIFY(startStored(sim, bench));
        QVERIFY(bench.writeProject());
        QTemporaryDir runtime;
        // The place of the lock folder is taken by a link that leads into the project folder. The
        // program must not follow it and has to say why it takes no lock.
        QVERIFY(QFile::link(bench.local.path(), runtime.filePath(QStringLiteral("tavorlin"))));
        QProcessEnvironment environment = bench.environment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

        const QStringList common{QStringLiteral("--project"), bench.project(), QStringLiteral("--terminal"),
                                 sim.host(), QStringLiteral("--yes")};
        // Both directions need the lock. They run against the same simulator without clearing its
        // log, so the checks after the loop cover both.
        for (const QStringList& command : {QStringList{QStringLiteral("upload")} + common,
                                           QStringList{QStringLiteral("download")} + common +
                                               QStringList{QStringLiteral("--no-restart")}}) {
            const CliRun run = runCli(command, environment, false, 60000);

            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.all().contains(
                         QStringLiteral("No lock can be taken on %1: the lock folder %2 is a symbolic link")
                             .arg(bench.project(), runtime.filePath(QStringLiteral("tavorlin")))),
                     qPrintable(run.all()));
        }
        QVERIFY(logLines(sim, QStringLiteral("FTP RETR")).isEmpty());
        QVERIFY(logLines(sim, QStringLiteral("FTP DELE")).isEmpty());
        QVERIFY(logLines(sim, QStringLiteral("FTP STOR")).isEmpty());
    }

    // Every failure in words: a local errno with its file, a stall with its file, a refusal of a
    // STOR once per file, and the meaning of the number in the result and in --json.
    void failuresInWords_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("sizeLimit");    // 64 KiB per file for the program
        QTest::addColumn<int>("localBigBytes"); // a companion file big.bin of this size
        // Searched in standard error, since the command always runs with --json, and it has to
        // match exactly one line there.
        QTest::addColumn<QString>("line");      // a report line, as a pattern, once in the report
        QTest::addColumn<QString>("result");    // a part of the Result line
        QTest::addColumn<int>("errorCode");     // in the --json errorCodes, with its meaning
        const QStringList download{"download",  "--project", "PROJECT",     "--terminal",
                                   "127.0.0.1", "--yes",     "--no-restart"};
        // The backup cannot be written, so the download stops before it changes the terminal. The
        // cause is a local one, so the error code is 0 in the table, and the JSON object must then
        // list no codes at all.
        QTest::newRow("backup under a file size limit")
            << QStringList{} << download << true << 0
            << "^Backup failed: File too large \\(.*/APP/big\\.bmp\\)$"
            << "could not be backed up; nothing on the terminal was changed: Backup failed: File too large"
            << 0;
        // The file is large because a small one could disappear whole into the buffers of the
        // connection and look as if it had been sent. With 32 MiB the sender has to wait for the
        // terminal and notices the stall.
        QTest::newRow("a stalled send")
            << QStringList{"--trickle-stor", "0.1"} << download + QStringList{"--no-backup"} << false
            << 32 * 1024 * 1024 << "^big\\.bin: less than 1 KiB in 5 s$"
            << "(12002: timed out" << 12002;
        QTest::newRow("a refused STOR") << QStringList{"--fail-stor", "a.bin"} << download << false << 0
                                        << "^Not sent: a\\.bin \\(550 Cannot store a\\.bin\\.\\)$"
                                        << "(12003: the terminal refused the command)" << 12003;
        QTest::newRow("a refused password")
            << QStringList{"PASSWORD", "other"} << download << false << 0 << "^12014$"
            << "failed: no FTP connection (12014: login refused (wrong login or password?))" << 12014;
    }
    void failuresInWords()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, command);
        QFETCH(bool, sizeLimit);
        QFETCH(int, localBigBytes);
        QFETCH(QString, line);
        QFETCH(QString, result);
        QFETCH(int, errorCode);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        Bench bench;
        // "PASSWORD other": the terminal's password is another than the stored one.
        const bool otherPassword = simArguments.value(0) == "PASSWORD";
        // PASSWORD is a mark of this table and no option of the simulator, so in that row the
        // simulator gets no arguments, just another password.
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), otherPassword ? simArguments.value(1) : kPassword,
                         otherPassword ? QStringList() : simArguments));
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), kPassword}}, sim.ftpPort(),
                                    sim.telnetPort()));
        QVERIFY(bench.writeProject());
        if (localBigBytes > 0)
            QVERIFY(writeFile(bench.path("Line1/big.bin"), QByteArray(localBigBytes, 'x')));
        // Four times the limit of 64 KiB, so the backup meets the limit in the row that sets it.
        // Without the limit it is an ordinary file to be saved and cleaned.
        sim.putFile(QStringLiteral("/fr0/APP/big.bmp"), QByteArray(256 * 1024, 'b'));
        QTemporaryDir data;
        QProcessEnvironment environment = bench.environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        command.replaceInStrings(QStringLiteral("PROJECT"), bench.project());

        const CliRun run = runCli(command + QStringList{"--json"}, environment, false, 120000, [sizeLimit] {
            if (sizeLimit) {
                // Soft and hard limit are the same. They are set in the child and pass to the
                // program when it starts, so the files that the test itself writes are not
                // affected.
                const rlimit limit{64 * 1024, 64 * 1024};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });

        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.filter(QRegularExpression(line)).size() == 1, qPrintable(run.all()));
        QCOMPARE(run.out.size(), 1);
        const QJsonObject json = QJsonDocument::fromJson(run.out.first().toUtf8()).object();
        QVERIFY2(json.value("result").toString().contains(result), qPrintable(run.all()));
        // The reason has to stand in two places: in the "result" field for scripts and in the last
        // line of the report for people.
        QVERIFY2(run.err.last().contains(result), qPrintable(run.all()));
        QJsonArray expectedCodes;
        // The meaning comes from the program's own table, so a changed wording there needs no
        // change here. What is tested is that the object pairs the number with its meaning.
        if (errorCode != 0)
            expectedCodes.append(
                QJsonObject{{"code", errorCode}, {"meaning", tav::errorMeaning(std::uint32_t(errorCode))}});
        // With a code, other codes may stand beside the expected one. Without a code the list has
        // to be empty.
        if (errorCode != 0)
            QVERIFY2(json.value("errorCodes").toArray().contains(expectedCodes.first()),
                     qPrintable(run.all()));
        else
            QCOMPARE(json.value("errorCodes").toArray(), QJsonArray());
    }

    // Under a file size limit the file that meets it fails with its report line; the program is
    // not killed (SIGXFSZ) and receives the rest.
    void sizeLimit()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        Bench bench;
        QVERIFY(startStored(sim, bench));
        sim.putFile(QStringLiteral("/fr0/APP/Panel.ipp"), "panel project");
        sim.putFile(QStringLiteral("/fr0/APP/big.bmp"), QByteArray(256 * 1024, 'b'));
        sim.putFile(QStringLiteral("/fr0/APP/small.bmp"), "small");
        sim.putFile(QStringLiteral("/fr0/ETC/A.INI"), "[A]\r\n");
        const QString project = bench.path(QStringLiteral("New.ipp"));

        const CliRun run = runCli({QStringLiteral("upload"), QStringLiteral("--project"), project,
                                   QStringLiteral("--terminal"), sim.host(), QStringLiteral("--yes")},
                                  bench.environment(), false, 120000, [] {
                                      // The limit of 64 KiB lies between the files: big.bmp with
                                      // 256 KiB meets it, and the others are a few bytes long.
                                      const rlimit limit{64 * 1024, 64 * 1024};
                                      ::setrlimit(RLIMIT_FSIZE, &limit);
                                  });

        QCOMPARE(run.exitCode, 1);
        // The file that met the limit is named with the cause and the file it concerns.
        QVERIFY2(inOrder(run.out, {QStringLiteral("Panel.ipp"),
                                   QStringLiteral("Not received: big.bmp (File too large (%1))")
                                       .arg(bench.path(QStringLiteral("New/big.bmp"))),
                                   QStringLiteral("small.bmp"), QStringLiteral("A.INI"),
                                   QStringLiteral("1 file(s) could not be received"),
                                   QStringLiteral("Upload Completed"),
                                   QStringLiteral("Result: failed: 1 file(s) could not be received")}),
                 qPrintable(run.all()));
        // A line with the bare name means that the file was received, so big.bmp may appear only
        // inside the message about its failure.
        QVERIFY(!run.out.contains(QStringLiteral("big.bmp")));
        // Hidden files are listed too: neither the part that was written before the limit nor a
        // temporary file may stay behind.
        QCOMPARE(QDir(bench.path(QStringLiteral("New"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"A.INI", "small.bmp"}));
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
        // No simulator runs in this test. The run must end at the missing echo, before it tries
        // either of the two ports.
        QVERIFY(bench.writeSettings({{QStringLiteral("127.0.0.1"), QStringLiteral("default"), kPassword},
                                     {QStringLiteral("127.0.0.7"), QStringLiteral("default"), kPassword}},
                                    2121, 2323));
        // The loopback of a new namespace is down, so it is brought up first and then told to
        // ignore echoes. "set +e" keeps the shell going after a command that fails, which is what
        // is expected here, so that the echo after it can print the exit status. All four values
        // are filled in by one call of arg().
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
        // Status 3 is for terminals that do not answer, apart from the 1 of a failed transfer and
        // the 2 of a command line that cannot be used.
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
        // The confirmation begins with "Download " and a capital letter, so no transfer was even
        // announced. The file names and Result lines use the small letter and do not match.
        QVERIFY(!download.join(u'\n').contains(QStringLiteral("Download ")));
    }

    // Where no ICMP socket can be opened the check connects to the FTP port: it says what it found
    // there, and exits as the echo would for the same terminal (up with its FTP access off: 1).
    void checkWithoutEcho_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        // The loopback is up, so the connection to the closed port is refused at once. A refusal
        // proves that a machine is there, hence status 1 and not 3.
        QTest::newRow("FTP port closed")
            << "ip link set lo up" << 1
            << "Result: refuses its FTP port: the terminal is up but its FTP access is off";
        // The loopback of a new namespace is down: there is no way to the address.
        QTest::newRow("no way to the host") << "true" << 3 << "Result: not reached (does not answer)";
    }

    void checkWithoutEcho()
    {
        QFETCH(QString, setup);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        const QString why = namespaceUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        Bench bench;
        QVERIFY(bench.writeSettings({{QStringLiteral("127.0.0.1"), QStringLiteral("default"), kPassword}},
                                    2121, 2323));
        // The range "1 0" is empty, so no group may open an echo socket, and setpriv takes away
        // the user's identity and capabilities, so a raw socket is out of reach as well. The
        // settings folder is given to the new user, who has to read it. The output file needs no
        // such change, because the shell opens it before setpriv runs.
        const QString script =
            QStringLiteral(
                "%1\n"
                "sysctl -qw net.ipv4.ping_group_range='1 0'\n"
                "chown -R 65534:65534 '%2'\n"
                "export XDG_CONFIG_HOME='%2' HOME='%2'\n"
                "set +e\n"
                "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all '%3' check 127.0.0.1 "
                "> '%4/check.out' 2>&1; echo \"check=$?\"\n")
                .arg(setup, bench.config.path(), kCli, bench.local.path());

        const NamespaceRun run = runInNamespace(script);

        QVERIFY2(run.started, qPrintable(run.errors));
        const QStringList check = splitLines(readAll(bench.path(QStringLiteral("check.out"))));
        QCOMPARE(linesStartingWith(run, QStringLiteral("check=")), QStringList{QString::number(exitCode)});
        QVERIFY2(check.contains(result), qPrintable(check.join(u'\n')));
        // The user has to learn that the answer comes from the FTP port and not from an echo.
        QVERIFY2(check.join(u'\n').contains(QStringLiteral("Ping is not permitted here")),
                 qPrintable(check.join(u'\n')));
    }

    // Unusable command lines end with status 2 before any terminal is touched.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("command"); // PROJECT, ADDRESS and PWFILE stand for the bench's
        QTest::addColumn<QString>("message");

        // Has no --yes, so that a row can add it or leave it out. Rows that test something else
        // add it, because the missing confirmation would otherwise be an error of its own.
        const QStringList download{"download", "--project", "PROJECT", "--terminal", "ADDRESS"};
        QTest::newRow("no command") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList{"send"} << "unknown command: send";
        QTest::newRow("unknown option")
            << QStringList{"check", "ADDRESS", "--force"} << "unknown option --force";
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
            << QStringList{"upload",  "--project",  "PROJECT",   "--terminal",
                           "ADDRESS", "--terminal", "127.0.0.9", "--yes"}
            << "upload from several terminals needs {terminal} in --project";
        QTest::newRow("option of another command")
            << QStringList{"upload", "--project", "PROJECT", "--terminal", "ADDRESS", "--if-changed", "--yes"}
            << "--if-changed does not apply to upload";
        QTest::newRow("jobs zero") << (download + QStringList{"--jobs", "0", "--yes"})
                                   << "--jobs takes a number";
        // The settings hold the simulator's address alone, so any other address is unknown and has
        // no password.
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
        // The command is complete except for --yes. As runCli closes standard input, there is
        // nobody to ask, and the program has to refuse instead of waiting or going ahead.
        QTest::newRow("no TTY to confirm on") << download << "confirm with --yes";
        QTest::newRow("help of no command") << QStringList{"help", "send"} << "unknown command: send";
        QTest::newRow("quiet and verbose")
            << QStringList{"check", "ADDRESS", "-q", "-v"} << "--quiet and --verbose exclude each other";
        QTest::newRow("port zero") << QStringList{"check", "ADDRESS:0"}
                                   << "the port must be a number from 1 to 65535";
        QTest::newRow("port no number")
            << QStringList{"check", "ADDRESS:ftp"} << "the port must be a number from 1 to 65535, not ftp";
        QTest::newRow("IPv6 without its closing bracket")
            << QStringList{"check", "[::1:2121"}
            << "::1:2121 is an IPv6 address: a terminal is reached over IPv4 only";
        QTest::newRow("IPv6 with a port")
            << QStringList{"check", "[::1]:2121"} << "[::1]:2121: ::1 is an IPv6 address";
        QTest::newRow("IPv6 alone") << QStringList{"check", "fd00::21"} << "fd00::21 is an IPv6 address";
        QTest::newRow("part above 255")
            << QStringList{"check", "192.168.1.300"} << "192.168.1.300 is no IPv4 address (four numbers";
        QTest::newRow("neither address nor name")
            << QStringList{"download", "--project", "PROJECT", "--terminal", "plc#1", "--yes"}
            << "plc#1 is neither an IPv4 address (such as 192.168.1.30) nor a host name";
        // Refused like --password, and without the value's characters listed as options.
        QTest::newRow("password with one dash") << QStringList{"check", "ADDRESS", "-password=" + kPassword}
                                                << "a password is never taken from the command line";
        QTest::newRow("password with one dash, value apart")
            << QStringList{"check", "ADDRESS", "-password", kPassword}
            << "a password is never taken from the command line";
        // The value after the sign is the password, and the message must name the option without
        // it. The test checks after each row that the password is not in the output.
        QTest::newRow("long option with one dash") << QStringList{"check", "ADDRESS", "-config=" + kPassword}
                                                   << "unknown option -config (did you mean '--config'?)";
        QTest::newRow("mistyped command") << QStringList{"downlaod", "--project", "PROJECT"}
                                          << "unknown command: downlaod (did you mean 'download'?)";
        QTest::newRow("mistyped option")
            << QStringList{"download", "--projet", "PROJECT", "--terminal", "ADDRESS"}
            << "unknown option --projet (did you mean '--project'?)";
        QTest::newRow("mistyped option with a value")
            << QStringList{"check", "ADDRESS", "--pasword-file=" + kPassword}
            << "unknown option --pasword-file (did you mean '--password-file'?)";
        // The line end belongs to the expected text. It shows that the message stops after the
        // name, with no suggestion behind it, since nothing known is close to this word.
        QTest::newRow("nothing near") << QStringList{"frobnicate"} << "unknown command: frobnicate\n";
        // What does not go with restore --pc is named, not a terminal that was never given.
        QTest::newRow("restore --pc with --dry-run")
            << QStringList{"restore", "--pc", "--project", "PROJECT", "--dry-run"}
            << "restore --pc puts back a project on the PC and touches no terminal: --dry-run does not go "
               "with it";
        QTest::newRow("restore --pc without a project")
            << QStringList{"restore", "--pc", "--yes"} << "restore --pc needs --project FILE.ipp";
        QTest::newRow("canary beyond the terminals") << (download + QStringList{"--yes", "--canary", "2"})
                                                     << "--canary 2 is more than the 1 terminal to serve";
        QTest::newRow("telnet port no number") << (download + QStringList{"--yes", "--telnet-port", "70000"})
                                               << "--telnet-port takes a number from 1 to 65535";
        // 9 and 0 are the first numbers outside the range on either side, so the two rows pin down
        // both ends of 1 to 8.
        QTest::newRow("nine connections") << (download + QStringList{"--yes", "--connections", "9"})
                                          << "--connections takes a number from 1 to 8, not 9";
        QTest::newRow("no connections") << (download + QStringList{"--yes", "--connections", "0"})
                                        << "--connections takes a number from 1 to 8, not 0";
        QTest::newRow("connections for check") << QStringList{"check", "ADDRESS", "--connections", "2"}
                                               << "--connections does not apply to check";
        QTest::newRow("telnet port for check") << QStringList{"check", "ADDRESS", "--telnet-port", "23"}
                                               << "--telnet-port does not apply to check";
        QTest::newRow("quiet for terminals")
            << QStringList{"terminals", "-q"} << "--quiet does not apply to terminals";
        // PWFILE serves as a fleet file in these rows. It exists and holds just a line end, which
        // is enough where the error comes from the combination of options, and is exactly the file
        // without a terminal that a later row needs.
        QTest::newRow("fleet with --login")
            << QStringList{"check", "--fleet", "PWFILE", "--login", "default"} << "no --all, no --login";
        QTest::newRow("group without a fleet file")
            << QStringList{"check", "--group", "north"} << "--group needs a fleet file";
        QTest::newRow("fleet file that names no terminal")
            << QStringList{"check", "--fleet", "PWFILE"} << "names no terminal";
        QTest::newRow("fleet and addresses")
            << QStringList{"check", "ADDRESS", "--fleet", "PWFILE"} << "check needs either ADDRESS";
        QTest::newRow("one backup into several terminals")
            << QStringList{"restore",   "--terminal", "ADDRESS", "--terminal",
                           "127.0.0.9", "--backup",   "PWFILE",  "--yes"}
            << "restore --backup FOLDER takes one --terminal";
    }

    void usageErrors()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, message);
        SimTerminal sim;
        Bench bench;
        // The terminal runs and is stored with its right password. Without that an empty log at
        // the end would prove nothing, because the program could not have reached a terminal
        // anyway.
        QVERIFY(startStored(sim, bench));
        QVERIFY(bench.writeProject());
        const QString passwordFile = bench.config.filePath(QStringLiteral("empty"));
        // A single line end makes a file that is there but has no password in it and names no
        // terminal.
        QVERIFY(writeFile(passwordFile, "\n"));
        // The words are replaced inside longer arguments as well, so "PROJECT.missing.ipp" becomes
        // a path beside the project and "ADDRESS:0" an address with a port.
        command.replaceInStrings(QStringLiteral("PROJECT"), bench.project());
        command.replaceInStrings(QStringLiteral("ADDRESS"), sim.host());
        command.replaceInStrings(QStringLiteral("PWFILE"), passwordFile);

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.join(u'\n').contains(message), qPrintable(run.all()));
        // Without --json the message goes to standard error alone, so a script that reads standard
        // output gets nothing it could take for a result.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.all()));
        QVERIFY(!run.err.join(u'\n').contains(kPassword));
        QVERIFY2(sim.log().isEmpty(), qPrintable(sim.log().join(u'\n')));
    }

    // The stored terminals with their logins; the passwords, protected or not, never show, and
    // the settings are only read: no key file appears where there was none.
    void terminalsList()
    {
        Bench bench;
        // Neither terminal is contacted: the command reads the settings and nothing else, so no
        // simulator is needed and the test runs without echoes too.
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
        // The bench makes a protector for this path but protects nothing here, so a key file could
        // come only from the program.
        QVERIFY(!QFile::exists(bench.keyPath()));
    }

    // Nothing stored is said in words; a setting that holds no number is named with the default
    // that takes its place.
    void terminalsNoneStored()
    {
        Bench bench;
        // "42577x" begins with a valid port, so reading just the digits at the front would accept
        // it. The whole value has to be a number, otherwise the default is used and the user is
        // told on standard error, while the status stays 0.
        QVERIFY(writeFile(bench.settingsPath(),
                          "[General]\nIdxHMI=0\n[Config]\nFtpPort=42577x\nFtpTimeout=abc\n"));

        const CliRun run = runCli({QStringLiteral("terminals")}, bench.environment());

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out,
                 QStringList({"No terminal is stored: add one in the window, or find them with discover "
                              "NETWORK/PREFIX --add"}));
        QCOMPARE(run.err,
                 QStringList({"FtpPort=42577x in [Config] is no number from 1 to 65535: 21 is used",
                              "FtpTimeout=abc in [Config] is no number from 1 to 3600: 30 is used"}));
    }

    // With --json a usage error is an object on standard output too, for the script that reads it.
    void usageErrorAsJson_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("command line")
            << QStringList{"downlaod", "--json"} << "unknown command: downlaod (did you mean 'download'?)";
        // The error concerns the terminal and not the form of the command line, and still takes
        // the same way into the JSON object.
        QTest::newRow("terminal")
            << QStringList{"check", "[::1]:21", "--json"}
            << "[::1]:21: ::1 is an IPv6 address: a terminal is reached over IPv4 only (the "
               "data connection's PORT carries an IPv4 address)";
        // A network of this size has 2 to the power of 24 addresses, more than 16 million. It has
        // to be refused before the search begins.
        QTest::newRow("discover") << QStringList{"discover", "10.0.0.0/8", "--json"}
                                  << "10.0.0.0/8 is too large";
    }
    void usageErrorAsJson()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, error);
        Bench bench;
        QVERIFY(bench.writeSettings({}, 21, 23));

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out.size(), 1);
        const QJsonObject json = QJsonDocument::fromJson(run.out.first().toUtf8()).object();
        // As in the other JSON checks, the default of -1 keeps a missing field from passing as a
        // number.
        QCOMPARE(json.value("exitStatus").toInt(-1), 2);
        QVERIFY2(json.value("error").toString().startsWith(error), qPrintable(run.out.first()));
        QVERIFY2(run.err.join(u'\n').contains(error), qPrintable(run.all()));
    }

    // The options of the output, of the ports and of the settings file over one terminal: the
    // exit status, the lines that must come (patterns, in this order) on each stream, and with
    // --quiet nothing on standard output but the Result line.
    void commandLineOptions_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>(
            "settings"); // "stored", "wrong ftp port", "wrong telnet port", "config file"
        QTest::addColumn<QStringList>(
            "command"); // PROJECT, HOST, FTP, TELNET and CONFIG stand for the bench's
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QStringList>("err");
        QTest::addColumn<bool>("onlyResult");

        const QStringList download{"download", "--project", "PROJECT", "--terminal", "HOST", "--yes"};
        const QStringList noRestart = download + QStringList{"--no-restart"};
        // The 31 bytes are the three files of Bench::writeProject, 14 + 5 + 12. The time may have
        // one or three decimals, and like the speed it is left open because it differs from run to
        // run.
        const QString summary = QStringLiteral(
            "^3 files, 31 bytes transferred in \\d+\\.(\\d|\\d\\d\\d) seconds \\(\\d+\\.\\d\\d MiB/s\\)$");
        QTest::newRow("a download ends with its summary")
            << QStringList() << "stored" << noRestart << 0
            << QStringList{"^Line1\\.ipp$", "^Verified 3 file\\(s\\)$", summary,
                           "^Result: download completed, restart left out$"}
            << QStringList() << false;
        // The 9 bytes are the text "terminal!" that the test puts on the terminal as its project.
        // There are no companion files, so the summary has to say "1 file".
        QTest::newRow("an upload ends with its summary")
            << QStringList() << "stored"
            << QStringList{"upload", "--project", "PROJECT", "--terminal", "HOST", "--yes", "--no-backup"}
            << 0 << QStringList{"^1 file, 9 bytes transferred in", "^Result: upload completed$"}
            << QStringList() << false;
        QTest::newRow("-q: the Result line alone")
            << QStringList() << "stored" << noRestart + QStringList{"-q"} << 0
            << QStringList{"^Result: download completed, restart left out$"} << QStringList() << true;
        // Quiet does not swallow errors. They go to standard error, and standard output keeps the
        // Result line alone, which the last column checks.
        QTest::newRow("--quiet: the errors, then the Result line")
            << QStringList{"--fail-stor", "a.bin"} << "stored" << noRestart + QStringList{"--quiet"} << 1
            << QStringList{"^Result: download completed with errors: 1 file\\(s\\) could not be sent"}
            << QStringList{"^Not sent: a\\.bin \\(550 Cannot store a\\.bin\\.\\)$"} << true;
        // The user name may be shown but the password may not. The mask has eight signs although
        // the password has six, so the log does not tell its length.
        QTest::newRow("-v: the FTP conversation, the password masked")
            << QStringList() << "stored" << QStringList{"check", "HOST", "-v"} << 0
            << QStringList{"^Connected to 127\\.0\\.0\\.1$", "^Result: connected$"}
            << QStringList{"^<-- 220 ",         "^--> USER default$", "^<-- 331 ",
                           "^--> PASS \\*{8}$", "^<-- 230 ",          "^--> PWD$"}
            << false;
        // PORT carries six numbers, four for the IPv4 address and two for the port, of which the
        // first counts 256 each. They differ from run to run, so the pattern checks just their
        // form.
        QTest::newRow("--verbose: the data commands of a download")
            << QStringList() << "stored" << noRestart + QStringList{"--verbose"} << 0
            << QStringList{"^Result: download completed"}
            << QStringList{"^--> PASS \\*{8}$", "^--> TYPE I$", "^--> PORT \\d+(,\\d+){5}$",
                           "^--> STOR Line1\\.ipp$", "^<-- 226 "}
            << false;
        QTest::newRow("--terminal HOST:PORT over the settings' FtpPort")
            << QStringList() << "wrong ftp port" << QStringList{"check", "HOST:FTP"} << 0
            << QStringList{"^Result: connected$"} << QStringList() << false;
        // The counterpart of the row above: with the same settings and no port on the command line
        // the login fails. This proves that the row above got through because of its port.
        QTest::newRow("the settings' FtpPort without a port")
            << QStringList() << "wrong ftp port" << QStringList{"check", "HOST"} << 1
            << QStringList{"^Result: .*(12029: no FTP service on the terminal)"} << QStringList() << false;
        QTest::newRow("--telnet-port over the settings' TelnetPort")
            << QStringList() << "wrong telnet port" << download + QStringList{"--telnet-port", "TELNET"} << 0
            << QStringList{"^Result: download completed$"} << QStringList() << false;
        // The same pairing as for the FTP port. The Result line is left open, and the exit status
        // shows that the restart did not work.
        QTest::newRow("the settings' TelnetPort without --telnet-port")
            << QStringList() << "wrong telnet port" << download << 1 << QStringList{"^Result: "}
            << QStringList() << false;
        QTest::newRow("--config: another settings file")
            << QStringList() << "config file" << QStringList{"check", "HOST", "--config", "CONFIG"} << 0
            << QStringList{"^Result: connected$"} << QStringList() << false;
        // The terminal is stored in the other file alone, so without --config it is unknown. This
        // shows that the settings of the two files are not mixed.
        QTest::newRow("without --config the own settings, which lack the terminal")
            << QStringList() << "config file" << QStringList{"check", "HOST"} << 2 << QStringList()
            << QStringList{"terminal 127\\.0\\.0\\.1 is not stored"} << false;
        QTest::newRow("--config naming no file")
            << QStringList() << "stored" << QStringList{"check", "HOST", "--config", "CONFIG.missing"} << 2
            << QStringList()
            << QStringList{"^tavorlin-cli: the settings file .*/other\\.ini\\.missing does not exist$"}
            << false;
    }
    void commandLineOptions()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, settings);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        QFETCH(bool, onlyResult);
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword, simArguments));
        sim.putFile(QStringLiteral("/fr0/APP/Line1.ipp"), "terminal!");
        Bench bench;
        QVERIFY(bench.writeProject());
        // A port where nothing listens: the terminal's own is given on the command line.
        const quint16 closed = [] {
            // The system chooses a free port, and the server closes as it goes out of scope. The
            // number then belongs to nobody, and a connection to it is refused.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            return probe.serverPort();
        }();
        const QList<StoredTerminal> stored{{sim.host(), QStringLiteral("default"), kPassword}};
        const QString config = bench.local.filePath(QStringLiteral("other.ini"));
        // The settings with the terminal are moved away to other.ini, and new ones without a
        // terminal take their place. The password is stored in clear text, so the moved file works
        // without the key that lies beside the original.
        if (settings == u"config file") {
            QVERIFY(bench.writeSettings(stored, sim.ftpPort(), sim.telnetPort()));
            QVERIFY(QFile::rename(bench.settingsPath(), config));
            QVERIFY(bench.writeSettings({}, sim.ftpPort(), sim.telnetPort()));
        } else {
            // At most one of the two ports is wrong, so a failure in a row can come from that port
            // alone.
            QVERIFY(bench.writeSettings(stored, settings == u"wrong ftp port" ? closed : sim.ftpPort(),
                                        settings == u"wrong telnet port" ? closed : sim.telnetPort()));
        }
        for (QString& argument : command) {
            argument.replace(QStringLiteral("PROJECT"), bench.project());
            argument.replace(QStringLiteral("HOST"), sim.host());
            argument.replace(QStringLiteral("FTP"), QString::number(sim.ftpPort()));
            argument.replace(QStringLiteral("TELNET"), QString::number(sim.telnetPort()));
            argument.replace(QStringLiteral("CONFIG"), config);
        }

        const CliRun run = runCli(command, bench.environment());

        QCOMPARE(run.exitCode, exitCode);
        // Goes through the lines once and moves on to the next pattern whenever the current one
        // matches, so other lines may stand between and one line serves one pattern at most. An
        // empty list of patterns is satisfied at once, which is what the rows without an
        // expectation for a stream rely on.
        const auto matchInOrder = [](const QStringList& lines, const QStringList& patterns) {
            qsizetype at = 0;
            for (const QString& line : lines)
                if (at < patterns.size() && QRegularExpression(patterns[at]).match(line).hasMatch())
                    ++at;
            return at == patterns.size();
        };
        QVERIFY2(matchInOrder(run.out, out), qPrintable(run.all()));
        QVERIFY2(matchInOrder(run.err, err), qPrintable(run.all()));
        if (onlyResult)
            QCOMPARE(run.out.size(), 1);
        QVERIFY(!run.all().contains(kPassword));
    }

    // Into a log (standard error no TTY) a long file shows as plain lines now and then, with its
    // name and share, and never as a line redrawn with CR or escape sequences.
    void plainProgressInALog()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword,
                         {QStringLiteral("--rate-limit"), QStringLiteral("1M")}));
        // At 1 MiB/s the file lasts past the first plain line's 5 seconds.
        sim.putFile(QStringLiteral("/fr0/APP/BIG.BIN"), QByteArray(8 * 1024 * 1024, 'b'));
        Bench bench;
        QVERIFY(bench.writeSettings({{sim.host(), QStringLiteral("default"), kPassword}}, sim.ftpPort(),
                                    sim.telnetPort()));

        // runCli reads standard error through a pipe, so it is no TTY for the program, just as if
        // it were sent to a log file.
        const CliRun run =
            runCli({"upload", "--project", bench.project(), "--terminal", sim.host(), "--yes", "--no-backup"},
                   bench.environment());

        QCOMPARE(run.exitCode, 0);
        // Matches a word and a colon followed by the name and its share, such as "BIG.BIN 62 %".
        // At 1 MiB/s the 8 MiB take about 8 seconds, and the first such line is due after 5, so at
        // least one is expected.
        const QStringList shown =
            run.err.filter(QRegularExpression(QStringLiteral("^\\w+: BIG\\.BIN \\d+ %$")));
        QVERIFY2(!shown.isEmpty(), qPrintable(run.all()));
        QVERIFY2(!run.err.join(u'\n').contains(u'\r') && !run.err.join(u'\n').contains(u'\x1b'),
                 qPrintable(run.all()));
        QCOMPARE(run.out.last(), QStringLiteral("Result: upload completed"));
    }

    // Each command's help is its own, the same by "help COMMAND" and "COMMAND --help", and names
    // its options alone; help with no command is the whole page.
    void helpOfACommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("notNamed");
        QTest::newRow("download --help")
            << QStringList{"download", "--help"}
            << "Usage: tavorlin-cli download --project FILE.ipp (--terminal ADDRESS ... | --all | --fleet "
               "FILE | "
               "--group NAME) [OPTIONS]"
            << QStringList{"--jobs N",      "--telnet-port PORT", "-q, --quiet",  "-v, --verbose",
                           "--config FILE", "--fleet FILE",       "--group NAME", "--if-changed"}
            << QStringList{"--pc", "--backup FOLDER"};
        QTest::newRow("help check") << QStringList{"help", "check"}
                                    << "Usage: tavorlin-cli check ADDRESS [ADDRESS ...] [OPTIONS]"
                                    << QStringList{"--login LOGIN", "-q, --quiet", "--jobs", "--fleet FILE"}
                                    << QStringList{"--yes", "--telnet-port", "--if-changed"};
        // Here the list of named texts includes the second usage line, because this command has
        // two forms. --if-changed belongs to download and must not show up.
        QTest::newRow("restore -h")
            << QStringList{"restore", "-h"}
            << "Usage: tavorlin-cli restore --terminal ADDRESS [--backup FOLDER] [OPTIONS]"
            << QStringList{"   or: tavorlin-cli restore --pc --project FILE.ipp", "--pc", "--jobs"}
            << QStringList{"--if-changed"};
        QTest::newRow("help")
            << QStringList{"help"} << "Usage: tavorlin-cli COMMAND [OPTIONS]"
            << QStringList{"Commands:", "  diff --project FILE.ipp (--terminal ADDRESS ... |", "--version"}
            << QStringList();
    }
    void helpOfACommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);
        QFETCH(QStringList, named);
        QFETCH(QStringList, notNamed);

        // Runs without a bench, since help needs neither settings nor a terminal.
        const CliRun run = runCli(arguments, QProcessEnvironment::systemEnvironment());

        QCOMPARE(run.exitCode, 0);
        // value() gives an empty text when there was no output, so the comparison fails normally
        // instead of reading past the end of the list.
        QCOMPARE(run.out.value(0), firstLine);
        const QString text = run.out.join(u'\n');
        for (const QString& word : named)
            QVERIFY2(text.contains(word), qPrintable(word));
        for (const QString& word : notNamed)
            QVERIFY2(!text.contains(word), qPrintable(word));
        QVERIFY(run.err.isEmpty());
        // Covers the rows of the form COMMAND --help and COMMAND -h. The same page is asked for
        // the other way round and has to agree line by line. The rows that begin with "help" have
        // no such second form here.
        if (arguments.size() == 2 && arguments.first() != u"help") {
            const CliRun other =
                runCli({QStringLiteral("help"), arguments.first()}, QProcessEnvironment::systemEnvironment());
            QCOMPARE(other.out, run.out);
        }
    }

    // The first Ctrl-C inside a file on a slow link stops the download there, before the rest and
    // the restart, and the result line says what the terminal was left with.
    void ctrlCInsideAFile()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        SimTerminal sim;
        // At 1 MiB/s the 16 MiB last about 16 seconds, which leaves time to send the signal while
        // the file is still on its way.
        QVERIFY(startSim(sim, QStringLiteral("127.0.0.1"), kPassword,
                         {QStringLiteral("--rate-limit"), QStringLiteral("1M")}));
        Bench bench;
        const QByteArray big(16 * 1024 * 1024, 'x');
        // Written by hand instead of with writeProject, so that the project has exactly two files,
        // one of them large. The Result line counts them: "1 of the project's 2 files".
        QVERIFY(writeFile(bench.project(), "project body\r\n") &&
                writeFile(bench.path("Line1/BIG.BIN"), big));
        QVERIFY(bench.writeSettings({{QStringLiteral("127.0.0.1"), QStringLiteral("default"), kPassword}},
                                    sim.ftpPort(), sim.telnetPort()));
        // Started directly because the test needs the process number while the program runs, which
        // runCli does not offer.
        QProcess process;
        process.setProcessEnvironment(bench.environment());
        process.start(kCli,
                      {QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                       QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes")});
        QVERIFY(process.waitForStarted(10000));
        const QString arriving = sim.loginDir() + QStringLiteral("/BIG.BIN");
        // As soon as the terminal has the first bytes of BIG.BIN, the project file before it is
        // complete and the transfer is inside the large file. A signal sent earlier would test
        // another case.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(arriving).size() > 0, 60000);

        ::kill(pid_t(process.processId()), SIGINT);

        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QStringList out = splitLines(process.readAllStandardOutput());
        QCOMPARE(out.last(),
                 QStringLiteral("Result: interrupted: the terminal holds 1 of the project's 2 files "
                                "(BIG.BIN not or partly sent) and was not restarted"));
        // The bare name stands for a file that was sent whole, so it must not appear for the one
        // that was cut off.
        QVERIFY(!out.contains(QStringLiteral("BIG.BIN")));
        // The signal has to end the file where it is. If the program first finished it, the size
        // would be that of the original.
        QVERIFY(QFileInfo(arriving).size() < big.size());
        // A terminal with half a project must not be restarted, so no Telnet connection may be
        // opened at all.
        QVERIFY(logLines(sim, QStringLiteral("TELNET")).isEmpty());
    }

private:
    QString m_noEcho; // why no echo can be sent here, when it cannot
};

// Makes an application object without a window system, so these tests need no display. It runs the
// slots of the class, with each row of the tables as a test of its own.
QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
