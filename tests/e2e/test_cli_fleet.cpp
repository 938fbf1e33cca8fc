/*
 * Runs the command-line program against three simulated terminals and checks the exit code, the
 * printed results, the simulators' logs and the files left behind. A test starts the simulators
 * first, because their ports go into the fleet file that Bench::write builds, and only then calls
 * runCli with the bench's environment. The CliRun that comes back is read per terminal, by address
 * prefix or by JSON object. Where a test makes several runs, the logs it checks next are cleared
 * in between, so that they show the last run alone. The simulators belong to the test object and
 * go after each test or data row, while a Bench lives as long as the function that made it.
 */
#include "support/CliProcess.h"
#include "support/EchoCheck.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The command line over a fleet file: three simulated terminals on 127.0.0.2-4, each on ports of
// its own that only the fleet file knows, each with its password from another source.
namespace {

const QString kCli = QStringLiteral(TAVORLIN_CLI);
const QStringList kHosts{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
const QStringList kNames{"press-1", "press-2", "oven-3"};
const QStringList kPasswords{"Stored-Pw1", "File-Pw2", "Variable-Pw3"};

// The exit code starts at -1, so a CliRun that was never filled cannot pass for a successful one.
struct CliRun {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    QString all() const { return out.join(u'\n') + u'\n' + err.join(u'\n'); }
    // The lines of one terminal, its address prefix taken off.
    QStringList of(const QString& address) const
    {
        // Lines of standard output come first, then those of standard error, so the order of the
        // result is not the order in time between the two streams.
        QStringList found;
        const QString prefix = address + QStringLiteral(": ");
        for (const QString& line : out + err)
            if (line.startsWith(prefix))
                found << line.mid(prefix.size());
        return found;
    }
    // Takes the first Result line of the terminal and cuts the eight characters of "Result: ". A
    // terminal without such a line gives an empty string, which fails any comparison with an
    // expected text.
    QString resultOf(const QString& address) const
    {
        for (const QString& line : of(address))
            if (line.startsWith(QStringLiteral("Result: ")))
                return line.mid(8);
        return QString();
    }
    // The "result" of each --json object, by its terminal.
    QMap<QString, QString> jsonResults() const
    {
        // Every line of standard output is taken for a JSON object. A line that is not one parses
        // to an empty object and adds an entry under the empty key, so comparing the whole map
        // also proves that nothing but JSON was printed there. A second object for the same
        // terminal would replace the first.
        QMap<QString, QString> results;
        for (const QString& line : out) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            results.insert(object.value(QStringLiteral("terminal")).toString(),
                           object.value(QStringLiteral("result")).toString());
        }
        return results;
    }
};

// The commands that change a terminal: none may come where it is left alone.
QStringList changes(const SimTerminal& sim)
{
    // The three selections are joined one after another, not in the order of the log, so the list
    // serves to tell whether anything was changed and not in which order.
    return logLines(sim, QStringLiteral("FTP DELE")) + logLines(sim, QStringLiteral("FTP STOR")) +
           logLines(sim, QStringLiteral("TELNET"));
}

// The settings, the fleet file and the project of a run.
struct Bench {
    // The folders are removed when the Bench is destroyed, so settings, project and backups of one
    // test cannot reach the next.
    QTemporaryDir config;
    QTemporaryDir local;
    QTemporaryDir data;

    // The environment() below makes the config folder the XDG_CONFIG_HOME of the program, and the
    // files have to lie in this subfolder of it.
    QString settingsFolder() const { return config.filePath(QStringLiteral("Tavorlin")); }
    QString fleetPath() const { return settingsFolder() + QStringLiteral("/plant.fleet"); }
    QString project() const { return local.filePath(QStringLiteral("Line1.ipp")); }
    QString path(const QString& relative) const { return local.filePath(relative); }

