// The backup before every download against the simulated terminal: what lands in the backup
// folder and its manifest, a backup that fails (nothing on the terminal changes), the keep limit.
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include "transfer/Backup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

const QString kRefused =
    QStringLiteral("The terminal's project could not be backed up; nothing on the terminal was changed.");

// The terminal's own project, with a byte of every value and both kinds of line end.
FileMap terminalProject()
{
    return {{"/fr0/APP/OLD.IPP", binaryContent("old project")},
            {"/fr0/APP/pic.bmp", binaryContent("picture")},
            {"/fr0/APP/empty.dat", QByteArray()},
            {"/fr0/ETC/OLD.INI", "[old]\r\nA=1\r\n"},
            {"/fr0/ETC/NOTES.TXT", "not an INI file"}};
}

struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QStringList reports;

    bool start(const QStringList& simArguments = {})
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options) || !local.isValid())
            return false;
        const FileMap terminal = terminalProject();
        for (auto it = terminal.begin(); it != terminal.end(); ++it)
            sim.putFile(it.key(), it.value());
        if (!writeTree(local.path(), {{"Line1.ipp", binaryContent("new")}, {"Line1/B.INI", "[B]\r\n"}}))
            return false;
        bench = std::make_unique<LiveBench>(sim);
        Config& config = bench->workbench().config();
        config.backupBeforeDownload = true;
        config.restartAfterDownload = false;
        bench->view.onReport = [this](const QString& line) { reports << line; };
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }
    QString backups() const { return bench->workbench().config().backupRoot + QStringLiteral("/127.0.0.1"); }
    QStringList backupFolders() const
    {
        return QDir(backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The answers: the confirmation, then (should the backup fail) the refusal box's.
    void download(MsgAnswer afterRefusal = MsgAnswer::Cancel)
    {
        bench->view.setProjectText(local.path() + QStringLiteral("/Line1.ipp"));
        bench->dialogs().messageAnswers = {MsgAnswer::Ok, afterRefusal};
        reports.clear();
        sim.clearLog();
        bench->bench->runDownload();
    }
};

} // namespace

