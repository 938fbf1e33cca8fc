// The safety net through tavorlin-cli against the simulated terminal: verified downloads, the
// backup and restore, the preview, the comparison, and the JSON result of each command.
#include "storage/ProjectLock.h"
#include "support/EchoCheck.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// TAVORLIN_CLI has to be a string literal, because QStringLiteral is built at compile time; the
// build passes the program's path in that way.
const QString kCli = QStringLiteral(TAVORLIN_CLI);
const QString kHost = QStringLiteral("127.0.0.1");

// What one call of Rig::cli() left behind. exitCode stays -1 when the program did not start, ran
// out of time or crashed, so a test that expects 0, 1 or 2 fails on each of these without a check
// of its own.
struct Run {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    QString all() const { return out.join(u'\n') + u'\n' + err.join(u'\n'); }
    // The one JSON object that --json writes per terminal.
    QJsonObject json() const
    {
        // Two lines on standard output, or none, give an empty object, and so does a line that is
        // not JSON. A report line that strays onto standard output therefore shows up as missing
        // values in the caller's checks.
        return out.size() == 1 ? QJsonDocument::fromJson(out.first().toUtf8()).object() : QJsonObject();
    }
};

// Splits captured output so that the size of the list is the number of lines written. "a\nb\n"
// splits into "a", "b" and an empty string, which is dropped; empty output gives an empty list.
// One trailing empty string is dropped at most, so a blank last line still counts.
QStringList linesOf(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A settings folder and a backup folder of its own, a project Line1.ipp, and a terminal.
struct Rig {
    // The members are temporary folders and a simulated terminal, so each test that makes its own
    // Rig starts from the same state and leaves nothing for the next one. Call start() first: it
    // writes the settings and the project that cli() relies on.
    SimTerminal sim;
    QTemporaryDir config;
    QTemporaryDir data;
    QTemporaryDir local;
    QTemporaryDir temp; // the program's TMPDIR: what it leaves there is its own

    // Starts the simulator, fills the terminal, then writes the program's settings and the
    // project. Returns false as soon as the simulator or a tree of files fails, so callers wrap it
    // in QVERIFY. simArguments carry the faults a test wants, such as "--short-stor a.bin".
    bool start(const QStringList& simArguments)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments + QStringList{"--restart-seconds", "0"};
        if (!sim.start(options))
            return false;
        // The terminal begins with a project unlike the one on the PC. OLD.INI and KEEP.TXT lie in
        // the shared settings folder: a download must leave both alone, though a backup includes
        // OLD.INI. The expected lists and counts in the tests below depend on these four files.
        sim.putFile("/fr0/APP/OLD.IPP", binaryContent("old"));
        sim.putFile("/fr0/APP/old.bmp", binaryContent("old picture"));
        sim.putFile("/fr0/ETC/OLD.INI", "[old]\r\n");
        sim.putFile("/fr0/ETC/KEEP.TXT", "not an INI file");
        // The ports are known once the simulator runs, so this text cannot be put together before
        // sim.start(). [Config] comes last on purpose of use: keepLimitSparesARestore() appends a
        // key to the file, and it lands in that section. The PW0 value is the text that
        // jsonResults() looks for in the output.
        const QByteArray ini =
            "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=default\nPW0=secret\n[Config]\nFtpPort=" +
            QByteArray::number(sim.ftpPort()) + "\nTelnetPort=" + QByteArray::number(sim.telnetPort()) +
            "\nFtpTimeout=5\n";
        // The PC side holds three files, the project file and two in the folder Line1, which is
        // where the "3 files" and the counts of 3 sent come from. B.INI is 12 bytes long, a number
        // that pcBackupAndRestore() adds up.
        return writeTree(config.path(), {{"Tavorlin/Tavorlin.ini", ini}}) &&
               writeTree(local.path(), {{"Line1.ipp", binaryContent("project")},
                                        {"Line1/a.bin", binaryContent("a")},
                                        {"Line1/B.INI", "[B]\r\nKey=1\r\n"}});
    }
    QString project() const { return local.filePath("Line1.ipp"); }
    // Follows from XDG_DATA_HOME, which cli() points at the data folder, and from the terminal's
    // address. Tests build expected paths from it, so it must match the program's own layout.
    QString backups() const { return data.filePath("Tavorlin/backups/127.0.0.1"); }

    // A command that runs the program with its arguments appended (e.g. in a namespace of its own).
    QStringList wrapper;

    // Runs the program to its end and returns what it wrote. It blocks the test meanwhile, so the
    // simulator has to serve the program without help from this thread's event loop.
    Run cli(QStringList arguments)
    {
        // PROJECT is replaced inside each argument, and the match is case-sensitive, so the option
        // "--project" is left as it is. The placeholder lets constant lists and data rows name a
        // project whose temporary path does not exist yet.
        arguments.replaceInStrings("PROJECT", project());
        QString program = kCli;
        if (!wrapper.isEmpty()) {
            // The first word of the wrapper becomes the program and the rest go before the real
            // command: {"prlimit", "--fsize=64"} with "upload" runs prlimit --fsize=64, then the
            // path in kCli, then upload.
            arguments = wrapper.mid(1) + QStringList{kCli} + arguments;
            program = wrapper.first();
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These three override the inherited environment, so the program finds the rig's settings,
        // backups and temporary folder instead of those of the user who runs the tests. The rest,
        // such as PATH, is kept, and the wrappers need it.
        environment.insert("XDG_CONFIG_HOME", config.path());
        environment.insert("XDG_DATA_HOME", data.path());
        environment.insert("TMPDIR", temp.path());
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // Gives the program end of file on standard input, so a question it might ask cannot wait
        // for an answer that never comes.
        process.closeWriteChannel();
        Run run;
        // Two minutes is the limit for one command. A program that could not be started ends up
        // here as well. The early return keeps exitCode at -1 and both lists empty, which is how
        // tamperedBackup() tells that a command hung.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // After a crash the value of exitCode() means nothing, so it is read for a normal exit
        // alone.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = linesOf(process.readAllStandardOutput());
        run.err = linesOf(process.readAllStandardError());
        return run;
    }
};

// The plain download that many tests extend with further options. --yes answers the confirmation
// in advance, since cli() closes standard input.
const QStringList kDownload{"download", "--project", "PROJECT", "--terminal", "127.0.0.1", "--yes"};

} // namespace