    // The first terminal is stored (with its password), the second's password lies in a file, the
    // third's in a variable. The settings' own ports lead nowhere: only the fleet's are right.
    bool write(const QList<SimTerminal*>& sims)
    {
        // The Fleet entry names the file that the rows without --fleet depend on. It is a bare
        // file name, and the file is written next to the settings.
        QByteArray settings = "[General]\nIdxHMI=1\nHmi0=" + sims[0]->host().toUtf8() +
                              "\nLogin0=default\nPW0=" + kPasswords[0].toUtf8() +
                              "\n[Config]\nFtpPort=9\nTelnetPort=9\nFtpConnectTimeout=5\nFtpTimeout=5\n"
                              "Fleet=plant.fleet\n";
        // One entry per terminal, by the same index, so write() takes at most three simulators.
        // The entries separate their groups by comma and space, by space alone and by comma alone
        // on purpose: "line-2" has to find terminals 1 and 2, "north" terminals 0 and 1.
        const QList<QByteArray> groups{"north, line-1", "north line-2", "south,line-2"};
        QByteArray fleet = "# three terminals\n";
        for (qsizetype i = 0; i < sims.size(); ++i) {
            fleet += '[' + kNames[i].toUtf8() + "]\nAddress=" + sims[i]->host().toUtf8() +
                     "\nFtpPort=" + QByteArray::number(sims[i]->ftpPort()) +
                     "\nTelnetPort=" + QByteArray::number(sims[i]->telnetPort()) + "\nGroups=" + groups[i] +
                     '\n';
            // Terminal 0 gets no login lines at all, so its password can come only from the stored
            // entry in the settings.
            if (i == 1)
                fleet += "Login=default\nPasswordFile=press-2.pw\n";
            if (i == 2)
                fleet += "Login=default\nPasswordVariable=OVEN_PW\n";
        }
        // The chain stops at the first write that fails and returns false. The password file is
        // narrowed to its owner right after it is written. The content of a.bin needs its explicit
        // length of 5, because it begins with a zero byte and would otherwise end up empty.
        return writeFile(settingsFolder() + QStringLiteral("/Tavorlin.ini"), settings) &&
               writeFile(fleetPath(), fleet) &&
               writeFile(settingsFolder() + QStringLiteral("/press-2.pw"), kPasswords[1].toUtf8() + '\n') &&
               QFile::setPermissions(settingsFolder() + QStringLiteral("/press-2.pw"),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
               writeFile(project(), "project body\r\n") &&
               writeFile(path("Line1/a.bin"), QByteArray("\x00\x01\r\n\xff", 5)) &&
               writeFile(path("Line1/B.INI"), "[B]\r\nKey=1\r\n");
    }

    QProcessEnvironment environment() const
    {
        // Starts from the caller's environment and replaces only what decides a run.
        // TAVORLIN_PASSWORD is taken out so that a value set in the developer's shell cannot stand
        // in for the three sources under test.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("OVEN_PW"), kPasswords[2]);
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }

    // The backups' manifests under the data folder.
    int backups() const
    {
        // Each backup is counted by its manifest, so a backup folder without one does not count.
        int count = 0;
        QDirIterator it(data.path(), {QStringLiteral("manifest.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }
};

CliRun runCli(const QStringList& arguments, const QProcessEnvironment& environment)
{
    // The output is split into lines here once, because all the lookups of CliRun work line by
    // line.
    const CliOutput output = runCliProcess(arguments, environment);
    CliRun run;
    run.exitCode = output.exitCode;
    run.out = splitLines(output.out);
    run.err = splitLines(output.err);
    return run;
}

} // namespace

class CliFleetTest : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<SimTerminal>> m_sims;
    // Empty when the tests can run; otherwise the reason, which each test passes to QSKIP.
    QString m_noEcho;

    // Three fresh terminals, each with a file of an older project.
    bool startSims(const QStringList& extra = {})
    {
        // The old simulators go before new ones start, so the same host addresses are free again.
        // On a failure the ones already started stay in m_sims until cleanup(), and the caller has
        // to give up on false.
        m_sims.clear();
        for (qsizetype i = 0; i < kHosts.size(); ++i) {
            auto sim = std::make_unique<SimTerminal>();
            SimTerminal::Options options;
            options.host = kHosts[i];
            options.password = kPasswords[i];
            options.extraArguments = extra;
            if (!sim->start(options)) {
                qWarning("%s", qPrintable(sim->errorText()));
                return false;
            }
            // Gives every terminal something that is not the bench's project: diff has a
            // difference to find, and upload has a project file to fetch.
            sim->putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old");
            m_sims.push_back(std::move(sim));
        }
        return true;
    }
    QList<SimTerminal*> sims() const
    {
        // The pointers are only borrowed. They hold until m_sims is cleared, that is until the
        // next startSims() or cleanup().
        QList<SimTerminal*> all;
        for (const auto& sim : m_sims)
            all << sim.get();
        return all;
    }
    QString address(int i) const { return kHosts[i] + u':' + QString::number(m_sims[i]->ftpPort()); }
    void clearLogs()
    {
        for (const auto& sim : m_sims)
            sim->clearLog();
    }

private slots:
    void initTestCase()
    {
        // A failure here ends the whole test class, so a wrong path to the program is told once
        // and not by every test.
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        m_noEcho = echoUnavailable();
    }
    // Qt Test calls this after every data row too, also when a check in it failed, so no simulator
    // outlives its row.
    void cleanup() { m_sims.clear(); }

    // Each command that serves terminals takes those of the fleet file's groups, at once or one after
    // another, each on its own ports with its own password; the others are not touched.
    void commandsOverGroups_data()
    {
        QTest::addColumn<QStringList>(
            "before"); // a command run first; FLEET and PROJECT stand for the bench's
        QTest::addColumn<QStringList>("arguments"); // the command whose results are checked
        QTest::addColumn<QList<int>>("served");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("check a group at once")
            << QStringList() << QStringList{"check", "--fleet", "FLEET", "--group", "line-2", "--jobs", "2"}
            << QList<int>{1, 2} << "connected" << 0;
        QTest::newRow("check a group of the settings' fleet, one after another")
            << QStringList() << QStringList{"check", "--group", "north"} << QList<int>{0, 1} << "connected"
            << 0;
        // Two --group options add up: line-1 has terminal 0 and south has terminal 2, so terminal
        // 1 must stay untouched.
        QTest::newRow("backup two groups at once")
            << QStringList() << QStringList{"backup", "--group", "line-1", "--group", "south", "--jobs", "3"}
            << QList<int>{0, 2} << "backup saved in " << 0;
        // The command works but finds differences, and that is told by exit code 1 and not 0.
        QTest::newRow("diff the whole fleet at once")
            << QStringList() << QStringList{"diff", "--project", "PROJECT", "--fleet", "FLEET", "--jobs", "3"}
            << QList<int>{0, 1, 2} << "different" << 1;
        // All three are backed up first, but only line-2 is restored, so terminal 0 has a backup
        // and must still be left alone.
        QTest::newRow("restore a group's newest backups at once")
            << QStringList{"backup", "--fleet", "FLEET", "--jobs", "3"}
            << QStringList{"restore", "--group", "line-2",       "--jobs",
                           "2",       "--yes",   "--no-restart", "--no-backup"}
            << QList<int>{1, 2} << "restore completed from " << 0;
    }
    void commandsOverGroups()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, served);
        QFETCH(QString, result);
        QFETCH(int, exitCode);
        QVERIFY(startSims());
        Bench bench;
        QVERIFY(bench.write(sims()));
        // The paths exist only once the Bench does, so the table holds placeholders. The
        // replacement minds case, so "--fleet" and "--project" are not hit by FLEET and PROJECT.
        for (QStringList* command : {&before, &arguments}) {
            command->replaceInStrings(QStringLiteral("FLEET"), bench.fleetPath());
            command->replaceInStrings(QStringLiteral("PROJECT"), bench.project());
        }
        // The preparing run touches terminals that the checked command must not, so its traces
        // have to leave the logs before the check for an empty log can mean anything.
        if (!before.isEmpty()) {
            const CliRun first = runCli(before, bench.environment());
            QVERIFY2(first.exitCode == 0, qPrintable(first.all()));
            clearLogs();
        }

        const CliRun run = runCli(arguments, bench.environment());

        QVERIFY2(run.exitCode == exitCode, qPrintable(run.all()));
        for (int i = 0; i < 3; ++i) {
            if (served.contains(i)) {
                // Only the start is compared, because a backup or restore result goes on with a
                // folder that differs from run to run.
                QVERIFY2(run.resultOf(address(i)).startsWith(result), qPrintable(run.all()));
                // A login in the simulator's own log shows that the terminal was really reached,
                // and not just reported on.
                QVERIFY2(logLines(*m_sims[i], QStringLiteral("FTP PASS")).size() >= 1, qPrintable(kNames[i]));
            } else {
                QVERIFY2(run.of(address(i)).isEmpty(), qPrintable(run.all()));
                QVERIFY2(m_sims[i]->log().isEmpty(), qPrintable(m_sims[i]->log().join(u'\n')));
            }
        }
        // None of the passwords may appear in either stream, whichever source it came from and
        // whether its terminal was served or not.
        for (const QString& password : kPasswords)
            QVERIFY2(!run.all().contains(password), qPrintable(run.all()));
    }

    // upload from several terminals: each into the project file that its fleet name names.
    void uploadIntoEachTerminalsProject()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QVERIFY(startSims());
        Bench bench;
        QVERIFY(bench.write(sims()));
        // Each terminal holds its own name as content, so files that landed in another terminal's
        // project would show.
        for (int i = 0; i < 3; ++i)
            m_sims[i]->putFile(QStringLiteral("/fr0/APP/own.bin"), kNames[i].toUtf8());
        QVERIFY(QDir().mkpath(bench.path(QStringLiteral("up"))));

        // The placeholder becomes the name in the fleet file: press-1 gives up/press-1.ipp, with
        // the other files in the folder up/press-1. The terminal's Old.ipp arrives under the new
        // project name, which is why that file has to read "old".
        const CliRun run = runCli({"upload", "--fleet", bench.fleetPath(), "--project",
                                   bench.path(QStringLiteral("up/{terminal}.ipp")), "--jobs", "3", "--yes"},
                                  bench.environment());

        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run.resultOf(address(i)), QStringLiteral("upload completed"));
            QCOMPARE(readFile(bench.path(QStringLiteral("up/%1/own.bin").arg(kNames[i]))),
                     kNames[i].toUtf8());
            QCOMPARE(readFile(bench.path(QStringLiteral("up/%1.ipp").arg(kNames[i]))), QByteArray("old"));
        }
    }

    // --if-changed twice over the fleet: the first run sends to all three, the second touches none
    // (no backup, no DELE, no STOR, no restart) and says "unchanged"; a one-byte change on one
    // terminal has that one downloaded again, and it alone.
    void ifChangedTwice()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QVERIFY(startSims());
        Bench bench;
        QVERIFY(bench.write(sims()));
        const QStringList download{"download",        "--project",    bench.project(), "--fleet",
                                   bench.fleetPath(), "--if-changed", "--jobs",        "3",
                                   "--yes",           "--json"};

        const CliRun first = runCli(download, bench.environment());
        QVERIFY2(first.exitCode == 0, qPrintable(first.all()));
        // The whole map is compared, so a terminal too many fails as well as one missing. It is
        // carried through all three runs, and each step changes only the entries that should
        // differ.
        QMap<QString, QString> expected;
        for (int i = 0; i < 3; ++i)
            expected.insert(address(i), QStringLiteral("download completed"));
        QCOMPARE(first.jsonResults(), expected);
        const int backups = bench.backups();
        QCOMPARE(backups, 3);
        clearLogs();

        const CliRun second = runCli(download, bench.environment());
        QVERIFY2(second.exitCode == 0, qPrintable(second.all()));
        for (int i = 0; i < 3; ++i) {
            // The result is also looked up as a plain line. With --json that line has to be on
            // standard error, as jsonResults() would trip over it on standard output.
            expected.insert(address(i), QStringLiteral("unchanged"));
            QCOMPARE(second.resultOf(address(i)), QStringLiteral("unchanged"));
            QVERIFY2(changes(*m_sims[i]).isEmpty(), qPrintable(m_sims[i]->log().join(u'\n')));
            // Decided by the bytes, not by a listing.
            QVERIFY(!logLines(*m_sims[i], QStringLiteral("FTP RETR")).isEmpty());
        }
        QCOMPARE(second.jsonResults(), expected);
        QCOMPARE(bench.backups(), backups);

        // Only the last byte differs, ff becoming fe, while the length stays 5, so a comparison of
        // sizes would miss it.
        QByteArray changed("\x00\x01\r\n\xfe", 5);
        m_sims[1]->putFile(QStringLiteral("/fr0/APP/a.bin"), changed);
        clearLogs();
        const CliRun third = runCli(download, bench.environment());
        QVERIFY2(third.exitCode == 0, qPrintable(third.all()));
        expected.insert(address(1), QStringLiteral("download completed"));
        QCOMPARE(third.jsonResults(), expected);
        QCOMPARE(m_sims[1]->fileContent(QStringLiteral("/fr0/APP/a.bin")), QByteArray("\x00\x01\r\n\xff", 5));
        QVERIFY(!logLines(*m_sims[1], QStringLiteral("FTP STOR")).isEmpty());
        QVERIFY(changes(*m_sims[0]).isEmpty() && changes(*m_sims[2]).isEmpty());
        // Three backups came from the first run and none from the second, so the one terminal
        // downloaded again makes it four.
        QCOMPARE(bench.backups(), backups + 1);
    }

    // What "holds the project exactly" means, one terminal at a time: every difference of content,
    // any other file in the login directory, and any doubt mean a download.
    void ifChangedDecidesByContent_data()
    {
        QTest::addColumn<QStringList>("simulator"); // its fault switches
        QTest::addColumn<QString>("remotePath");    // changed after the first download; empty: none
        QTest::addColumn<QByteArray>("content");    // "-": removed
        QTest::addColumn<bool>("unchanged");
        // The new content has the same length as the project's B.INI, with Key=1 turned into
        // Key=2, so only the bytes tell them apart.
        QTest::newRow("one byte in the INI of /fr0/ETC")
            << QStringList() << "/fr0/ETC/B.INI" << QByteArray("[B]\r\nKey=2\r\n") << false;
        QTest::newRow("one byte in the project file")
            << QStringList() << "/fr0/APP/Line1.ipp" << QByteArray("project bodY\r\n") << false;
        QTest::newRow("another file in the login directory")
            << QStringList() << "/fr0/APP/extra.txt" << QByteArray("x") << false;
        QTest::newRow("a file missing") << QStringList() << "/fr0/APP/a.bin" << QByteArray("-") << false;
        QTest::newRow("another project's INI in /fr0/ETC")
            << QStringList() << "/fr0/ETC/OTHER.INI" << QByteArray("[O]\r\n") << true;
        QTest::newRow("a folder in the login directory, which a download leaves too")
            << QStringList{"--folder", "SUB"} << QString() << QByteArray() << true;
        // The file is in place and right, but it cannot be read back, so the program cannot know
        // that and has to send it again.
        QTest::newRow("a file that cannot be fetched")
            << QStringList{"--fail-retr", "a.bin"} << QString() << QByteArray() << false;
    }
    void ifChangedDecidesByContent()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QFETCH(QStringList, simulator);
        QFETCH(QString, remotePath);
        QFETCH(QByteArray, content);
        QFETCH(bool, unchanged);
        QVERIFY(startSims(simulator));
        Bench bench;
        QVERIFY(bench.write(sims()));
        // The group line-1 holds terminal 0 alone. Restart and backup are left out, so the log of
        // the second run shows little beyond the comparison and a possible transfer.
        QStringList download{"download", "--project", bench.project(), "--group",
                             "line-1",   "--yes",     "--no-restart",  "--no-backup"};
        const CliRun first = runCli(download, bench.environment());
        QVERIFY2(first.exitCode == 0, qPrintable(first.all()));
        SimTerminal& sim = *m_sims[0];
        // Three cases: "-" removes the file, any other content with a path writes it, and an empty
        // path changes nothing, because there the simulator's switch makes the difference.
        if (content == "-")
            QVERIFY(QFile::remove(sim.pathOf(remotePath)));
        else if (!remotePath.isEmpty())
            sim.putFile(remotePath, content);
        sim.clearLog();

        // The option is appended to the list itself, so from here on `download` is no longer the
        // plain command of the first run.
        const CliRun run = runCli(download << "--if-changed", bench.environment());

        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        // With one terminal served the Result line carries no address prefix, so it is compared
        // directly and not through resultOf().
        QCOMPARE(run.out.last(), unchanged ? QStringLiteral("Result: unchanged")
                                           : QStringLiteral("Result: download completed, restart left out"));
        // Files are sent exactly when the result is not "unchanged". This rests on the log having
        // been cleared after the first run.
        QCOMPARE(logLines(sim, QStringLiteral("FTP STOR")).isEmpty(), unchanged);
        QCOMPARE(sim.fileContent(QStringLiteral("/fr0/APP/a.bin")), QByteArray("\x00\x01\r\n\xff", 5));
        // These two logs were not cleared since the start, so the check covers both runs.
        QVERIFY(m_sims[1]->log().isEmpty() && m_sims[2]->log().isEmpty());
    }
};

// Supplies a main() without a GUI. The moc file is included below because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(CliFleetTest)
#include "test_cli_fleet.moc"
