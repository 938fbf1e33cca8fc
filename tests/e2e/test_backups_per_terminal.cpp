// Two terminals on one host, told apart by their FTP ports: each keeps its backups apart (the
// default port's folder as it always was, the other's named HOST:PORT with its port in the
// manifest), each restore puts back its own terminal's bytes, and a backup of the other terminal
// is refused in words.
#include "support/CliProcess.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QJsonObject manifestOf(const QString& folder)
{
    QFile file(folder + "/manifest.json");
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QStringList backupsIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class BackupsPerTerminalTest : public QObject {
    Q_OBJECT
private slots:
    void twoTerminalsOnOneHost()
    {
        // setup: A on the FtpPort of the settings, B on a port of its own, each with its own files
        SimTerminal a;
        SimTerminal b;
        QVERIFY2(a.start(), qPrintable(a.errorText()));
        QVERIFY2(b.start(), qPrintable(b.errorText()));
        a.putFile("/fr0/APP/A.IPP", binaryContent("project of A"));
        a.putFile("/fr0/APP/A-ONLY.dat", binaryContent("data of A"));
        a.putFile("/fr0/ETC/A.INI", "[a]\r\n");
        b.putFile("/fr0/APP/B.IPP", binaryContent("project of B"));
        b.putFile("/fr0/APP/B-ONLY.dat", binaryContent("data of B"));
        b.putFile("/fr0/ETC/B.INI", "[b]\r\n");
        const FileMap originalA = treeOf(a.root());
        const FileMap originalB = treeOf(b.root());

        QTemporaryDir home;
        QVERIFY(
            writeFile(home.filePath("config/Tavorlin/Tavorlin.ini"),
                      "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=default\nPW0=secret\n[Config]\nFtpPort=" +
                          QByteArray::number(a.ftpPort()) + "\nFtpConnectTimeout=5\nFtpTimeout=5\n"));
        QVERIFY(
            writeTree(home.filePath("pc"), {{"New.ipp", binaryContent("new project")}, {"New/n.bin", "n"}}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.remove("TAVORLIN_PASSWORD");
        const QString terminalA = "127.0.0.1";
        const QString terminalB = "127.0.0.1:" + QString::number(b.ftpPort());
        const QString root = home.filePath("data/Tavorlin/backups");
        const auto cli = [&](const QStringList& arguments) {
            const CliOutput run = runCliProcess(arguments, environment);
            return std::pair{run.exitCode, QString::fromUtf8(run.out + run.err)};
        };
        const QStringList download{"download", "--project",    home.filePath("pc/New.ipp"),
                                   "--yes",    "--no-restart", "--terminal"};

        // action: a backup of B alone, then a download to A and to B (each backed up first)
        auto [code, out] = cli({"backup", "--terminal", terminalB});
        QVERIFY2(code == 0, qPrintable(out));
        std::tie(code, out) = cli(download + QStringList{terminalA});
        QVERIFY2(code == 0, qPrintable(out));
        std::tie(code, out) = cli(download + QStringList{terminalB});
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(a.filesIn("/fr0/APP"), (QStringList{"New.ipp", "n.bin"}));
        QCOMPARE(b.filesIn("/fr0/APP"), (QStringList{"New.ipp", "n.bin"}));

        // verify: the folders apart, the default port's named as before, B's manifests with its port
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{terminalA, terminalB}));
        const QStringList ofA = backupsIn(root + "/" + terminalA);
        const QStringList ofB = backupsIn(root + "/" + terminalB);
        QCOMPARE(ofA.size(), 1);
        QCOMPARE(ofB.size(), 2);
        const QJsonObject manifestA = manifestOf(root + "/" + terminalA + "/" + ofA.first());
        QCOMPARE(manifestA.value("terminal").toString(), terminalA);
        QVERIFY(!manifestA.contains("port"));
        for (const QString& name : ofB) {
            const QJsonObject manifest = manifestOf(root + "/" + terminalB + "/" + name);
            QCOMPARE(manifest.value("terminal").toString(),
                     terminalA); // the host, as the command line names it
            QCOMPARE(manifest.value("port").toInt(), int(b.ftpPort()));
        }
        std::tie(code, out) = cli({"backups", "--terminal", terminalB});
        QVERIFY2(code == 0 && out.count(root + "/" + terminalB + "/") == 2 &&
                     !out.contains(root + "/" + terminalA + "/"),
                 qPrintable(out));

        // action: B restored from A's backup; verify: refused in words, nothing on B changed
        const QString backupOfA = root + "/" + terminalA + "/" + ofA.first();
        std::tie(code, out) =
            cli({"restore", "--terminal", terminalB, "--backup", backupOfA, "--yes", "--no-restart"});
        QCOMPARE(code, 1);
        QVERIFY2(out.contains(QString("the backup in %1 is one of %2, not of %3: it is not restored")
                                  .arg(backupOfA, terminalA, terminalB)),
                 qPrintable(out));
        QCOMPARE(b.filesIn("/fr0/APP"), (QStringList{"New.ipp", "n.bin"}));

        // action: each terminal restored from its newest backup; verify: each byte for byte as it was
        std::tie(code, out) = cli({"restore", "--terminal", terminalB, "--yes", "--no-restart"});
        QVERIFY2(code == 0, qPrintable(out));
        std::tie(code, out) = cli({"restore", "--terminal", terminalA, "--yes", "--no-restart"});
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(treeOf(b.root()), originalB);
        QCOMPARE(treeOf(a.root()), originalA);
    }
};

QTEST_MAIN(BackupsPerTerminalTest)
#include "test_backups_per_terminal.moc"
