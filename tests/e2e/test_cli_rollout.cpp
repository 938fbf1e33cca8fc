/*
 * Runs staged downloads and backups over four simulated terminals and compares what the program
 * says with what the terminals then hold. Each test calls start(), which launches the simulators
 * and writes the fleet file with their ports, then run(), and reads the CliRun by Result lines,
 * JSON objects or line positions. The config, project and data folders live as long as the test
 * object: start() writes the first two anew, and init() empties the data folder so that backups do
 * not pile up across rows. Copies of the terminals' file trees taken before a run are the measure
 * for "untouched" and "restored".
 */
#include "support/CliProcess.h"
#include "support/EchoCheck.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A staged download over four simulated terminals on 127.0.0.2-5 (a fleet file names each with its
// ports and password file): the waves, the stop after a failure, the failed terminal put back, and
// the words of each terminal's result.
namespace {

const QString kCli = QStringLiteral(TAVORLIN_CLI);
// The number of hosts sets the number of terminals, but the tables below are written for exactly
// four, with one result per terminal and counts that add up to four.
const QStringList kHosts{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
const QByteArray kProjectFile("project body\r\n");
// The length is given because the content starts with a zero byte, at which a plain C string would
// end.
const QByteArray kBinary("\x00\x01\r\n\xff", 5);

struct CliRun {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    QString all() const { return out.join(u'\n') + u'\n' + err.join(u'\n'); }
    // The prefix includes the address, so this finds lines only in runs over several terminals, in
    // either stream. No match gives an empty string.
    QString resultOf(const QString& address) const
    {
        const QString prefix = address + QStringLiteral(": Result: ");
        for (const QString& line : out + err)
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QString();
    }
    // The JSON objects of standard output: per terminal, and the summary.
    QMap<QString, QJsonObject> terminals() const
    {
        // Objects without a "terminal" key, such as the summary, and lines that are not JSON are
        // passed over. The caller compares the number of entries with the number of terminals to
        // notice a missing one.
        QMap<QString, QJsonObject> objects;
        for (const QString& line : out) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.contains(QStringLiteral("terminal")))
                objects.insert(object.value(QStringLiteral("terminal")).toString(), object);
        }
        return objects;
    }
    QJsonObject summary() const
    {
        // The first object with a "summary" key wins. Without one the result is an empty object,
        // and the caller reads its counts with a default of -1 so that a missing count cannot pass
        // for zero.
        for (const QString& line : out) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.contains(QStringLiteral("summary")))
                return object.value(QStringLiteral("summary")).toObject();
        }
        return QJsonObject();
    }
    // Searches standard output alone, since positions can be compared only within one stream. The
    // result is -1 when no line starts that way, and callers have to rule that out before they
    // compare positions.
    qsizetype indexOf(const QString& start) const
    {
        for (qsizetype i = 0; i < out.size(); ++i)
            if (out[i].startsWith(start))
                return i;
        return -1;
    }
};

} // namespace

