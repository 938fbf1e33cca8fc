// tavorlin-cli against Debian's real FTP servers set up as terminals (a login that lands in /fr0/APP
// of a chroot holding /fr0/ETC): the files on the server's disk after a download, the backup, diff
// and an upload back, and never a DELE of a name that the listing did not hold.
#include "net/PocoFtpService.h"
#include "support/CliProcess.h"
#include "support/RealFtpServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>

#include <memory>

using namespace tav;

Q_DECLARE_METATYPE(RealFtpServer::Kind)
Q_DECLARE_METATYPE(RealTelnetServer::Kind)

namespace {

const QString kCli = QStringLiteral(TAVORLIN_CLI);

struct CliRun {
    int exitCode = -1;
    QStringList out;
    QString all; // standard output and error, for failure messages
};

CliRun runCli(const QStringList& arguments, const QProcessEnvironment& environment)
{
    const CliOutput output = runCliProcess(arguments, environment);
    CliRun run;
    run.exitCode = output.exitCode;
    run.all = QString::fromUtf8(output.out + '\n' + output.err);
    run.out = QString::fromUtf8(output.out).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// Settings (XDG_CONFIG_HOME) with the server as the stored terminal 127.0.0.1, its password in
// the clear as a user may write it by hand; backups (XDG_DATA_HOME) and the local project of
// its own.
struct Bench {
    QTemporaryDir config;
    QTemporaryDir data;
    QTemporaryDir local;

    QString project() const { return local.filePath(QStringLiteral("Line1.ipp")); }
    QString projectFolder() const { return local.filePath(QStringLiteral("Line1")); }
    QString backups() const { return data.filePath(QStringLiteral("Tavorlin/backups/127.0.0.1")); }

    // Without `telnetPort`, a port nobody listens on (the runs without a restart).
    // `ftpPort`: where the program connects, if not to the server itself (a relay in between).
    bool writeSettings(const RealFtpServer& server, const QByteArray& moreConfig = {}, quint16 telnetPort = 0,
                       quint16 ftpPort = 0)
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        const QByteArray ini =
            "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=" + server.user().toUtf8() +
            "\nPW0=" + server.password().toUtf8() +
            "\n[Config]\nFtpPort=" + QByteArray::number(ftpPort ? ftpPort : server.port()) +
            "\nTelnetPort=" + QByteArray::number(telnetPort ? telnetPort : probe.serverPort()) +
            "\nFtpConnectTimeout=5\nFtpTimeout=10\n" + moreConfig;
        return writeTree(config.path(), {{QStringLiteral("Tavorlin/Tavorlin.ini"), ini}});
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }
};

// The server's control connection through tests/support/slow_link.py, which hands its replies on
// `delayMs` late; its port, or 0 if it did not start.
quint16 startSlowLink(QProcess& relay, quint16 serverPort, int delayMs)
{
    relay.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/support/slow_link.py"),
                 QString::number(serverPort), QString::number(delayMs)});
    if (!relay.waitForStarted(5000) || !relay.waitForReadyRead(5000))
        return 0;
    return quint16(relay.readLine().trimmed().toUInt());
}

// The files below `root` without its folders (the entries ending in "/").
FileMap filesOnly(const FileMap& tree)
{
    FileMap files;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (!it.key().endsWith(u'/'))
            files.insert(it.key(), it.value());
    return files;
}

QByteArray withoutCr(QByteArray bytes)
{
    return bytes.replace('\r', QByteArray());
}

// A project with what the listing rules must not miss: a dotless name, a name with blanks, a
// lower-case INI file beside an upper-case one.
const FileMap kProjectFolder{
    {QStringLiteral("a.bin"), binaryContent("a.bin")},
    {QStringLiteral("README"), "no dot in this name\r\n"},
    {QStringLiteral("Data File.dat"), binaryContent("Data File.dat")},
    {QStringLiteral("B.INI"), "[B]\r\nKey=1\r\n"},
    {QStringLiteral("comm.ini"), "[Comm]\r\nPort=2\r\n"},
};
const QByteArray kProjectFile = "project body\r\n";

// What the terminal held before: old files and a folder in the login directory, INI files (one
// lower-case) and another file in /fr0/ETC.
const FileMap kOldApp{
    {QStringLiteral("Old.ipp"), "old project\r\n"},
    {QStringLiteral("old data.dat"), binaryContent("old data")},
    {QStringLiteral("XKEEP.DAT"), "xkeep"},
    {QStringLiteral("KEEP.DAT"), "keep"},
    {QStringLiteral("keepdir/"), {}},
    {QStringLiteral("keepdir/inner.dat"), "inside a folder that stays"},
};
const FileMap kOldEtc{
    {QStringLiteral("OLD.INI"), "[Old]\r\nA=1\r\n"},
    {QStringLiteral("legacy.ini"), "[legacy]\r\nB=2\r\n"},
    {QStringLiteral("notes.txt"), "not an INI file"},
};

// Whether a server keeps text (TYPE A) in the Unix form, CR LF turned into LF on a STOR and back
// on a RETR, for the servers whose downloads are compared byte for byte.
void addServersWithTextForm()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("asciiStoresLf");
    QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd << false;
    QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd << true;
    QTest::newRow("pure-ftpd") << RealFtpServer::Kind::PureFtpd << true;
}