// Each test makes a Rig, runs the program one or more times through Rig::cli(), and then compares
// four things: the exit code, the output, the file trees on both sides and the simulator's log of
// FTP and Telnet commands. The one state shared between tests is m_noEcho. QVERIFY and QCOMPARE
// return from the test function at the first failure, so later checks may rely on earlier ones.
class CliSafetyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_noEcho = echoUnavailable(); }
    void init()
    {
        // init() runs before each test function and each data row, so one reason found in
        // initTestCase() skips them all, with that reason in the test report.
        if (!m_noEcho.isEmpty())
            QSKIP(qPrintable(m_noEcho));
    }

    // An upload keeps the project on the PC as it was; backups --pc lists it and restore --pc puts
    // it back, whole, and keeps what it replaced too.
    void pcBackupAndRestore()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        const FileMap original = treeOf(rig.local.path());

        const Run upload =
            rig.cli({"upload", "--project", "PROJECT", "--terminal", kHost, "--yes", "--json"});

        QCOMPARE(upload.exitCode, 0);
        const QString folder = upload.json().value("backupFolder").toString();
        // The backup goes into a folder named after the project file, then one named after date
        // and time, in the form 20260101-000000. On a mismatch the whole output is printed, as an
        // exit code alone would not tell what went wrong.
        QVERIFY2(
            QRegularExpression("/Tavorlin/backups/pc/Line1\\.ipp/\\d{8}-\\d{6}$").match(folder).hasMatch(),
            qPrintable(upload.all()));
        // contains() on a list compares whole lines, so the path and the count both have to match
        // exactly.
        QVERIFY2(upload.err.contains("Project backup saved in " + folder + " (3 files)"),
                 qPrintable(upload.all()));
        // The backup was taken before the first file was fetched.
        QCOMPARE(treeOf(folder + "/Line1").value("a.bin"), binaryContent("a"));
        QCOMPARE(treeOf(folder).value("Line1.ipp"), binaryContent("project"));
        // Makes sure the upload really changed the PC's project. Without this, the later
        // comparison with the original would pass even if the restore did nothing.
        QVERIFY(treeOf(rig.local.path()) != original);
        const Run listed = rig.cli({"backups", "--pc"});
        QCOMPARE(listed.out.size(), 2);
        QVERIFY2(listed.out.last().startsWith("Total: 1 backup, "), qPrintable(listed.all()));
        // The fields of a line are two spaces apart. The byte count is the sum of the three files
        // of the rig, where 12 is the length of B.INI; change that file in Rig::start() and this
        // number has to follow.
        QVERIFY2(listed.out.first().startsWith(folder + "  ") &&
                     listed.out.first().endsWith(
                         "  3 files  " +
                         QString::number(binaryContent("project").size() + binaryContent("a").size() + 12) +
                         " bytes  upload"),
                 qPrintable(listed.all()));

        // No --backup is given, so the program picks the backup itself. The checks below show that
        // it takes the one the upload made.
        const Run restore = rig.cli({"restore", "--pc", "--project", "PROJECT", "--yes", "--json"});

        QCOMPARE(restore.exitCode, 0);
        QCOMPARE(restore.json().value("result").toString(), "restore completed from " + folder);
        // Equal trees mean more than files put back: what the upload had added, such as old.bmp,
        // must be gone too.
        QCOMPARE(treeOf(rig.local.path()), original);
        QVERIFY2(restore.err.contains("Removed (not in the backup): Line1/old.bmp"),
                 qPrintable(restore.all()));
        // What the restore replaced is a backup of its own, and says so.
        // Two backups and the closing total.
        const Run both = rig.cli({"backups", "--pc", "--project", "PROJECT"});
        QCOMPARE(both.out.size(), 3);
        // The newer backup is listed first. The last word of a line names the command that took
        // the backup, and that is what sets a restore's own backup apart from an upload's.
        QVERIFY2(both.out.first().endsWith("  restore") && both.out.at(1).endsWith("  upload"),
                 qPrintable(both.all()));

        // A second restore takes the upload's backup again, not the one the first restore took:
        // it does not undo the first.
        const Run again = rig.cli({"restore", "--pc", "--project", "PROJECT", "--yes", "--json"});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.json().value("result").toString(), "restore completed from " + folder);
        QCOMPARE(treeOf(rig.local.path()), original);

        // The totals are those of what is listed; the whole PC's stand beside them.
        const Run none = rig.cli({"backups", "--terminal", "127.0.0.9"});
        // No backup exists for this address, so the total line stands alone. The 3 in brackets are
        // the upload's backup and one from each of the two restores.
        QCOMPARE(none.out.size(), 1);
        QVERIFY2(
            QRegularExpression("^Total: 0 backups, 0 bytes \\(all backups on this PC: 3 backups, \\d+ bytes; "
                               "BackupMaxMB=\\d+\\)$")
                .match(none.out.first())
                .hasMatch(),
            qPrintable(none.all()));
    }

    // A backup of the PC's that cannot be taken refuses the upload before anything is fetched; a
    // damaged one is never put back.
    void pcBackupRefusals_data()
    {
        // The word in this column selects what pcBackupRefusals() sets up; it is not shown to the
        // program.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line"); // a pattern for the report line that names the cause
        // The limit of 64 bytes is smaller than the project file, so writing its copy fails with
        // the system's "File too large". Linux also sends SIGXFSZ in that case, which ends a
        // process by default; the expected exit code of 1 requires the program to survive it.
        QTest::newRow("upload under a file size limit")
            << "size limit"
            << "^Backup failed: File too large \\(.*/Line1\\.ipp\\)$";
        // A plain file sits where the program needs a folder, so no path below it can be made and
        // the system answers "Not a directory".
        QTest::newRow("upload with the backup folder blocked")
            << "blocked"
            << "^Backup failed: Not a directory \\(.*/Tavorlin\\)$";
        QTest::newRow("restore of a damaged backup") << "damaged"
                                                     << "^Backup damaged: Line1/a\\.bin$";
        // The backup's own files are intact here. The extra one must still stop the restore,
        // because the manifest has to account for each file in the folder.
        QTest::newRow("restore of a backup with a file too many")
            << "extra"
            << "^Backup damaged: Line1/x\\.bin is not in its manifest$";
    }
    void pcBackupRefusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        Rig rig;
        QVERIFY(rig.start({}));
        const bool restoring = fault == "damaged" || fault == "extra";
        QString folder;
        if (restoring) {
            // The restore rows need a genuine backup to spoil, so an upload takes one first. Its
            // folder is read from the JSON result, as the name contains the time.
            folder = rig.cli({"upload", "--project", "PROJECT", "--terminal", kHost, "--yes", "--json"})
                         .json()
                         .value("backupFolder")
                         .toString();
            QVERIFY(!folder.isEmpty());
            // "damaged" overwrites a file that the manifest lists, while "extra" adds one that it
            // does not.
            QVERIFY(writeTree(folder, {{fault == "damaged" ? "Line1/a.bin" : "Line1/x.bin", "changed"}}));
        }
        if (fault == "size limit")
            rig.wrapper = {"prlimit", "--fsize=64"};
        if (fault == "blocked")
            QVERIFY(writeTree(rig.data.path(), {{"Tavorlin", "a file where the folder goes"}}));
        // Both lines have to come after the setup above: the upload for the restore rows changes
        // the project and fetches files, which would otherwise count against the command under
        // test.
        const FileMap before = treeOf(rig.local.path());
        rig.sim.clearLog();

        const Run run = restoring ? rig.cli({"restore", "--pc", "--project", "PROJECT", "--yes"})
                                  : rig.cli({"upload", "--project", "PROJECT", "--terminal", kHost, "--yes"});

        QCOMPARE(run.exitCode, 1);
        // Without --json the report goes to standard output, so the cause is looked for there.
        // Exactly one line may match: the cause is named, and named once.
        QVERIFY2(run.out.filter(QRegularExpression(line)).size() == 1, qPrintable(run.all()));
        QCOMPARE(treeOf(rig.local.path()), before);
        // No RETR in the log proves that the refusal came before the first fetch, not after it.
        QVERIFY(rig.sim.log().filter("RETR").isEmpty());
    }

    // Every command's JSON object: report lines on standard error, one object on standard output.
    void jsonResults_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        // Beginnings of lines expected on standard error, in the order in which they must appear.
        QTest::addColumn<QStringList>("reportLines");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QList<int>>("files"); // sent, received, deleted, failed, verified
        QTest::addColumn<bool>("backupFolder");

        // The simulator keeps half of the file, rounded down, when it cuts a STOR short: of 101
        // bytes it would hold 50. Both numbers come from the content, so the row stays right if
        // the test data changes.
        const QString mismatch = QStringLiteral("Size mismatch: a.bin (sent %1 bytes, the terminal holds %2)")
                                     .arg(binaryContent("a").size())
                                     .arg(binaryContent("a").size() / 2);
        QTest::newRow("download, all verified")
            << QStringList{} << kDownload << 0
            << QStringList{"Backup saved in", "Verified 3 file(s)", "Download Completed"}
            << "download completed" << QList<int>{3, 0, 2, 0, 3} << true;
        // One bad file does not end the download: the other two are sent and verified, and the old
        // project is already deleted. The exit code still has to be 1.
        QTest::newRow("download, a STOR kept short")
            << QStringList{"--short-stor", "a.bin"} << kDownload << 1
            << QStringList{mismatch, "1 file(s) could not be sent", "Download completed with errors"}
            << "download completed with errors: 1 file(s) could not be sent" << QList<int>{2, 0, 2, 1, 2}
            << true;
        QTest::newRow("download, a file missing after its STOR")
            << QStringList{"--lose-stor", "B.INI"} << kDownload + QStringList{"--no-backup"} << 1
            << QStringList{"Missing on the terminal: B.INI", "Download completed with errors"}
            << "download completed with errors: 1 file(s) could not be sent" << QList<int>{2, 0, 2, 1, 2}
            << false;
        // The backup comes before the first delete, so when one file cannot be read all counts
        // stay 0 and no backup folder is reported.
        QTest::newRow("download, backup refused")
            << QStringList{"--fail-retr", "old.bmp"} << kDownload << 1
            << QStringList{"550 Cannot read old.bmp.", "The terminal's project could not be backed up; "
                                                       "nothing on the terminal was changed."}
            << "failed: the terminal's files could not be backed up; nothing on the terminal was changed: "
               "550 "
               "Cannot read old.bmp. (--no-backup downloads without a backup)"
            << QList<int>{0, 0, 0, 0, 0} << false;
        QTest::newRow("download --dry-run")
            << QStringList{} << kDownload + QStringList{"--dry-run"} << 0
            << QStringList{"delete OLD.IPP", "send B.INI to /fr0/ETC"} << "dry run, nothing was changed"
            << QList<int>{0, 0, 0, 0, 0} << false;
        QTest::newRow("upload") << QStringList{} << QStringList{"upload",     "--project", "PROJECT",
                                                                "--terminal", "127.0.0.1", "--yes"}
                                << 0 << QStringList{"Project backup saved in", "OLD.IPP", "Upload Completed"}
                                << "upload completed" << QList<int>{0, 3, 0, 0, 3} << true;
        // The PC's backup is complete before the fetch starts, so the result names its folder even
        // though the upload failed.
        QTest::newRow("upload, a file cut short")
            << QStringList{"--short-retr", "old.bmp"}
            << QStringList{"upload", "--project", "PROJECT", "--terminal", "127.0.0.1", "--yes"} << 1
            << QStringList{"1 file(s) could not be received"} << "failed: 1 file(s) could not be received"
            << QList<int>{0, 2, 0, 1, 2} << true;
        QTest::newRow("check") << QStringList{} << QStringList{"check", "127.0.0.1"} << 0
                               << QStringList{"Connected to 127.0.0.1"} << "connected"
                               << QList<int>{0, 0, 0, 0, 0} << false;
        // The counts stay 0 although files were fetched: they describe the transfer of a project,
        // and a backup reports itself through backupFolder.
        QTest::newRow("backup") << QStringList{} << QStringList{"backup", "--terminal", "127.0.0.1"} << 0
                                << QStringList{"Backup saved in"} << "backup saved in"
                                << QList<int>{0, 0, 0, 0, 0} << true;
        // diff has three exit codes: 0 for the same, 1 for different and 2, in the next row, when
        // no comparison could be made. A script can so tell a difference from a failure.
        QTest::newRow("diff, different")
            << QStringList{} << QStringList{"diff", "--project", "PROJECT", "--terminal", "127.0.0.1"} << 1
            << QStringList{"only on the PC: Line1.ipp"} << "different" << QList<int>{0, 0, 0, 0, 0} << false;
        QTest::newRow("diff, the terminal's files not fetched")
            << QStringList{"--fail-retr", "old.bmp"}
            << QStringList{"diff", "--project", "PROJECT", "--terminal", "127.0.0.1"} << 2
            << QStringList{"550 Cannot read old.bmp."} << "failed: the terminal's files could not be fetched"
            << QList<int>{0, 0, 0, 0, 0} << false;
        QTest::newRow("restore without a backup")
            << QStringList{} << QStringList{"restore", "--terminal", "127.0.0.1", "--yes"} << 1
            << QStringList{"no backup of 127.0.0.1"} << "failed: no backup of 127.0.0.1"
            << QList<int>{0, 0, 0, 0, 0} << false;
    }
    void jsonResults()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QStringList, reportLines);
        QFETCH(QString, result);
        QFETCH(QList<int>, files);
        QFETCH(bool, backupFolder);
        Rig rig;
        QVERIFY(rig.start(simArguments));

        const Run run = rig.cli(command + QStringList{"--json"});

        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out.size(), 1);
        const QJsonObject json = run.json();
        QVERIFY2(!json.isEmpty(), qPrintable(run.all()));
        QCOMPARE(json.value("terminal").toString(), kHost);
        QCOMPARE(json.value("command").toString(), command.first());
        // Compared by its beginning, because some results end in a path that contains the time of
        // the backup.
        QVERIFY2(json.value("result").toString().startsWith(result),
                 qPrintable(json.value("result").toString()));
        QCOMPARE(json.value("exitStatus").toInt(), exitCode);
        const QJsonObject counts = json.value("files").toObject();
        // The default of -1 makes a missing count fail; with toInt() alone it would read as 0 and
        // pass in the rows that expect 0.
        const QList<int> actual{counts.value("sent").toInt(-1), counts.value("received").toInt(-1),
                                counts.value("deleted").toInt(-1), counts.value("failed").toInt(-1),
                                counts.value("verified").toInt(-1)};
        QCOMPARE(actual, files);
        // The key must hold a string exactly when a backup was taken. Where it does, the manifest
        // shows that the folder is a finished backup and not just a name.
        QCOMPARE(json.value("backupFolder").isString(), backupFolder);
        if (backupFolder)
            QVERIFY(QFileInfo(json.value("backupFolder").toString() + "/manifest.json").isFile());
        QVERIFY(json.value("seconds").toDouble(-1) >= 0);
        // Each report line went to standard error; the failures are the object's error lines too.
        qsizetype at = 0;
        // Each search begins at the line found last, so the lines must appear in the given order,
        // with others allowed in between. It begins at that line and not after it, so two entries
        // could match the same one.
        for (const QString& line : reportLines) {
            const auto found = std::find_if(run.err.begin() + at, run.err.end(),
                                            [&](const QString& l) { return l.startsWith(line); });
            QVERIFY2(found != run.err.end(), qPrintable(line + " in\n" + run.all()));
            at = found - run.err.begin();
        }
        // The object lists errors if and only if the exit code is not 0. That holds for "diff,
        // different" as well, whose exit code of 1 is no failure.
        const QStringList errors = json.value("errors").toVariant().toStringList();
        QCOMPARE(errors.isEmpty(), exitCode == 0);
        for (const QString& line : errors)
            QVERIFY2(run.err.contains(line), qPrintable(line));
        // The password from the settings must not reach either stream, whatever the command or the
        // fault.
        QVERIFY(!run.all().contains("secret"));
    }

    // The preview lists and changes nothing: no DELE, STOR, RETR, nor any Telnet.
    void dryRunChangesNothing()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        const FileMap before = treeOf(rig.sim.root());

        const Run run = rig.cli(kDownload + QStringList{"--dry-run"});

        QCOMPARE(run.exitCode, 0);
        const QStringList actions = run.out.filter(QRegularExpression("^(delete|send|backup to) "));
        // The first action is the backup, whose path contains the time; it is left out here and
        // checked by its beginning below. Deletes come before sends, as in a real download.
        QCOMPARE(actions.mid(1), (QStringList{"delete OLD.IPP", "delete old.bmp", "send Line1.ipp",
                                              "send a.bin", "send B.INI to /fr0/ETC"}));
        QVERIFY2(actions.value(0).startsWith("backup to " + rig.backups() + "/"), qPrintable(run.all()));
        // With --json the plan is in the object too, for a script to read.
        const Run json = rig.cli(kDownload + QStringList{"--dry-run", "--json"});
        QCOMPARE(json.exitCode, 0);
        const QJsonObject plan = json.json().value("plan").toObject();
        QCOMPARE(plan.value("delete").toVariant().toStringList(), (QStringList{"OLD.IPP", "old.bmp"}));
        QCOMPARE(plan.value("send").toVariant().toStringList(), (QStringList{"Line1.ipp", "a.bin"}));
        // B.INI goes to the settings folder /fr0/ETC and not to the project's folder, so the plan
        // keeps it in a list of its own. OLD.INI must not appear under settingsDelete.
        QCOMPARE(plan.value("settings").toVariant().toStringList(), QStringList{"B.INI"});
        QCOMPARE(plan.value("settingsDelete").toVariant().toStringList(), QStringList{});
        // The log covers both previews, the plain one and the one with --json.
        QCOMPARE(rig.sim.log().filter(QRegularExpression("^(FTP (DELE|STOR|RETR)|TELNET)")), QStringList{});
        QCOMPARE(treeOf(rig.sim.root()), before);
        // Not even the folder for the backup named in the plan may be made.
        QVERIFY(!QFileInfo::exists(rig.backups()));
    }

    // A file that could not be sent: exit 1, and still nothing changed.
    void dryRunWithAnUnreadableFile()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        const FileMap before = treeOf(rig.sim.root());
        QVERIFY(QFile::setPermissions(rig.local.filePath("Line1/a.bin"), QFileDevice::Permissions()));
        // Clearing the permission bits does not stop a privileged user, so the test tries to open
        // the file instead of asking who runs it.
        if (QFile(rig.local.filePath("Line1/a.bin")).open(QIODevice::ReadOnly))
            QSKIP("root reads every file: the unreadable case needs an unprivileged user");
        const Run refused = rig.cli(kDownload + QStringList{"--dry-run"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.out.contains("Cannot read " + rig.local.filePath("Line1/a.bin")));
        QCOMPARE(treeOf(rig.sim.root()), before);
    }

    // Each kind of difference by name; "same" after a download; the temporary copy is gone.
    void diff()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        // Line1.ipp is made equal to the PC's copy and so must not be listed. B.INI differs in one
        // digit and keeps its length of 12 bytes, so comparing sizes would miss it.
        rig.sim.putFile("/fr0/APP/Line1.ipp", binaryContent("project"));
        rig.sim.putFile("/fr0/APP/a.bin", binaryContent("a, another version"));
        rig.sim.putFile("/fr0/ETC/B.INI", "[B]\r\nKey=2\r\n");
        const QStringList diffCommand{"diff", "--project", "PROJECT", "--terminal", "127.0.0.1"};
        const QDir temp(rig.temp.path());

        const Run different = rig.cli(diffCommand);
        QCOMPARE(different.exitCode, 1);
        QCOMPARE(different.out.filter(QRegularExpression("^(differs|only on)")),
                 (QStringList{"differs: a.bin", "only on the terminal: OLD.IPP",
                              "only on the terminal: old.bmp", "differs: B.INI"}));
        // OLD.INI in /fr0/ETC is not the project's and is no difference.
        QVERIFY(different.out.filter("OLD.INI").isEmpty());
        // Hidden entries are included, so a leftover copy under a dot name would be found too.
        QCOMPARE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        // An empty file on the terminal is still a file: it must be reported as different, not as
        // missing.
        rig.sim.putFile("/fr0/APP/Line1.ipp", "");
        QVERIFY(QFile::remove(rig.sim.pathOf("/fr0/ETC/B.INI")));
        const Run missing = rig.cli(diffCommand);
        QVERIFY(missing.out.contains("differs: Line1.ipp"));
        QVERIFY(missing.out.contains("only on the PC: B.INI"));

        // Brings both sides into line through the program itself, so "same" is checked against
        // what a download really leaves on the terminal.
        QCOMPARE(rig.cli(kDownload + QStringList{"--no-restart", "--no-backup"}).exitCode, 0);
        const Run same = rig.cli(diffCommand);
        QCOMPARE(same.exitCode, 0);
        QVERIFY2(same.out.contains("same"), qPrintable(same.all()));
    }

    // A download of another project, then restore: the terminal holds exactly what it held before.
    void restoreAfterADownload()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        const FileMap original = treeOf(rig.sim.root());
        QCOMPARE(rig.cli(kDownload).exitCode, 0);
        QVERIFY(treeOf(rig.sim.root()) != original);

        const Run list = rig.cli({"backups", "--terminal", "127.0.0.1"});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out.size(), 2);
        QVERIFY2(list.out.last().startsWith("Total: 1 backup, "), qPrintable(list.all()));
        QVERIFY2(
            QRegularExpression(
                "^" + QRegularExpression::escape(rig.backups()) +
                "/\\d{8}-\\d{6}  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  3 files  \\d+ bytes  download$")
                .match(list.out.first())
                .hasMatch(),
            qPrintable(list.out.first()));
        // Everything before the first double space is the folder. It is handed to --backup below,
        // so the listing has to print a path that the program accepts back.
        const QString folder = list.out.first().section("  ", 0, 0);

        // The preview first: what the restore would do, and nothing done.
        const FileMap downloaded = treeOf(rig.sim.root());
        const Run preview = rig.cli({"restore", "--terminal", "127.0.0.1", "--backup", folder, "--dry-run"});
        QCOMPARE(preview.exitCode, 0);
        // The restore takes away the three files the download sent, then puts back the three in
        // the backup. OLD.INI is sent although the download never touched it, because the backup
        // holds it.
        QCOMPARE(preview.out.filter(QRegularExpression("^(delete|send) ")),
                 (QStringList{"delete Line1.ipp", "delete a.bin", "delete B.INI in /fr0/ETC", "send OLD.IPP",
                              "send old.bmp", "send OLD.INI to /fr0/ETC"}));
        QCOMPARE(treeOf(rig.sim.root()), downloaded);

        const Run restore =
            rig.cli({"restore", "--terminal", "127.0.0.1", "--backup", folder, "--yes", "--json"});

        QCOMPARE(restore.exitCode, 0);
        QCOMPARE(treeOf(rig.sim.root()), original);
        QVERIFY2(restore.err.contains("Verified 3 file(s)"), qPrintable(restore.all()));
        // The restore says what it is and which backup went back, in its report and its result.
        QVERIFY2(restore.err.contains("Restoring backup " + folder), qPrintable(restore.all()));
        // Searched in both streams, as this check does not depend on where the question is
        // written.
        QVERIFY(restore.all().contains("Restore the backup of "));
        QVERIFY(restore.err.contains("Restore completed"));
        QVERIFY(!restore.err.contains("Download Completed"));
        QCOMPARE(restore.json().value("result").toString(),
                 QStringLiteral("restore completed from ") + folder);
        // The restore took a backup of its own first, of the project it replaced.
        // Two backups and the closing total.
        QCOMPARE(rig.cli({"backups"}).out.size(), 3);
        QVERIFY(restore.json().value("backupFolder").toString() != folder);
    }

    // The backup's disk fills up: nothing on the terminal is deleted, no half backup is left, and
    // the result says so. The disk is a small tmpfs in a mount namespace of the program's own.
    void backupOnAFullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("mounting the small disk needs root");
        // Root alone is not enough, since a container can forbid new namespaces. Running "true" in
        // one finds that out before the rig is made.
        if (QProcess::execute("unshare", {"-m", "--propagation", "private", "true"}) != 0)
            QSKIP("no mount namespace can be made here");
        Rig rig;
        QVERIFY(rig.start({}));
        // 512 KiB cannot fit on the disk of 128 KiB below, so the backup is bound to fail on the
        // way.
        rig.sim.putFile("/fr0/APP/BIG.BIN", QByteArray(512 * 1024, 'b'));
        const FileMap original = treeOf(rig.sim.root());
        // The item after the script becomes $0, the data folder to mount over, and cli() appends
        // the program with its arguments, which become "$@". A failed mount exits with 99, so it
        // cannot pass for the expected 1. The listing goes to TMPDIR, outside the small disk, and
        // the program's exit status is saved first because find would replace it.
        rig.wrapper = QStringList{"unshare",
                                  "-m",
                                  "--propagation",
                                  "private",
                                  "sh",
                                  "-c",
                                  "mount -t tmpfs -o size=128k tmpfs \"$0\" || exit 99; \"$@\"; status=$?; "
                                  "find \"$0\" -mindepth 1 >\"$TMPDIR/left\"; exit $status",
                                  rig.data.path()};
        rig.sim.clearLog();

        const Run run = rig.cli(kDownload + QStringList{"--json"});

        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.json().value("exitStatus").toInt(), 1);
        QVERIFY2(run.json().value("result").toString().contains("could not be backed up"),
                 qPrintable(run.all()));
        // isNull() is false for a key that is absent, so the object has to contain backupFolder
        // with an explicit null.
        QVERIFY(run.json().value("backupFolder").isNull());
        QCOMPARE(rig.sim.log().filter(QRegularExpression("^FTP (DELE|STOR)|^TELNET")), QStringList());
        QCOMPARE(treeOf(rig.sim.root()), original);
        // What the program left on the small disk, listed before the disk went with the namespace.
        QFile left(rig.temp.filePath("left"));
        QVERIFY(left.open(QIODevice::ReadOnly));
        const QStringList leftPaths = linesOf(left.readAll());
        // The terminal's backup folder must be there, which shows that the program got as far as
        // writing to the small disk. Only then does the empty list below it prove that the half
        // backup was removed.
        QVERIFY2(leftPaths.contains(rig.backups()), qPrintable(leftPaths.join(u' ')));
        QCOMPARE(leftPaths.filter(rig.backups() + u'/'), QStringList());
    }

    // The keep limit of one process never removes the backup that another one is restoring.
    void keepLimitSparesARestore()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        QFile ini(rig.config.filePath("Tavorlin/Tavorlin.ini"));
        // With a limit of 1, each new backup should push out the one before it. The setting has to
        // be in place before the first command reads the file.
        QVERIFY(ini.open(QIODevice::Append) && ini.write("BackupKeep=1\n") > 0);
        ini.close();
        QCOMPARE(rig.cli(kDownload).exitCode, 0);
        const QStringList first = QDir(rig.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(first.size(), 1);
        const QString restoring = rig.backups() + u'/' + first.first();

        {
            // What a restore of that backup holds while it runs.
            const tav::ProjectLock held(restoring + "/manifest.json", tav::ProjectLock::Mode::Shared);
            QCOMPARE(held.state(), tav::ProjectLock::State::Held);
            QCOMPARE(rig.cli(kDownload).exitCode, 0);
            QVERIFY(QFileInfo(restoring + "/manifest.json").isFile());
            // Two folders are one more than the limit allows: the held backup is kept and the new
            // one is made all the same.
            QCOMPARE(QDir(rig.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
        }
        // Once the restore is over, the limit applies to it as to any other.
        QCOMPARE(rig.cli(kDownload).exitCode, 0);
        QVERIFY(!QFileInfo::exists(restoring));
        // The third download clears both older backups at once, so the limit also catches up on
        // what it had to leave behind.
        QCOMPARE(QDir(rig.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }

    // A backup folder that someone else changed: nothing outside it is read or sent, nothing hangs,
    // and the terminal is left as it was.
    void tamperedBackup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to a file outside") << "link out";
        QTest::newRow("APP a link to a folder outside") << "folder link";
        QTest::newRow("a pipe named in the manifest") << "pipe";
        QTest::newRow("a link to a device") << "device";
        QTest::newRow("the manifest a pipe") << "manifest pipe";
        QTest::newRow("the manifest a link to a device") << "manifest device";
        QTest::newRow("the manifest naming a path up") << "path up";
    }
    void tamperedBackup()
    {
        QFETCH(QString, kind);
        Rig rig;
        QVERIFY(rig.start({}));
        const FileMap original = treeOf(rig.sim.root());
        // Made by hand in the form the program uses, so that the folder can be listed and restored
        // like any other.
        const QString folder = rig.backups() + "/20260101-000000";
        const QByteArray secret = "outside the backup";
        QVERIFY(writeTree(rig.local.path(), {{"outside/X.IPP", secret}}));
        QVERIFY(QDir().mkpath(folder + "/ETC"));
        // For the rows that link to the outside file, size and hash in the manifest are correct. A
        // check of the content would pass, so the refusal has to come from where the link leads.
        const QString outsideSha = QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex();
        const QString emptySha = QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex();
        QString name = "APP/X.IPP";
        qint64 size = secret.size();
        QString sha = outsideSha;
        const QByteArray target = QFile::encodeName(folder + "/APP/X.IPP");
        // APP itself must be the link here, so it may not be made as a folder first; the other
        // rows get a real one.
        if (kind == "folder link") {
            QVERIFY(QFile::link(rig.local.filePath("outside"), folder + "/APP"));
        } else {
            QVERIFY(QDir().mkpath(folder + "/APP"));
            if (kind == "link out")
                QVERIFY(QFile::link(rig.local.filePath("outside/X.IPP"), target));
            else if (kind == "device")
                QVERIFY(QFile::link("/dev/zero", target));
            else if (kind == "pipe")
                QCOMPARE(::mkfifo(target.constData(), 0600), 0);
            else
                QVERIFY(writeTree(folder, {{"APP/X.IPP", secret}}));
            // The system reports a size of 0 for a pipe and for /dev/zero, and the manifest is
            // made to agree with that. Reading either would not end: a pipe waits for a writer,
            // and the device never runs out.
            if (kind == "pipe" || kind == "device") {
                size = 0;
                sha = emptySha;
            }
        }
        if (kind == "path up")
            name = "APP/../../../outside/X.IPP";
        const QByteArray manifest =
            QJsonDocument(QJsonObject{{"terminal", kHost},
                                      {"time", "2026-01-01T00:00:00Z"},
                                      {"files", QJsonArray{QJsonObject{
                                                    {"name", name}, {"size", size}, {"sha256", sha}}}}})
                .toJson();
        const QString manifestPath = folder + "/manifest.json";
        if (kind == "manifest pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(manifestPath).constData(), 0600), 0);
        else if (kind == "manifest device")
            QVERIFY(QFile::link("/dev/zero", manifestPath));
        else
            QVERIFY(writeTree(folder, {{"manifest.json", manifest}}));
        rig.sim.clearLog();

        const Run listed = rig.cli({"backups", "--terminal", kHost});
        // The exit code of the listing does not matter here, only that it came: cli() returns -1
        // when a command runs past its time limit.
        QVERIFY2(listed.exitCode >= 0, "the list of backups did not end");
        const Run restore = rig.cli({"restore", "--terminal", kHost, "--backup", folder, "--yes", "--json"});

        QVERIFY2(restore.exitCode == 1, qPrintable(restore.all()));
        QCOMPARE(QJsonDocument::fromJson(restore.out.value(0).toUtf8()).object().value("exitStatus").toInt(),
                 1);
        // RETR is in the pattern as well: a restore normally backs up the terminal first, and a
        // bad backup has to be refused even before that.
        QCOMPARE(rig.sim.log().filter(QRegularExpression("^FTP (DELE|STOR|RETR)|^TELNET")), QStringList());
        QCOMPARE(treeOf(rig.sim.root()), original);
    }

private:
    // The reason why the tests cannot run here; empty when they can.
    QString m_noEcho;
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CliSafetyTest)
#include "test_cli_safety.moc"