class BackupTest : public QObject {
    Q_OBJECT
private slots:
    void backupBeforeDownload()
    {
        Rig rig;
        QVERIFY(rig.start());
        QStringList progress;
        rig.bench->view.onProgress = [&progress](const QString& text) { progress << text; };

        rig.download();

        const QStringList folders = rig.backupFolders();
        QCOMPARE(folders.size(), 1);
        const QString folder = rig.backups() + u'/' + folders.first();
        QVERIFY(QRegularExpression("^\\d{8}-\\d{6}$").match(folders.first()).hasMatch());
        QCOMPARE(rig.reports.value(0), "Backup saved in " + folder + " (4 files)");
        QCOMPARE(rig.bench->bench->download().summary().backupFolder, folder);
        QVERIFY(progress.contains("Backing up ...."));
        // The backup is taken before anything is deleted.
        const QStringList log = rig.sim.log();
        QVERIFY(log.lastIndexOf(QRegularExpression("FTP RETR .*")) <
                log.indexOf(QRegularExpression("FTP DELE .*")));

        // The backup holds the terminal's files byte for byte; the manifest names each with its size and
        // hash.
        FileMap expected;
        const FileMap original = terminalProject();
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            if (it.key() != "/fr0/ETC/NOTES.TXT")
                expected[it.key().mid(5)] = it.value(); // "/fr0/APP/X" -> "APP/X"
        expected["APP/"] = QByteArray();
        expected["ETC/"] = QByteArray();
        FileMap stored = treeOf(folder);
        QFile manifestFile(folder + "/manifest.json");
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
        stored.remove("manifest.json");
        QCOMPARE(stored, expected);
        QCOMPARE(manifest.value("terminal").toString(), QStringLiteral("127.0.0.1"));
        const QDateTime time = QDateTime::fromString(manifest.value("time").toString(), Qt::ISODate);
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
        QCOMPARE(time.toString("yyyyMMdd-HHmmss"), folders.first());
        const QJsonArray files = manifest.value("files").toArray();
        QCOMPARE(files.size(), 4);
        for (const QJsonValue& value : files) {
            const QJsonObject file = value.toObject();
            const QByteArray content = expected.value(file.value("name").toString(), "<not in the backup>");
            QCOMPARE(file.value("size").toInteger(), content.size());
            QCOMPARE(
                file.value("sha256").toString(),
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        }
        // And the download went on: the new project is on the terminal.
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), QStringList{"Line1.ipp"});
        QVERIFY(rig.reports.contains("Verified 2 file(s)"));
    }

    void failingBackupChangesNothing_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("unwritableRoot");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a RETR refused")
            << QStringList{"--fail-retr", "pic.bmp"} << false << "550 Cannot read pic.bmp.";
        QTest::newRow("an INI file cut short")
            << QStringList{"--short-retr", "OLD.INI"} << false
            << "Size mismatch: OLD.INI (received 6 bytes, the terminal lists 12)";
        QTest::newRow("the backup folder cannot be made")
            << QStringList{} << true << "Backup failed: Not a directory (";
    }
    void failingBackupChangesNothing()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, unwritableRoot);
        QFETCH(QString, reason);
        Rig rig;
        QVERIFY(rig.start(simArguments));
        QTemporaryDir elsewhere;
        if (unwritableRoot) {
            // A file where the folder should be: no user, root included, can make a folder below it.
            const QString blocker = elsewhere.filePath("blocker");
            QVERIFY(writeTree(elsewhere.path(), {{"blocker", "a file"}}));
            rig.bench->workbench().config().backupRoot = blocker + "/backups";
        }

        rig.download();

        QVERIFY2(rig.reports.value(0).startsWith(reason), qPrintable(rig.reports.join(" | ")));
        QCOMPARE(rig.bench->dialogs().messageTexts().value(1), kRefused);
        QCOMPARE(rig.bench->dialogs().asked.value(1).message.title, QStringLiteral("Downloading"));
        for (const char* command : {"FTP DELE", "FTP STOR", "TELNET"})
            QVERIFY2(rig.sim.log().filter(command).isEmpty(), qPrintable(rig.sim.log().join(" | ")));
        const FileMap original = terminalProject();
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            QCOMPARE(rig.sim.fileContent(it.key()), it.value());
        QVERIFY(rig.backupFolders().isEmpty());
        verifyBusyStateLeft(rig.bench->view);
        const TransferSummary& summary = rig.bench->bench->download().summary();
        QVERIFY(summary.ran && !summary.completed);
        // The connection is back in its start directory: the next download cleans the right one.
        QCOMPARE(rig.sim.log().filter("FTP CWD").value(rig.sim.log().filter("FTP CWD").size() - 1),
                 unwritableRoot ? QString() : QStringLiteral("FTP CWD /fr0/APP"));
        QVERIFY(rig.bench->workbench().link().connection() != kNoHandle);
    }

    // A name that the listing cut or a NUL ended cannot be backed up: the refusal box says so and
    // offers the download without a backup (Cancel the default); either way that name is never
    // used in a command.
    void oddNameDoesNotBlock_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withoutBackup");
        const QString columns = QStringLiteral("-rw-rw-rw-   1 root     root              5 Jan 01 00:00 ");
        QTest::newRow("a NUL, cancelled") << columns + "KEEP.DAT\\x00X"
                                          << "KEEP.DAT" << false;
        QTest::newRow("a NUL, without a backup") << columns + "KEEP.DAT\\x00X"
                                                 << "KEEP.DAT" << true;
        QTest::newRow("cut by the record, without a backup")
            << columns + QString(220, u'L') << QString(202, u'L') << true;
    }
    void oddNameDoesNotBlock()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, withoutBackup);
        Rig rig;
        // The line stands in the terminal's columns: among lines of another form it would make the
        // listing one of no known form.
        QVERIFY(rig.start({"--listing", "terminal", "--extra-line", line}));

        rig.download(withoutBackup ? MsgAnswer::Ok : MsgAnswer::Cancel);

        QVERIFY2(rig.reports.contains(
                     QStringLiteral("Cannot back up %1: its listed name is cut or holds a NUL").arg(name)),
                 qPrintable(rig.reports.join(" | ")));
        const ScriptedDialogs::Question refusal = rig.bench->dialogs().asked.value(1);
        QCOMPARE(refusal.message.text, kRefused);
        QCOMPARE(refusal.message.okText, QStringLiteral("Download without a backup"));
        QCOMPARE(refusal.message.buttons, MsgButtons::OkCancel);
        QCOMPARE(refusal.message.defaultButton, MsgAnswer::Cancel);
        QVERIFY(rig.backupFolders().isEmpty());
        QVERIFY(!rig.sim.log().contains("FTP DELE " + name));
        // The report keeps why the backup could not be taken, whatever the answer.
        QVERIFY(rig.bench->view.reportText().contains(QStringLiteral("Cannot back up ") + name));
        if (!withoutBackup) {
            QVERIFY(rig.sim.log().filter("FTP DELE").isEmpty());
            QCOMPARE(rig.sim.fileContent("/fr0/APP/OLD.IPP"), binaryContent("old project"));
        } else {
            QVERIFY(rig.reports.contains("Downloading without a backup"));
            QVERIFY(rig.reports.contains(
                QStringLiteral("Not deleted: %1 (its listed name is cut or holds a NUL)").arg(name)));
            QVERIFY(rig.sim.log().contains("FTP DELE OLD.IPP"));
            QCOMPARE(rig.sim.fileContent("/fr0/APP/Line1.ipp"), binaryContent("new"));
        }
        verifyBusyStateLeft(rig.bench->view);
    }

    void keepLimit()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.bench->workbench().config().backupKeep = 2;
        // Someone's own folder beside the backups is never taken for one, nor is a link that looks
        // like the oldest backup followed.
        QVERIFY(QDir().mkpath(rig.backups() + "/mine"));
        QTemporaryDir elsewhere;
        QVERIFY(writeTree(elsewhere.path(), {{"precious.txt", "keep me"}}));
        QVERIFY(QFile::link(elsewhere.path(), rig.backups() + "/20000101-000000"));
        QStringList taken;
        for (int i = 0; i < 3; ++i) {
            rig.download();
            taken << rig.bench->bench->download().summary().backupFolder;
            QVERIFY(!taken.last().isEmpty());
        }
        QCOMPARE(QDir(rig.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"20000101-000000", QFileInfo(taken[1]).fileName(),
                              QFileInfo(taken[2]).fileName(), "mine"}));
        QCOMPARE(treeOf(elsewhere.path()), (FileMap{{"precious.txt", "keep me"}}));
        const QList<BackupManifest> listed =
            listBackups(rig.bench->workbench().config().backupRoot, "127.0.0.1");
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].folder, taken[2]);
        // The project sent by the download before it, its INI file and the INI file that stays.
        QCOMPARE(listed[0].files.size(), 3);
        QString problem;
        QVERIFY2(backupIntact(listed[0], problem), qPrintable(problem));
    }
};

QTEST_GUILESS_MAIN(BackupTest)
#include "test_backup.moc"