class CliRolloutTest : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<SimTerminal>> m_sims;
    QString m_noEcho;
    // These folders are shared by all tests of the class. Nothing written into the config folder
    // is removed between rows, so start() has to overwrite each file that a test depends on.
    QTemporaryDir m_config;
    QTemporaryDir m_local;
    QTemporaryDir m_data;

    QString settingsFolder() const { return m_config.filePath(QStringLiteral("Tavorlin")); }
    QString fleetPath() const { return settingsFolder() + QStringLiteral("/plant.fleet"); }
    QString project() const { return m_local.filePath(QStringLiteral("Line1.ipp")); }
    QString address(int i) const { return kHosts[i] + u':' + QString::number(m_sims[i]->ftpPort()); }

    // Four terminals, each with an older project of its own; `faults` by terminal.
    bool start(const QMap<int, QStringList>& faults, const QByteArray& extraConfig = QByteArray())
    {
        // The simulators of an earlier start go first, so that their addresses are free for the
        // new ones.
        m_sims.clear();
        QByteArray fleet;
        for (int i = 0; i < kHosts.size(); ++i) {
            auto sim = std::make_unique<SimTerminal>();
            SimTerminal::Options options;
            options.host = kHosts[i];
            options.password = QStringLiteral("pw-%1").arg(i);
            // A terminal without an entry in `faults` gets an empty list and so only the restart
            // setting. The key -1, which the tables use for "no fault", matches no index for the
            // same reason.
            options.extraArguments = faults.value(i) + QStringList{"--restart-seconds", "0"};
            if (!sim->start(options)) {
                qWarning("%s", qPrintable(sim->errorText()));
                return false;
            }
            // The contents carry the index, such as "old 0" and Key=0 for the first terminal. A
            // restore from another terminal's backup would therefore show in the comparison of the
            // trees.
            sim->putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old " + QByteArray::number(i));
            sim->putFile(QStringLiteral("/fr0/APP/old.bin"), binaryContent("old"));
            sim->putFile(QStringLiteral("/fr0/ETC/OLD.INI"),
                         "[Old]\r\nKey=" + QByteArray::number(i) + "\r\n");
            // The marker %1 stands twice, and the first arg() fills both places, so the section t2
            // points to t2.pw. The address and the ports follow in the order of the markers.
            fleet += QStringLiteral("[t%1]\nAddress=%2\nFtpPort=%3\nTelnetPort=%4\nLogin=default\n"
                                    "PasswordFile=t%1.pw\n")
                         .arg(i)
                         .arg(kHosts[i])
                         .arg(sim->ftpPort())
                         .arg(sim->telnetPort())
                         .toUtf8();
            // A password file is read only when no one else can read it.
            const QString passwordFile = settingsFolder() + QStringLiteral("/t%1.pw").arg(i);
            // The permissions can be set only once the file exists, so the write comes first and
            // the change of mode second.
            if (!writeFile(passwordFile, options.password.toUtf8()) ||
                !QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return false;
            m_sims.push_back(std::move(sim));
        }
        // The extra text lands behind the last key of [Config], so it has to be whole lines of
        // that section, such as BackupMaxMB=1 with its line end.
        return writeFile(settingsFolder() + QStringLiteral("/Tavorlin.ini"),
                         "[Config]\nFtpConnectTimeout=5\nFtpTimeout=5\n" + extraConfig) &&
               writeFile(fleetPath(), fleet) && writeFile(project(), kProjectFile) &&
               writeFile(m_local.filePath(QStringLiteral("Line1/a.bin")), kBinary) &&
               writeFile(m_local.filePath(QStringLiteral("Line1/B.INI")), "[B]\r\nKey=1\r\n");
    }

    QProcessEnvironment environment() const
    {
        // Both XDG folders point into the test's own, so neither the settings nor the backups of
        // the person running the tests are used. TAVORLIN_PASSWORD is removed so that the password
        // files alone decide the login.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }

    CliRun run(const QStringList& arguments) const
    {
        // Needs a start() before it, because the settings and the fleet file that the environment
        // leads to are written there.
        const CliOutput output = runCliProcess(arguments, environment());
        return CliRun{output.exitCode, splitLines(output.out), splitLines(output.err)};
    }

    // The project's files as the terminal holds them after a download of it.
    bool holdsProject(int i) const
    {
        const SimTerminal& sim = *m_sims[i];
        // The list has to match exactly, so a leftover Old.ipp or old.bin counts as a failure just
        // as a missing file does. Only the login directory is looked at, not /fr0/ETC, where the
        // INI goes.
        return sim.filesIn(QStringLiteral("/fr0/APP")) == QStringList{"Line1.ipp", "a.bin"} &&
               sim.fileContent(QStringLiteral("/fr0/APP/Line1.ipp")) == kProjectFile &&
               sim.fileContent(QStringLiteral("/fr0/APP/a.bin")) == kBinary;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        m_noEcho = echoUnavailable();
    }
    void init()
    {
        // The folder is deleted with all its content and made again under the same path, which the
        // environment keeps using. backupBudget() counts every backup in it, so one left by an
        // earlier row would break its total.
        QDir(m_data.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_data.path()));
    }
    void cleanup() { m_sims.clear(); }

    // Each terminal's fate in the rollout, by the Result line, the JSON words, the summary's counts
    // and the terminals' own files: a terminal not started is not touched at all, a restored one
    // holds its files of before byte for byte.
    void rollout_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("failing");         // the terminal with the fault; -1: none
        QTest::addColumn<QStringList>("fault");   // its simulator's fault switches
        QTest::addColumn<QStringList>("results"); // each terminal's, A0 ... standing for its address
        QTest::addColumn<QList<int>>("counts");   // completed, failed, restored, restoreFailed,
                                                  // notStarted, waves, wavesStarted
        QTest::addColumn<int>("exitCode");
        // The addresses hold ports that are known only once the simulators run, so the table uses
        // A0 to A3 and rollout() puts in the real ones.
        const QString stoppedBy0 = QStringLiteral("not started (the rollout stopped: A0 failed)");
        const QString stoppedBy2 = QStringLiteral("not started (the rollout stopped: A2 failed)");
        // One canary leaves three terminals, and waves of two make two more waves of them, so
        // three waves in all, each of them started.
        QTest::newRow("every wave completes")
            << QStringList{"--canary", "1", "--wave", "2"} << -1 << QStringList()
            << QStringList{"completed", "completed", "completed", "completed"}
            << QList<int>{4, 0, 0, 0, 0, 3, 3} << 0;
        // Without --wave the later waves are as large as --jobs: three terminals by two make two
        // waves, with the canary three. Only the first started, and the other three terminals
        // count as not started.
        QTest::newRow("a failing canary: nothing else touched, the canary restored")
            << QStringList{"--canary", "1", "--jobs", "2"} << 0 << QStringList{"--fail-stor", "a.bin"}
            << QStringList{"failed; restored from ", stoppedBy0, stoppedBy0, stoppedBy0}
            << QList<int>{0, 1, 1, 0, 3, 3, 1} << 1;
        // --staged reaches the canary (which refuses the rename check), and the put-back is plain.
        QTest::newRow("staged: a canary that does not rename is put back plainly")
            << QStringList{"--canary", "1", "--staged"} << 0 << QStringList{"--refuse-rnfr"}
            << QStringList{"failed; restored from ", stoppedBy0, stoppedBy0, stoppedBy0}
            << QList<int>{0, 1, 1, 0, 3, 4, 1} << 1;
        // The waves are terminal 0, then 1 and 2, then 3. Terminal 1 shares the wave of the
        // failing one and still completes, while 3 never starts, so two of three waves are counted
        // as started.
        QTest::newRow("a failure in a wave: its wave finishes, the next does not start")
            << QStringList{"--canary", "1", "--wave", "2", "--jobs", "2"} << 2
            << QStringList{"--fail-stor", "a.bin"}
            << QStringList{"completed", "completed", "failed; restored from ", stoppedBy2}
            << QList<int>{2, 1, 1, 0, 1, 3, 2} << 1;
        // The same course as the row before, but the restored count falls from 1 to 0 and the
        // result begins with "failed: " because no restore is tried.
        QTest::newRow("--no-restore-failed leaves the failed terminal as it is")
            << QStringList{"--canary", "1", "--wave", "2", "--no-restore-failed"} << 2
            << QStringList{"--fail-stor", "a.bin"}
            << QStringList{"completed", "completed", "failed: ", stoppedBy2}
            << QList<int>{2, 1, 0, 0, 1, 3, 2} << 1;
        // Two faults are needed: a.bin makes the download fail, and Old.ipp then makes the
        // put-back fail, as that file exists only in the backup. The failed terminal is counted
        // once under failed and once under restoreFailed. Terminal 1 belongs to the canary wave of
        // two and completes.
        QTest::newRow("a restore that fails is told as failed")
            << QStringList{"--canary", "2"} << 0
            << QStringList{"--fail-stor", "a.bin", "--fail-stor", "Old.ipp"}
            << QStringList{"failed: ", "completed", stoppedBy0, stoppedBy0} << QList<int>{1, 1, 0, 1, 2, 3, 1}
            << 1;
        // The connection is refused from the start, so neither restored nor restoreFailed counts
        // anything. With no --jobs the other three terminals make a wave each, four in all.
        QTest::newRow("a canary that fails before its backup has nothing to be restored from")
            << QStringList{"--canary", "1"} << 0 << QStringList{"--refuse-ftp"}
            << QStringList{"failed: ", stoppedBy0, stoppedBy0, stoppedBy0} << QList<int>{0, 1, 0, 0, 3, 4, 1}
            << 1;
        // Here all terminals form a single wave, so waves and wavesStarted are both 1 although two
        // terminals never started. A failed terminal is not put back without a canary, which is
        // why restored stays 0.
        QTest::newRow("--stop-on-failure without a canary: no terminal after the failed one")
            << QStringList{"--stop-on-failure"} << 1 << QStringList{"--fail-stor", "a.bin"}
            << QStringList{"completed", "failed: ", "not started (the rollout stopped: A1 failed)",
                           "not started (the rollout stopped: A1 failed)"}
            << QList<int>{1, 1, 0, 0, 2, 1, 1} << 1;
    }
    void rollout()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QFETCH(QStringList, options);
        QFETCH(int, failing);
        QFETCH(QStringList, fault);
        QFETCH(QStringList, results);
        QFETCH(QList<int>, counts);
        QFETCH(int, exitCode);
        QVERIFY(start({{failing, fault}}));
        // Taken after start() has placed the old files and before the run, so each entry is the
        // state that a restore has to bring back.
        QList<FileMap> before;
        for (const auto& sim : m_sims)
            before << treeOf(sim->root());

        // Without the restart's waits: the waves' order with the restart is wavesFollowEachOther's.
        const CliRun rolled = run(QStringList{"download", "--project", project(), "--fleet", fleetPath(),
                                              "--yes", "--json", "--no-restart"} +
                                  options);

        // The combined output goes into the message, because the exit code alone would not tell
        // which terminal went wrong.
        QVERIFY2(rolled.exitCode == exitCode, qPrintable(rolled.all()));
        const QMap<QString, QJsonObject> objects = rolled.terminals();
        QCOMPARE(objects.size(), kHosts.size());
        for (int i = 0; i < kHosts.size(); ++i) {
            // Works on a copy of the table's text. All four placeholders are tried in each text,
            // as a terminal that was not started names the address of another one.
            QString expected = results[i];
            for (int k = 0; k < kHosts.size(); ++k)
                expected.replace(QStringLiteral("A%1").arg(k), address(k));
            const QString result = objects.value(address(i)).value(QStringLiteral("result")).toString();
            // The Result line says what the JSON says.
            QCOMPARE(rolled.resultOf(address(i)), result);
            // "completed" and "not started" are whole results. The "failed" ones are only
            // beginnings, because a folder or a cause follows that the table cannot know.
            const bool exact = expected == u"completed" || expected.startsWith(u"not started");
            QVERIFY2(exact ? result == expected : result.startsWith(expected), qPrintable(rolled.all()));
            const SimTerminal& sim = *m_sims[i];
            // The empty log proves that there was not even a connection, and the equal tree that
            // no file changed.
            if (expected.startsWith(u"not started")) {
                QVERIFY2(sim.log().isEmpty(), qPrintable(sim.log().join(u'\n')));
                QCOMPARE(treeOf(sim.root()), before[i]);
            } else if (expected == u"completed") {
                QVERIFY(holdsProject(i));
            } else if (expected.startsWith(u"failed; restored from ")) {
                // The check above has shown that the result begins with the expected text, so what
                // lies behind it is the path of the backup folder that was used.
                const QString folder = result.mid(expected.size());
                QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/manifest.json")), qPrintable(folder));
                QCOMPARE(treeOf(sim.root()), before[i]);
                // A successful restore must not hide why the download failed, so the cause has to
                // be there as a field of its own.
                QVERIFY(!objects.value(address(i)).value(QStringLiteral("cause")).toString().isEmpty());
            } else if (fault.contains(u"--refuse-ftp")) {
                // Never connected: nothing changed, and nothing is said to be restored.
                QVERIFY2(result.endsWith(u"; not restored: no backup was taken before its download"),
                         qPrintable(result));
                QCOMPARE(treeOf(sim.root()), before[i]);
            } else {
                // Failed and not put back: the download's cleaning shows, as does its cause.
                QVERIFY(treeOf(sim.root()) != before[i]);
                // Either the file that was refused is named or the result speaks of what was sent.
                // The restore is mentioned only in the row where it was tried and failed.
                QVERIFY2(result.contains(u"a.bin") || result.contains(u"sent"), qPrintable(result));
                QCOMPARE(result.contains(u"the restore from "), fault.contains(u"Old.ipp"));
            }
        }
        const QJsonObject summary = rolled.summary();
        const QStringList keys{"completed",  "failed", "restored",    "restoreFailed",
                               "notStarted", "waves",  "wavesStarted"};
        // The keys stand in the order of the table's counts column, and the two are matched by
        // position, so a new count has to go in at the same place in both.
        for (qsizetype k = 0; k < keys.size(); ++k)
            QVERIFY2(summary.value(keys[k]).toInt(-1) == counts[k],
                     qPrintable(keys[k] + u' ' + QString::fromUtf8(QJsonDocument(summary).toJson())));
        QCOMPARE(summary.value(QStringLiteral("terminals")).toInt(), kHosts.size());
    }

    // A terminal whose files all went but whose restart failed holds the project unused: it counts
    // as failed, stops the rollout, and its result names the restart's cause, as its JSON does.
    void restartFailureStopsTheRollout()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        // Terminal 1 takes the files but refuses the restart. No canary is set, so --no-backup is
        // allowed here without --no-restore-failed.
        QVERIFY(start({{1, {"--telnet-refuse"}}}));

        const CliRun rolled = run(QStringList{"download", "--project", project(), "--fleet", fleetPath(),
                                              "--yes", "--json", "--no-backup", "--stop-on-failure"});

        QVERIFY2(rolled.exitCode == 1, qPrintable(rolled.all()));
        const QMap<QString, QJsonObject> objects = rolled.terminals();
        // The text is put together with the simulator's real port, so the check also shows that
        // the port of the fleet file was used for the restart.
        const QString cause = QStringLiteral("Telnet connection refused on port %1; see --telnet-port")
                                  .arg(m_sims[1]->telnetPort());
        QCOMPARE(objects.value(address(0)).value(QStringLiteral("result")).toString(),
                 QStringLiteral("completed"));
        QCOMPARE(objects.value(address(0)).value(QStringLiteral("restart")).toString(),
                 QStringLiteral("completed"));
        const QJsonObject failed = objects.value(address(1));
        QCOMPARE(failed.value(QStringLiteral("result")).toString(),
                 QStringLiteral("failed: download completed; restart failed: ") + cause);
        // The detail is the result without its leading "failed: ", and restartError is the cause
        // alone, so a reader of the JSON need not cut the text apart.
        QCOMPARE(failed.value(QStringLiteral("detail")).toString(),
                 QStringLiteral("download completed; restart failed: ") + cause);
        QCOMPARE(failed.value(QStringLiteral("exitStatus")).toInt(), 1);
        QCOMPARE(failed.value(QStringLiteral("restart")).toString(), QStringLiteral("failed"));
        QCOMPARE(failed.value(QStringLiteral("restartError")).toString(), cause);
        // The new files stay on the terminal: the failure lies in the restart and not in the
        // transfer.
        QVERIFY(holdsProject(1));
        for (int i : {2, 3})
            QCOMPARE(objects.value(address(i)).value(QStringLiteral("result")).toString(),
                     QStringLiteral("not started (the rollout stopped: %1 failed)").arg(address(1)));
    }

    // A wave starts only once the one before has ended: the canary's restart and its result come
    // before the second wave's first line.
    void wavesFollowEachOther()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QVERIFY(start({}));
        // Without --json the Result lines and the wave headings are on standard output together,
        // which the comparison of their positions needs.
        const CliRun rolled = run({"download", "--project", project(), "--fleet", fleetPath(), "--yes",
                                   "--canary", "1", "--wave", "3", "--jobs", "3"});

        QVERIFY2(rolled.exitCode == 0, qPrintable(rolled.all()));
        // Both positions have to exist before they are compared: a missing canary line would give
        // -1 and so seem to come before the wave.
        const qsizetype canaryDone = rolled.indexOf(address(0) + QStringLiteral(": Result: completed"));
        const qsizetype second = rolled.indexOf(QStringLiteral("Wave 2 of 2: "));
        QVERIFY2(canaryDone >= 0 && second > canaryDone, qPrintable(rolled.all()));
        // A terminal without any line gives -1, which is below `second`, so a missing terminal
        // fails here as well as one that started too early.
        for (int i = 1; i < kHosts.size(); ++i) {
            const qsizetype first = rolled.indexOf(address(i) + QStringLiteral(": "));
            QVERIFY2(first > second, qPrintable(rolled.all()));
        }
        // Shows that the canary's restart was really asked for over Telnet, so the order above was
        // checked with a restart in it.
        QVERIFY(!logLines(*m_sims[0], QStringLiteral("TELNET")).isEmpty());
        QVERIFY2(rolled.out.last().startsWith(QStringLiteral("Rollout: 4 completed")),
                 qPrintable(rolled.all()));
    }

    // After a new backup the oldest of the PC's backups go until all fit in BackupMaxMB, and the
    // report says so; a value that is no budget is said to be one and the default holds, the
    // settings left as they are. backups closes with the total.
    void backupBudget_data()
    {
        QTest::addColumn<QByteArray>("budget");
        QTest::addColumn<QString>("line"); // the report's line about the budget; empty: none
        QTest::addColumn<bool>("oldestRemoved");
        // The two old backups make 1,228,800 bytes, which is over 1 MB. With one of them gone,
        // 614,400 bytes and the four small new backups remain, and these fit, so exactly one is
        // removed.
        QTest::newRow("within 1 MB: the oldest goes")
            << QByteArray("BackupMaxMB=1\n")
            << "Removed 1 old backup (614400 bytes) to stay within BackupMaxMB=1" << true;
        QTest::newRow("the default holds both") << QByteArray() << QString() << false;
        QTest::newRow("no number")
            << QByteArray("BackupMaxMB=1GB\n")
            << "BackupMaxMB=1GB in [Config] is no number of MB from 1 to 16777216: the "
               "backups are kept within 2048 MB"
            << false;
        QTest::newRow("zero") << QByteArray("BackupMaxMB=0\n")
                              << "BackupMaxMB=0 in [Config] is no number of MB from 1 to 16777216: the "
                                 "backups are kept within 2048 MB"
                              << false;
    }
    void backupBudget()
    {
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
        QFETCH(QByteArray, budget);
        QFETCH(QString, line);
        QFETCH(bool, oldestRemoved);
        QVERIFY(start({}, budget));
        const QString settings = settingsFolder() + QStringLiteral("/Tavorlin.ini");
        // Kept to show after the run that a wrong value is neither corrected nor removed in the
        // file.
        const QByteArray settingsBefore = readFile(settings);
        // Two old backups of another terminal, 600 KiB each: together with the new ones over 1 MB.
        const QString root = m_data.filePath(QStringLiteral("Tavorlin/backups/10.9.9.9/"));
        const QByteArray big(600 * 1024, 'b');
        for (const QString& name : {QStringLiteral("20200101-000000"), QStringLiteral("20200102-000000")}) {
            // Turns the folder's name into the manifest's time, so that both tell the same age:
            // 20200101-000000 becomes 2020-01-01T00:00:00Z.
            const QByteArray time = name.left(4).toUtf8() + '-' + name.mid(4, 2).toUtf8() + '-' +
                                    name.mid(6, 2).toUtf8() + "T00:00:00Z";
            QVERIFY(writeFile(root + name + QStringLiteral("/APP/big.bin"), big));
            QVERIFY(
                writeFile(root + name + QStringLiteral("/manifest.json"),
                          "{\"terminal\":\"10.9.9.9\",\"time\":\"" + time +
                              "\",\"files\":[{\"name\":\"APP/big.bin\",\"size\":614400,\"sha256\":\"\"}]}"));
        }

        const CliRun backup = run({"backup", "--fleet", fleetPath()});

        QVERIFY2(backup.exitCode == 0, qPrintable(backup.all()));
        // Both streams are searched. A row with an empty line expects no mention of the budget at
        // all, the others exactly one. The size is tested before first() is called, as that must
        // not happen on an empty list. Only the end is compared, since something may stand before
        // the message.
        const QStringList said = (backup.out + backup.err).filter(QStringLiteral("BackupMaxMB"));
        QVERIFY2(line.isEmpty() ? said.isEmpty() : said.size() == 1 && said.first().endsWith(line),
                 qPrintable(backup.all()));
        // Of the two, only the older one may go, and its whole folder with it. The younger one
        // keeps its manifest in every row.
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("20200101-000000")), !oldestRemoved);
        QVERIFY(QFileInfo::exists(root + QStringLiteral("20200102-000000/manifest.json")));
        QCOMPARE(readFile(settings), settingsBefore);

        const CliRun listed = run({"backups"});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.all()));
        // Four new backups and one old make 5, or 6 when both old ones stay. The listing has one
        // line for each backup and the total at the end, so 6 or 7 lines.
        const int count = oldestRemoved ? 5 : 6; // the terminals' four and the old ones left
        QVERIFY2(listed.out.last().startsWith(QStringLiteral("Total: %1 backups, ").arg(count)),
                 qPrintable(listed.all()));
        QVERIFY2(listed.out.size() == count + 1, qPrintable(listed.all()));
    }

    // The values of the rollout's options are checked before any terminal is touched.
    void refusedOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        // Each row expects a piece of the error that names the option at fault, so a refusal for
        // another reason does not pass.
        QTest::newRow("canary 0") << QStringList{"--canary", "0"} << "--canary takes a number from 1";
        QTest::newRow("canary not a number")
            << QStringList{"--canary", "x"} << "--canary takes a number from 1";
        QTest::newRow("wave 0") << QStringList{"--canary", "1", "--wave", "0"}
                                << "--wave takes a number from 1";
        // The value is a valid number and is refused only against the size of the fleet, so the
        // fleet file has to be read before this can be decided.
        QTest::newRow("canary beyond the fleet")
            << QStringList{"--canary", "5"} << "--canary 5 is more than the 4 terminals to serve";
        QTest::newRow("wave without canary")
            << QStringList{"--wave", "2"} << "--wave and --no-restore-failed go";
        // A canary means that a failed terminal is put back, which needs a backup. Taking backups
        // away is accepted only together with giving up the restore.
        QTest::newRow("nothing to restore from")
            << QStringList{"--canary", "1", "--no-backup"} << "--no-backup needs --no-restore-failed";
    }
    void refusedOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        QVERIFY(start({}));
        const CliRun refused =
            run(QStringList{"download", "--project", project(), "--fleet", fleetPath(), "--yes"} + options);
        // Exit code 2 stands for a refused command line, in contrast to the 1 of a rollout in
        // which a terminal failed.
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.all().contains(error), qPrintable(refused.all()));
        for (const auto& sim : m_sims)
            QVERIFY2(sim->log().isEmpty(), qPrintable(sim->log().join(u'\n')));
    }
};

// Each of the two test programs has a main() of its own from this macro, so they are built as
// separate executables.
QTEST_GUILESS_MAIN(CliRolloutTest)
#include "test_cli_rollout.moc"