// The text as such a server holds it once sent.
QByteArray storedText(const QByteArray& text, bool asciiStoresLf)
{
    return asciiStoresLf ? withoutCr(text) : text;
}

// The login directory and /fr0/ETC once the project is downloaded over the old files: the old
// files gone, the folder kept, the INI files in the server's text form beside the other old ones.
std::pair<FileMap, FileMap> downloadedTrees(const FileMap& oldEtc, bool asciiStoresLf)
{
    FileMap app{{QStringLiteral("Line1.ipp"), kProjectFile},
                {QStringLiteral("keepdir/"), {}},
                {QStringLiteral("keepdir/inner.dat"), kOldApp.value(QStringLiteral("keepdir/inner.dat"))}};
    FileMap etc = oldEtc;
    for (auto it = kProjectFolder.begin(); it != kProjectFolder.end(); ++it) {
        if (it.key().endsWith(QStringLiteral("INI"), Qt::CaseInsensitive))
            etc.insert(it.key(), storedText(it.value(), asciiStoresLf));
        else
            app.insert(it.key(), it.value());
    }
    return {app, etc};
}

// The old INI files as the server would have stored them; fetched, they are the PC's again.
FileMap storedOldEtc(bool asciiStoresLf)
{
    FileMap etc = kOldEtc;
    for (const QString& name : {QStringLiteral("OLD.INI"), QStringLiteral("legacy.ini")})
        etc[name] = storedText(etc[name], asciiStoresLf);
    return etc;
}

// ftp-srv's hang as it was seen, replayed: a pattern refused with 451, and the plain LIST answered
// with 150 and no data ever. argv[1]: the port.
const char* const kStallingServer = R"(import socket, sys, threading
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(4)
def serve(control):
    held = []
    data = None
    say = lambda text: control.sendall(text.encode() + b"\r\n")
    say("220 Ready")
    for raw in control.makefile("rb"):
        verb, _, argument = raw.decode("latin-1").rstrip("\r\n").partition(" ")
        verb = verb.upper()
        if verb == "USER":
            say("331 Username okay, awaiting password")
        elif verb == "PASS":
            say("230 User logged in, proceed")
        elif verb == "PWD":
            say('257 "/fr0/APP"')
        elif verb in ("NOOP", "TYPE"):
            say("200 The requested action has been successfully completed")
        elif verb == "CWD":
            say('250 "%s"' % argument)
        elif verb == "PORT":
            p = argument.split(",")
            data = socket.create_connection((".".join(p[:4]), int(p[4]) * 256 + int(p[5])))
            say("200 The requested action has been successfully completed")
        elif verb == "LIST" and argument:
            say("451 ENOENT: no such file or directory, stat '%s'" % argument)
            data.close()
        elif verb == "LIST":
            say("150 File status okay; about to open data connection")
            held.append(data)
        elif verb == "QUIT":
            say("221 Client called QUIT")
            break
        else:
            say("502 Command not supported")
    control.close()
while True:
    control, _ = listener.accept()
    threading.Thread(target=serve, args=(control,), daemon=True).start()
)";

} // namespace

class RealServersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        if (const QString reason = RealFtpServer::skipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void init()
    {
        if (QTest::currentTestFunction() == QLatin1String("stalledListing"))
            return; // a scripted server of its own
        QFETCH(RealFtpServer::Kind, kind);
        m_server = std::make_unique<RealFtpServer>(kind);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        qInfo("%s", qPrintable(m_server->version()));
    }

    void cleanup() { m_server.reset(); }

    // The bench itself: the login lands in /fr0/APP, /fr0/ETC is reached, files go both ways in
    // active mode and are deleted, and the CLI's check connects.
    void rig_data() { servers(); }
    void rig()
    {
        PocoFtpService ftp({5000, 5000});
        const InternetHandle session = ftp.createSession("MyFTPControl");
        const InternetHandle connection = ftp.connectTo(session, m_server->host(), m_server->port(),
                                                        m_server->user(), m_server->password());
        QVERIFY2(connection != kNoHandle, qPrintable(ftp.lastResponse()));
        QCOMPARE(ftp.startDirectory(connection), QStringLiteral("/fr0/APP"));
        QTemporaryDir local;
        const QByteArray binary = binaryContent("rig");
        QVERIFY(writeTree(local.path(), {{QStringLiteral("up.bin"), binary}}));

        QVERIFY(ftp.sendFile(connection, local.filePath("up.bin"), "UP.BIN", TransferType::Binary));
        QVERIFY(ftp.setCurrentDirectory(connection, "/fr0/ETC"));
        QVERIFY(ftp.sendFile(connection, local.filePath("up.bin"), "UP.BIN", TransferType::Binary));
        QCOMPARE(readFile(m_server->loginDir() + "/UP.BIN"), binary);
        QCOMPARE(readFile(m_server->etcDir() + "/UP.BIN"), binary);
        QVERIFY(ftp.fetchFile(connection, "UP.BIN", local.filePath("down.bin"), TransferType::Binary));
        QCOMPARE(readFile(local.filePath("down.bin")), binary);
        QVERIFY(ftp.deleteFile(connection, "UP.BIN"));
        QVERIFY(!QFile::exists(m_server->etcDir() + "/UP.BIN"));
        QVERIFY(ftp.closeHandle(connection));
        QVERIFY(ftp.closeHandle(session));
        if (m_server->logsCommands())
            QVERIFY2(!m_server->commands().filter(QRegularExpression("^PORT ")).isEmpty(),
                     qPrintable(m_server->commands().join(u'\n')));

        Bench bench;
        QVERIFY(bench.writeSettings(*m_server));
        const CliRun check =
            runCli({QStringLiteral("check"), QStringLiteral("127.0.0.1")}, bench.environment());
        QVERIFY2(check.exitCode == 0, qPrintable(check.all));
        QVERIFY(!check.all.contains(m_server->password()));
    }

    // A download over old files, its backup, diff and an upload back into a new project.
    void downloadBackupDiffUpload_data() { addServersWithTextForm(); }
    void downloadBackupDiffUpload()
    {
        QFETCH(bool, asciiStoresLf);
        const FileMap oldEtc = storedOldEtc(asciiStoresLf);
        QVERIFY(writeTree(m_server->loginDir(), kOldApp));
        QVERIFY(writeTree(m_server->etcDir(), oldEtc));
        QVERIFY(m_server->handOver());
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), kProjectFolder));
        const QString password = m_server->password();

        const CliRun download =
            runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
                    QStringLiteral("--no-restart")},
                   bench.environment());

        QVERIFY2(download.exitCode == 0, qPrintable(download.all));
        QVERIFY2(download.out.contains(QStringLiteral("Verified %1 file(s)").arg(kProjectFolder.size() + 1)),
                 qPrintable(download.all));
        QVERIFY(!download.all.contains(password));
        // The old files are gone, the folder stayed, and every file arrived byte for byte (an INI
        // file, sent in TYPE A, in the server's text form).
        const auto [app, etc] = downloadedTrees(oldEtc, asciiStoresLf);
        QCOMPARE(treeOf(m_server->loginDir()), app);
        QCOMPARE(treeOf(m_server->etcDir()), etc);

        // The backup holds the old files of the login directory and the old INI files of /fr0/ETC,
        // these as the terminal holds them.
        const QStringList backups = QDir(bench.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(backups.size(), 1);
        const QString backup = bench.backups() + u'/' + backups.first();
        QCOMPARE(filesOnly(treeOf(backup + QStringLiteral("/APP"))),
                 (FileMap{{QStringLiteral("Old.ipp"), kOldApp.value(QStringLiteral("Old.ipp"))},
                          {QStringLiteral("old data.dat"), kOldApp.value(QStringLiteral("old data.dat"))},
                          {QStringLiteral("XKEEP.DAT"), kOldApp.value(QStringLiteral("XKEEP.DAT"))},
                          {QStringLiteral("KEEP.DAT"), kOldApp.value(QStringLiteral("KEEP.DAT"))}}));
        QCOMPARE(filesOnly(treeOf(backup + QStringLiteral("/ETC"))),
                 (FileMap{{QStringLiteral("OLD.INI"), oldEtc.value(QStringLiteral("OLD.INI"))},
                          {QStringLiteral("legacy.ini"), oldEtc.value(QStringLiteral("legacy.ini"))}}));

        const CliRun diff = runCli({QStringLiteral("diff"), QStringLiteral("--project"), bench.project(),
                                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1")},
                                   bench.environment());
        QVERIFY2(diff.exitCode == 0 && diff.out.contains(QStringLiteral("same")), qPrintable(diff.all));

        // Back into a new project: the project file, its folder's files, and the INI files that
        // /fr0/ETC still holds from before.
        const QString copy = bench.local.filePath(QStringLiteral("Copy.ipp"));
        const CliRun upload =
            runCli({QStringLiteral("upload"), QStringLiteral("--project"), copy, QStringLiteral("--terminal"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--yes")},
                   bench.environment());
        QVERIFY2(upload.exitCode == 0, qPrintable(upload.all));
        QCOMPARE(readFile(copy), kProjectFile);
        FileMap back = kProjectFolder;
        back.insert(QStringLiteral("OLD.INI"), kOldEtc.value(QStringLiteral("OLD.INI")));
        back.insert(QStringLiteral("legacy.ini"), kOldEtc.value(QStringLiteral("legacy.ini")));
        QCOMPARE(treeOf(bench.local.filePath(QStringLiteral("Copy"))), back);
        QVERIFY(!upload.all.contains(password));
    }

    // The whole cycle as a technician runs it, each step a column of the table that
    // cleanupTestCase prints: a download over the terminal's files with its backup and
    // verification, diff (the same, then one file changed), an upload back byte for byte, the
    // restore of the backup, --if-changed twice (the second sends and deletes nothing), and a
    // download with FtpPipelining auto, on and off. The terminal's own INI file has CR LF lines.
    void wholeCycle_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::addColumn<bool>("loneDotName"); // the login directory holds only "a."
        for (const auto& [name, kind] : {std::pair{"vsftpd", RealFtpServer::Kind::Vsftpd},
                                         std::pair{"proftpd", RealFtpServer::Kind::Proftpd},
                                         std::pair{"pure-ftpd", RealFtpServer::Kind::PureFtpd},
                                         std::pair{"inetutils-ftpd", RealFtpServer::Kind::InetutilsFtpd},
                                         std::pair{"ftp-srv", RealFtpServer::Kind::FtpSrv}})
            QTest::newRow(name) << kind << false;
        // vsftpd's columns put the "." of "a." at character 58.
        QTest::newRow("vsftpd, a lone a.") << RealFtpServer::Kind::Vsftpd << true;
    }
    void wholeCycle()
    {
        QFETCH(bool, loneDotName);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        s_versions[row] = m_server->version();
        QMap<QString, QString>& cells = s_cells[row];
        const auto cell = [&cells](const QString& step, bool held, const QString& why) {
            cells[step] = held ? QStringLiteral("held") : QStringLiteral("FAILED");
            if (!held)
                qWarning("%s: %s", qPrintable(step), qPrintable(why));
            return held;
        };
        const QByteArray keepMe = "[Keep]\r\nA=1\r\n"; // 13 bytes
        const FileMap oldApp = loneDotName ? FileMap{{QStringLiteral("a."), "lone file\r\n"}} : kOldApp;
        QVERIFY(writeTree(m_server->loginDir(), oldApp));
        QVERIFY(writeTree(m_server->etcDir(), {{QStringLiteral("KEEPME.INI"), keepMe}}));
        QVERIFY(m_server->handOver());
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), kProjectFolder));
        const QStringList target{QStringLiteral("--project"), bench.project(), QStringLiteral("--terminal"),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--yes")};
        const auto cli = [&](const QStringList& arguments, const QByteArray& moreConfig = {}) {
            if (!moreConfig.isEmpty())
                bench.writeSettings(*m_server, moreConfig);
            // diff asks nothing: --yes does not apply to it.
            const CliRun run = runCli(arguments + (arguments.first() == u"diff" ? target.mid(0, 4) : target),
                                      bench.environment());
            if (!moreConfig.isEmpty())
                bench.writeSettings(*m_server);
            return run;
        };
        // The terminal's login directory and INI files as a download leaves them: its INI files in
        // the server's text form (CR LF, or LF where it stores text so), the others byte for byte.
        const auto holdsProject = [&] {
            FileMap app{{QStringLiteral("Line1.ipp"), kProjectFile}};
            if (!loneDotName)
                app.insert({{QStringLiteral("keepdir/"), {}},
                            {QStringLiteral("keepdir/inner.dat"),
                             kOldApp.value(QStringLiteral("keepdir/inner.dat"))}});
            for (auto it = kProjectFolder.begin(); it != kProjectFolder.end(); ++it)
                if (!it.key().endsWith(QStringLiteral("INI"), Qt::CaseInsensitive))
                    app.insert(it.key(), it.value());
            if (treeOf(m_server->loginDir()) != app)
                return false;
            const FileMap etc = treeOf(m_server->etcDir());
            for (const QString& ini : {QStringLiteral("B.INI"), QStringLiteral("comm.ini")})
                if (etc.value(ini) != kProjectFolder.value(ini) &&
                    etc.value(ini) != withoutCr(kProjectFolder.value(ini)))
                    return false;
            return etc.value(QStringLiteral("KEEPME.INI")) == keepMe;
        };
        const QString password = m_server->password();

        // Download over the terminal's files, with the backup first.
        const CliRun download = cli({QStringLiteral("download"), QStringLiteral("--no-restart")});
        const bool downloaded = cell(
            QStringLiteral("download"),
            download.exitCode == 0 &&
                download.out.contains(QStringLiteral("Verified %1 file(s)").arg(kProjectFolder.size() + 1)) &&
                holdsProject(),
            download.all + u'\n' + treeOf(m_server->loginDir()).keys().join(u' '));
        const QStringList backups = QDir(bench.backups()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString backup = backups.isEmpty() ? QString() : bench.backups() + u'/' + backups.first();
        FileMap oldFiles;
        for (auto it = oldApp.begin(); it != oldApp.end(); ++it)
            if (!it.key().contains(u'/'))
                oldFiles.insert(it.key(), it.value());
        cell(QStringLiteral("backup"),
             backups.size() == 1 && filesOnly(treeOf(backup + QStringLiteral("/APP"))) == oldFiles &&
                 treeOf(backup + QStringLiteral("/ETC")) == FileMap{{QStringLiteral("KEEPME.INI"), keepMe}},
             download.all + u'\n' + treeOf(backup).keys().join(u' '));

        const CliRun same = cli({QStringLiteral("diff")});
        cell(QStringLiteral("diff 0"), same.exitCode == 0 && same.out.contains(QStringLiteral("same")),
             same.all);
        QVERIFY(writeTree(bench.projectFolder(), {{QStringLiteral("a.bin"), "changed"}}));
        const CliRun differs = cli({QStringLiteral("diff")});
        cell(QStringLiteral("diff 1"),
             differs.exitCode == 1 && differs.out.contains(QStringLiteral("differs: a.bin")), differs.all);
        QVERIFY(writeTree(bench.projectFolder(), {{QStringLiteral("a.bin"), kProjectFolder.value("a.bin")}}));

        // Upload into a new project: the terminal's files byte for byte, its INI files with their
        // CR LF lines (never CR CR LF).
        const QString copy = bench.local.filePath(QStringLiteral("Copy.ipp"));
        const CliRun upload =
            runCli({QStringLiteral("upload"), QStringLiteral("--project"), copy, QStringLiteral("--terminal"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--yes")},
                   bench.environment());
        FileMap back = kProjectFolder;
        back.insert(QStringLiteral("KEEPME.INI"), keepMe);
        cell(QStringLiteral("upload"),
             upload.exitCode == 0 && readFile(copy) == kProjectFile &&
                 treeOf(bench.local.filePath(QStringLiteral("Copy"))) == back,
             upload.all);

        // The backup back on the terminal: its files as they were, the INI file's bytes exactly.
        const CliRun restore = backup.isEmpty()
                                   ? CliRun{}
                                   : runCli({QStringLiteral("restore"), QStringLiteral("--backup"), backup,
                                             QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"),
                                             QStringLiteral("--yes"), QStringLiteral("--no-restart")},
                                            bench.environment());
        FileMap restoredApp;
        const FileMap afterRestore = treeOf(m_server->loginDir());
        for (auto it = afterRestore.begin(); it != afterRestore.end(); ++it)
            if (!it.key().contains(u'/'))
                restoredApp.insert(it.key(), it.value());
        cell(QStringLiteral("restore"),
             restore.exitCode == 0 && restoredApp == oldFiles &&
                 treeOf(m_server->etcDir()).value(QStringLiteral("KEEPME.INI")) == keepMe,
             restore.all + u'\n' + restoredApp.keys().join(u' '));

        // --if-changed: the first sends the project, the second finds it there and touches nothing.
        const QStringList ifChanged{QStringLiteral("download"), QStringLiteral("--if-changed"),
                                    QStringLiteral("--no-restart"), QStringLiteral("--verbose")};
        const CliRun first = cli(ifChanged);
        cell(QStringLiteral("if-changed"),
             first.exitCode == 0 && first.all.contains(QStringLiteral("--> STOR ")) && holdsProject(),
             first.all);
        const CliRun second = cli(ifChanged);
        cell(QStringLiteral("if-changed again"),
             second.exitCode == 0 &&
                 second.out.contains(QStringLiteral(
                     "The terminal holds the project already, byte for byte: left as it is")) &&
                 !second.all.contains(QStringLiteral("--> STOR ")) &&
                 !second.all.contains(QStringLiteral("--> DELE ")),
             second.all);

        for (const char* pipelining : {"auto", "on", "off"}) {
            const CliRun run = cli(
                {QStringLiteral("download"), QStringLiteral("--no-restart"), QStringLiteral("--no-backup")},
                QByteArray("FtpPipelining=") + pipelining + '\n');
            cell(QStringLiteral("pipelining ") + QLatin1String(pipelining),
                 run.exitCode == 0 &&
                     run.out.contains(QStringLiteral("Verified %1 file(s)").arg(kProjectFolder.size() + 1)) &&
                     holdsProject(),
                 run.all);
        }
        // Four sessions as far as the server takes them: the backup's fetches, the cleaning and the
        // sends spread over them, then an upload back over four, byte for byte.
        const CliRun parallel = cli({QStringLiteral("download"), QStringLiteral("--no-restart"),
                                     QStringLiteral("--connections"), QStringLiteral("4")});
        const QString parallelCopy = bench.local.filePath(QStringLiteral("Parallel.ipp"));
        const CliRun parallelUpload =
            runCli({QStringLiteral("upload"), QStringLiteral("--project"), parallelCopy,
                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
                    QStringLiteral("--connections"), QStringLiteral("4")},
                   bench.environment());
        cell(
            QStringLiteral("4 sessions"),
            parallel.exitCode == 0 &&
                parallel.out.contains(QStringLiteral("Verified %1 file(s)").arg(kProjectFolder.size() + 1)) &&
                holdsProject() && parallelUpload.exitCode == 0 && readFile(parallelCopy) == kProjectFile &&
                treeOf(bench.local.filePath(QStringLiteral("Parallel"))) == back,
            parallel.all + parallelUpload.all);
        for (const CliRun* run :
             {&download, &same, &differs, &upload, &restore, &first, &second, &parallel, &parallelUpload})
            QVERIFY(!run->all.contains(password));
        Q_UNUSED(downloaded);
        QStringList failed;
        for (auto it = cells.begin(); it != cells.end(); ++it)
            if (it.value() != u"held")
                failed << it.key();
        QVERIFY2(failed.isEmpty(),
                 qPrintable(QStringLiteral("failed: ") + failed.join(QStringLiteral(", "))));
    }

    // The table of the whole cycle, each server a row with its version, each step a column.
    void cleanupTestCase()
    {
        if (s_cells.isEmpty())
            return;
        const QStringList steps{"download",        "backup",        "diff 0",         "diff 1",
                                "upload",          "restore",       "if-changed",     "if-changed again",
                                "pipelining auto", "pipelining on", "pipelining off", "4 sessions"};
        QString table = QStringLiteral("| server | version | ") + steps.join(QStringLiteral(" | ")) +
                        QStringLiteral(" |\n|") + QStringLiteral("---|").repeated(steps.size() + 2) + u'\n';
        for (auto row = s_cells.begin(); row != s_cells.end(); ++row) {
            table += QStringLiteral("| %1 | %2 |").arg(row.key(), s_versions.value(row.key()));
            for (const QString& step : steps)
                table += u' ' + row.value().value(step, QStringLiteral("-")) + QStringLiteral(" |");
            table += u'\n';
        }
        qInfo("whole cycle:\n%s", qPrintable(table));
    }

    // vsftpd writes the name one column further on the line of a 9-digit size than on the others:
    // a download without a backup sends DELE for exactly the listed files, each by its whole name
    // (never "KEEP.DAT" for the listed "XKEEP.DAT", nor a name cut short).
    void noBackupDeletesOnlyListedNames_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd;
        QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd;
    }
    void noBackupDeletesOnlyListedNames()
    {
        const QStringList listed{QStringLiteral("A.ipp"),       QStringLiteral("KEEP.DAT"),
                                 QStringLiteral("Recipes.dat"), QStringLiteral("XKEEP.DAT"),
                                 QStringLiteral("big.bin"),     QStringLiteral("name with  two spaces.txt")};
        FileMap old{{QStringLiteral("keepdir/"), {}}};
        for (const QString& name : listed)
            old.insert(name, name.toUtf8());
        old.remove(QStringLiteral("big.bin"));
        QVERIFY(writeTree(m_server->loginDir(), old));
        // Sparse: a 9-digit size without the disk.
        QVERIFY(QFile(m_server->loginDir() + "/big.bin").open(QIODevice::WriteOnly));
        QVERIFY(QFile::resize(m_server->loginDir() + "/big.bin", 123456789));
        QVERIFY(m_server->handOver());
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), {{QStringLiteral("a.bin"), binaryContent("a")}}));

        const CliRun download =
            runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
                    QStringLiteral("--no-restart"), QStringLiteral("--no-backup")},
                   bench.environment());

        QStringList deleted;
        for (const QString& command : m_server->commands())
            if (command.startsWith(QStringLiteral("DELE ")))
                deleted << command.mid(5);
        QStringList unlisted;
        for (const QString& name : deleted)
            if (!listed.contains(name))
                unlisted << name;
        QVERIFY2(unlisted.isEmpty(),
                 qPrintable("DELE of names not listed: " + unlisted.join(" | ") +
                            "\nevery DELE: " + deleted.join(" | ") + '\n' + download.all));
        deleted.sort();
        QCOMPARE(deleted, listed);
        QVERIFY2(download.exitCode == 0, qPrintable(download.all));
        QCOMPARE(treeOf(m_server->loginDir()), (FileMap{{QStringLiteral("Line1.ipp"), kProjectFile},
                                                        {QStringLiteral("a.bin"), binaryContent("a")},
                                                        {QStringLiteral("keepdir/"), {}}}));
    }

    // A download with its commands pipelined, set so or found out after the login: the DELEs of
    // the cleaning in one write and each file's PORT with its STOR, and every file byte for byte.
    // Over a slow link (the replies 10 ms late), from c2.dat on, the small files go ahead (their
    // PORT and STOR before the 226 of the file before) on a server that holds commands until a
    // transfer's end (vsftpd), and only there; big.bin, the file before the first small one, is
    // where that is found out. Over loopback itself the check does not pay, and none goes ahead.
    void pipelinedDownload_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("ahead");
        const QStringList small{"c2.dat", "c3.dat", "c4.dat", "c5.dat"};
        for (const auto& [name, kind, holds] :
             {std::tuple{"vsftpd", RealFtpServer::Kind::Vsftpd, true},
              std::tuple{"proftpd", RealFtpServer::Kind::Proftpd, false},
              std::tuple{"pure-ftpd", RealFtpServer::Kind::PureFtpd, false}}) {
            QTest::addRow("%s, on", name)
                << kind << QByteArray("FtpPipelining=on\n") << 10 << (holds ? small : QStringList());
            QTest::addRow("%s, found out", name)
                << kind << QByteArray() << 10 << (holds ? small : QStringList());
        }
        QTest::newRow("vsftpd, found out, fast link")
            << RealFtpServer::Kind::Vsftpd << QByteArray() << 0 << QStringList();
    }
    void pipelinedDownload()
    {
        QFETCH(QByteArray, setting);
        QFETCH(int, delayMs);
        FileMap old;
        for (int i = 1; i <= 6; ++i)
            old.insert(QStringLiteral("OLD%1.DAT").arg(i), "old " + QByteArray::number(i));
        QVERIFY(writeTree(m_server->loginDir(), old));
        QVERIFY(m_server->handOver());
        QProcess relay;
        const quint16 port = delayMs > 0 ? startSlowLink(relay, m_server->port(), delayMs) : m_server->port();
        QVERIFY2(port != 0, relay.readAllStandardError().constData());
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server, setting, 0, port));
        FileMap folder{{QStringLiteral("big.bin"), binaryContent("big").repeated(600)}};
        for (int i = 1; i <= 5; ++i)
            folder.insert(QStringLiteral("c%1.dat").arg(i), binaryContent("c" + QByteArray::number(i)));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), folder));

        const CliRun download = runCli(
            {QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
             QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
             QStringLiteral("--no-restart"), QStringLiteral("--no-backup"), QStringLiteral("--verbose")},
            bench.environment());

        QVERIFY2(download.exitCode == 0, qPrintable(download.all));
        QVERIFY2(!download.all.contains(QStringLiteral("pipelined FTP commands")), qPrintable(download.all));
        FileMap app = folder;
        app.insert(QStringLiteral("Line1.ipp"), kProjectFile);
        QCOMPARE(treeOf(m_server->loginDir()), app);
        // The wire as the trace shows it, each line from its arrow on.
        QStringList wire;
        for (const QString& line : download.all.split(u'\n')) {
            const qsizetype arrow =
                std::max(line.indexOf(QStringLiteral("--> ")), line.indexOf(QStringLiteral("<-- ")));
            if (arrow >= 0)
                wire << line.mid(arrow);
        }
        const qsizetype firstDele = wire.indexOf(QRegularExpression("--> DELE .*"));
        QVERIFY2(firstDele >= 0, qPrintable(wire.join(u'\n')));
        for (qsizetype i = firstDele; i < firstDele + old.size(); ++i)
            QVERIFY2(wire.value(i).startsWith(QStringLiteral("--> DELE ")), qPrintable(wire.join(u'\n')));
        const QStringList sends = wire.filter(QRegularExpression("^--> STOR "));
        QCOMPARE(sends.size(), app.size());
        for (const QString& send : sends)
            QVERIFY2(wire.value(wire.indexOf(send) - 1).startsWith(QStringLiteral("--> PORT ")),
                     qPrintable(wire.join(u'\n')));
        QFETCH(QStringList, ahead);
        QStringList wentAhead;
        int open = 0; // STORs whose last reply has not come
        for (const QString& line : wire) {
            if (line.startsWith(QStringLiteral("--> STOR "))) {
                if (open > 0)
                    wentAhead << line.mid(9);
                ++open;
            } else if (open > 0 && line.startsWith(QStringLiteral("<-- 226"))) {
                --open;
            }
        }
        QCOMPARE(wentAhead, ahead);
    }

    // A download with its restart through a real Telnet server: each option request refused, the
    // console's dialogue played to its end, "Download Completed", exit 0. What the server got is
    // today's three lines, byte for byte, with only the refusals of its requests besides.
    void restartThroughTelnet_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::addColumn<RealTelnetServer::Kind>("telnet");
        QTest::newRow("busybox telnetd") << RealFtpServer::Kind::Vsftpd << RealTelnetServer::Kind::Busybox;
        QTest::newRow("inetutils-telnetd")
            << RealFtpServer::Kind::Vsftpd << RealTelnetServer::Kind::Inetutils;
    }
    void restartThroughTelnet()
    {
        QFETCH(RealTelnetServer::Kind, telnet);
        RealTelnetServer console(telnet);
        QVERIFY2(console.start(m_server->user(), m_server->password()), qPrintable(console.error()));
        qInfo("%s", qPrintable(console.version()));
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server, {}, console.port()));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), {{QStringLiteral("a.bin"), binaryContent("a")}}));

        const CliRun download =
            runCli({QStringLiteral("download"), QStringLiteral("--project"), bench.project(),
                    QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
                    QStringLiteral("--no-backup")},
                   bench.environment());

        // The bytes the server got: refusals (IAC DONT or WONT, and the option), and between them
        // exactly the three lines that a terminal without options gets.
        const QByteArray got = console.clientBytes();
        QByteArray lines;
        QByteArray refused;
        int refusals = 0;
        for (qsizetype i = 0; i < got.size();) {
            if (got[i] == '\xff' && i + 2 < got.size() && (got[i + 1] == '\xfe' || got[i + 1] == '\xfc')) {
                ++refusals;
                refused += got.mid(i, 3);
                i += 3;
            } else {
                lines += got[i++];
            }
        }
        qInfo("%s got %d refusal(s) (%s) and: %s", qPrintable(RealTelnetServer::nameOf(telnet)), refusals,
              refused.toHex(' ').constData(),
              qPrintable(QString::fromLatin1(QByteArray(lines)
                                                 .replace(m_server->password().toLatin1(), "********")
                                                 .toPercentEncoding(" *"))));
        QVERIFY2(download.exitCode == 0, qPrintable(download.all));
        QVERIFY2(download.out.contains(QStringLiteral("Download Completed")), qPrintable(download.all));
        QVERIFY2(!download.all.contains(QChar(0xff)) && !download.all.contains(m_server->password()),
                 qPrintable(download.all));
        QCOMPARE(console.consoleLog(),
                 (QStringList{"LOGIN " + m_server->user(), QStringLiteral("PASSWORD right"),
                              QStringLiteral("COMMAND reset")}));
        QCOMPARE(lines, (m_server->user() + "\r\n" + m_server->password() + "\r\nreset\r\n").toLatin1());
        QVERIFY2(refusals > 0, got.toHex(' ').constData());
    }

    // A listing that never ends, cut by FtpTimeout: the report and the Result name the timeout and
    // the directory, never the 150 that came before it nor a refusal, and nothing is deleted.
    void stalledListing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result");
        const QString timedOut =
            QStringLiteral("timed out waiting for the listing of /fr0/APP (FtpTimeout=2 s)");
        QTest::newRow("download, its backup") << QStringList{"download", "--no-restart"}
                                              << "Result: failed: the terminal's files could not be backed "
                                                 "up; nothing on the terminal was changed: " +
                                                     timedOut + " (--no-backup downloads without a backup)";
        // The report keeps the listing's decimal line; the Result says it in words.
        QTest::newRow("download without a backup")
            << QStringList{"download", "--no-restart", "--no-backup"}
            << "Result: failed: the download did not run to its end: " + timedOut;
        QTest::newRow("upload") << QStringList{"upload"}
                                << "Result: failed: the upload did not run to its end: " + timedOut;
    }
    void stalledListing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, result);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kStallingServer), QString::number(port)});
        QVERIFY(server.waitForStarted(5000));
        const auto stop = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished(5000);
        });
        // Ready once it greets.
        const auto greets = [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(1000) && probe.waitForReadyRead(1000) &&
                   probe.readLine().startsWith("220");
        };
        QTRY_VERIFY_WITH_TIMEOUT(greets(), 10000);
        Bench bench;
        QVERIFY(
            writeTree(bench.config.path(),
                      {{QStringLiteral("Tavorlin/Tavorlin.ini"),
                        "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=u\nPW0=stalled-pw\n[Config]\nFtpPort=" +
                            QByteArray::number(port) + "\nFtpConnectTimeout=5\nFtpTimeout=2\n"}}));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));

        const CliRun run =
            runCli(arguments + QStringList{"--project", bench.project(), "--terminal", "127.0.0.1", "--yes"},
                   bench.environment());

        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(result), qPrintable(run.all));
        QVERIFY2(run.all.contains(
                     QStringLiteral("timed out waiting for the listing of /fr0/APP (FtpTimeout=2 s)")),
                 qPrintable(run.all));
        QVERIFY2(!run.all.contains(QStringLiteral("150 File status")) &&
                     !run.all.contains(QStringLiteral("refused")),
                 qPrintable(run.all));
    }

    // A staged download over the old files: the server renames, the project arrives byte for byte
    // under its names only through RNTO, no temporary file stays, and a plain download after it
    // finds nothing of the staged one.
    void stagedDownload_data() { addServersWithTextForm(); }
    void stagedDownload()
    {
        QFETCH(bool, asciiStoresLf);
        FileMap oldEtc = storedOldEtc(asciiStoresLf);
        // The project's own INI file is there already: the swap puts the new one in its place.
        oldEtc[QStringLiteral("B.INI")] = storedText("[B]\r\nOld=1\r\n", asciiStoresLf);
        QVERIFY(writeTree(m_server->loginDir(), kOldApp));
        QVERIFY(writeTree(m_server->etcDir(), oldEtc));
        QVERIFY(m_server->handOver());
        Bench bench;
        QVERIFY(bench.writeSettings(*m_server));
        QVERIFY(writeTree(bench.local.path(), {{QStringLiteral("Line1.ipp"), kProjectFile}}));
        QVERIFY(writeTree(bench.projectFolder(), kProjectFolder));
        const auto [app, etc] = downloadedTrees(oldEtc, asciiStoresLf);
        const QStringList download{
            QStringLiteral("download"),     QStringLiteral("--project"), bench.project(),
            QStringLiteral("--terminal"),   QStringLiteral("127.0.0.1"), QStringLiteral("--yes"),
            QStringLiteral("--no-restart"), QStringLiteral("--json")};

        const CliRun staged = runCli(download + QStringList{QStringLiteral("--staged")}, bench.environment());

        QVERIFY2(staged.exitCode == 0, qPrintable(staged.all));
        QVERIFY2(staged.all.contains(QStringLiteral("\"staged\":true")), qPrintable(staged.all));
        QVERIFY2(staged.all.contains(QStringLiteral("Verified %1 file(s)").arg(kProjectFolder.size() + 1)),
                 qPrintable(staged.all));
        QCOMPARE(treeOf(m_server->loginDir()), app);
        QCOMPARE(treeOf(m_server->etcDir()), etc);
        if (m_server->logsCommands()) {
            const QStringList commands = m_server->commands();
            const QRegularExpression temporary(QStringLiteral("^(STOR|RNFR) ~TV[0-9A-F]{5}\\.TMP$"));
            for (const QString& command : commands)
                if (command.startsWith(QStringLiteral("STOR ")) ||
                    command.startsWith(QStringLiteral("RNFR ")))
                    QVERIFY2(temporary.match(command).hasMatch(), qPrintable(commands.join(u'\n')));
            QCOMPARE(commands.filter(QRegularExpression("^RNTO (?!~TV)")).size(), kProjectFolder.size() + 1);
        }

        const CliRun plain = runCli(download, bench.environment());
        QVERIFY2(plain.exitCode == 0, qPrintable(plain.all));
        QCOMPARE(treeOf(m_server->loginDir()), app);
        QCOMPARE(treeOf(m_server->etcDir()), etc);
    }

private:
    static void servers()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd;
        QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd;
        QTest::newRow("pure-ftpd") << RealFtpServer::Kind::PureFtpd;
        QTest::newRow("inetutils-ftpd") << RealFtpServer::Kind::InetutilsFtpd;
        QTest::newRow("ftp-srv") << RealFtpServer::Kind::FtpSrv;
    }

    std::unique_ptr<RealFtpServer> m_server;
    // The whole cycle's table: row -> step -> "held" or "FAILED"; row -> the server's version.
    static inline QMap<QString, QMap<QString, QString>> s_cells;
    static inline QMap<QString, QString> s_versions;
};

QTEST_GUILESS_MAIN(RealServersTest)
#include "test_real_servers.moc"
