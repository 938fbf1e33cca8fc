// Faults of the plant network and of the terminal, end to end against the simulated terminal: a
// terminal that dies, data connections that break, replies that never come, a full disk and a
// terminal that restarts slowly. After each one the program must have reported it, left the local
// project whole, left its busy state and be able to run the next transfer.
#include "view/ProgressLine.h"
#include "support/EventSpy.h"
#include "support/LiveBench.h"
#include "support/TestFiles.h"
#include "support/gui/WindowBench.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace tav;

enum class Transfer { Download, Upload };
enum class Fault {
    None,               // the simulator's switches are the whole fault
    KillAfterFirstFile, // the terminal dies once the first file has been transferred
    FullDisk,           // the project lives on a small file system that is nearly full
    FileSizeLimit,      // the process may not write files beyond a small size
};
Q_DECLARE_METATYPE(Transfer)
Q_DECLARE_METATYPE(Fault)

namespace {

const QString kConnected = QStringLiteral("Connected to 127.0.0.1");
const QString kUnable = QStringLiteral("Unable to open a connexion to 127.0.0.1");
const QString kNotEnabled = QStringLiteral("Be sur that ZR FTP access is set to 'enable'");

// Bytes of every value in a sequence that differs from file to file, so that a cut, a shift or a
// changed byte shows.
QByteArray content(const QByteArray& tag, int size)
{
    QByteArray data = tag.left(size);
    data.reserve(size);
    const int seed = int(qHash(tag) % 251);
    for (int i = int(data.size()); i < size; ++i)
        data += char((i * 7 + (i >> 9) + seed) & 0xff);
    return data;
}

FileMap downloadProject()
{
    return {{"Line1.ipp", content("project", 200 * 1024)},
            {"Line1/a.bin", content("a", 1024 * 1024)},
            {"Line1/c.dat", content("c", 300)},
            {"Line1/B.Ini", "[B]\r\nKey=1\r\n"}};
}
// Where each of them lands on the terminal.
const QMap<QString, QString> kDownloadTargets{{"Line1.ipp", "/fr0/APP/Line1.ipp"},
                                              {"a.bin", "/fr0/APP/a.bin"},
                                              {"c.dat", "/fr0/APP/c.dat"},
                                              {"B.Ini", "/fr0/ETC/B.Ini"}};
const FileMap kOldTerminalProject{{"/fr0/APP/OLD.IPP", "old project"}, {"/fr0/APP/old.dat", "old"}};

// The terminal's project fetched by an upload, and the older copy of it on the PC.
FileMap terminalProject()
{
    return {{"/fr0/APP/A.DAT", content("A", 1024 * 1024)},
            {"/fr0/APP/B.DAT", content("B", 100)},
            {"/fr0/APP/LINE1.IPP", content("LINE1", 300 * 1024)},
            {"/fr0/ETC/A.INI", "[A]\r\nKey=1\r\n"},
            {"/fr0/ETC/B.INI", "[B]\r\nKey=2\r\n"}};
}
const QMap<QString, QString> kUploadTargets{{"A.DAT", "Line1/A.DAT"},
                                            {"B.DAT", "Line1/B.DAT"},
                                            {"LINE1.IPP", "Line1.ipp"},
                                            {"A.INI", "Line1/A.INI"},
                                            {"B.INI", "Line1/B.INI"}};
const FileMap kOlderLocalCopy{{"Line1.ipp", "older project"},
                              {"Line1/A.DAT", "older A"},
                              {"Line1/B.DAT", "older B"},
                              {"Line1/KEEP.TXT", "not on the terminal"}};

QString remoteOf(const QString& uploadName)
{
    return (uploadName.endsWith(QLatin1String(".INI")) ? QStringLiteral("/fr0/ETC/")
                                                       : QStringLiteral("/fr0/APP/")) +
           uploadName;
}

// A small file system mounted over the project's folder for one test; it needs root (or
// CAP_SYS_ADMIN) and is detached again however the test ends.
struct SmallFileSystem {
    QString path;
    QString error;
    bool mount(const QString& at, int kilobytes)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
        if (::mount("tavorlin-faults", QFile::encodeName(at).constData(), "tmpfs", 0, options.constData()) !=
            0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        path = at;
        return true;
    }
    qint64 available() const
    {
        struct statvfs info {};
        return ::statvfs(QFile::encodeName(path).constData(), &info) == 0
                   ? qint64(info.f_bavail) * info.f_frsize
                   : -1;
    }
    ~SmallFileSystem()
    {
        if (!path.isEmpty())
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};

// A lower limit on the size of the files this process writes, as long as it lives. A write past the
// limit then fails with EFBIG instead of raising SIGXFSZ, as on a disk that fills up.
struct FileSizeLimit {
    rlimit before{};
    void (*oldHandler)(int) = SIG_DFL;
    bool active = false;
    bool set(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &before) != 0)
            return false;
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lower{bytes, before.rlim_max};
        active = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
        return active;
    }
    void clear()
    {
        if (!active)
            return;
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        active = false;
    }
    ~FileSizeLimit() { clear(); }
};

// A simulated terminal, a bench on it, a local folder for the project, and every report line
// written since the bench was made.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QStringList reports;

    bool start(const QStringList& simArguments, const FileMap& terminalFiles, int timeoutMs)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!local.isValid() || !sim.start(options)) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        for (auto it = terminalFiles.begin(); it != terminalFiles.end(); ++it)
            sim.putFile(it.key(), it.value());
        bench = std::make_unique<LiveBench>(sim, timeoutMs);
        bench->view.onReport = [this](const QString& line) { reports << line; };
        return true;
    }

    QString project() const { return local.filePath(QStringLiteral("project")); }
    HeadlessView& view() { return bench->view; }
    Workbench& workbench() { return *bench->bench; }

    void run(Transfer transfer)
    {
        view().setProjectText(project() + QStringLiteral("/Line1.ipp"));
        bench->dialogs().messageAnswers = {transfer == Transfer::Download ? MsgAnswer::Ok : MsgAnswer::Yes};
        if (transfer == Transfer::Download)
            workbench().runDownload();
        else
            workbench().runUpload();
    }
};

// What the terminal holds of the download's files: each one whole or not at all.
void verifyTerminalAfterDownload(const SimTerminal& sim, const FileMap& project, const QStringList& sent)
{
    for (auto it = kDownloadTargets.begin(); it != kDownloadTargets.end(); ++it) {
        const QByteArray local = project.value(it.key() == u"Line1.ipp" ? it.key() : "Line1/" + it.key());
        const bool whole = sim.fileContent(it.value()) == local;
        QVERIFY2(whole == sent.contains(it.key()), qPrintable(it.key()));
    }
}

// The local project after an upload: every fetched file whole, every other one as it was, and
// nothing else (no temporary file left beside them).
void verifyLocalAfterUpload(const QString& root, const FileMap& before, const FileMap& terminal,
                            const QStringList& received)
{
    FileMap expected = before;
    expected[QStringLiteral("Line1/")] = QByteArray();
    for (const QString& name : received)
        expected[kUploadTargets.value(name)] = terminal.value(remoteOf(name));
    QCOMPARE(treeOf(root), expected);
}

// The real window over the real FTP layer and TCP client, started up with the simulated terminal
// as its one terminal, selected and connected.
struct LiveWindow {
    QTemporaryDir backups;
    PocoFtpService ftp{FtpOptions{2000, 5000}};
    AnsweringIcmp icmp;
    QtTcpClient telnet;
    std::unique_ptr<WindowBench> bench;

    explicit LiveWindow(const SimTerminal& sim)
    {
        Config config;
        config.ftpPort = sim.ftpPort();
        config.telnetPort = sim.telnetPort();
        config.backupRoot = backups.path();
        bench = std::make_unique<WindowBench>(&ftp, &icmp, nullptr, &telnet, config);
        bench->window->startUp();
        bench->window->workbench().terminals().fill({"127.0.0.1"}, {TerminalLogin{"default", "secret"}});
    }
};

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void faultTable_data()
    {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("timeoutMs");           // every FTP wait
        QTest::addColumn<QStringList>("transferred"); // the file names in the report, in order
        QTest::addColumn<QStringList>("lines");       // further lines the report holds, in this order
        QTest::addColumn<QStringList>("absent");      // lines it must not hold

        const QStringList none;
        const QString completed = QStringLiteral("Upload Completed");
        // The wait that a hanging terminal runs into; every reply before the hang must still come
        // within it on a loaded machine, where the simulator can take a good part of a second.
        const int kHangMs = 3000;

        QTest::newRow("terminal killed during download")
            << Transfer::Download << none << Fault::KillAfterFirstFile << 5000
            << QStringList{"Line1.ipp"}
            // a.bin's send met the dead terminal, c.dat's commands may have gone ahead of its end:
            // with no terminal to list, neither is called sent or not sent.
            << QStringList{"Not known whether 2 file(s) were sent: the connection could not be opened again "
                           "to list the terminal (no FTP service on the terminal, 12029)",
                           "1 file(s) could not be sent: B.Ini (the ",
                           "erreur WinockConnection refused",
                           kUnable,
                           "12029",
                           kNotEnabled}
            << QStringList{"Download Completed", kConnected};
        QTest::newRow("terminal killed during upload")
            << Transfer::Upload << none << Fault::KillAfterFirstFile << 5000 << QStringList{"A.DAT"}
            << QStringList{"12030"} << QStringList{completed};
        QTest::newRow("data connection dropped in STOR")
            << Transfer::Download << QStringList{"--drop-data", "a.bin"} << Fault::None << 5000
            << QStringList{"Line1.ipp", "c.dat", "B.Ini"}
            << QStringList{"1 file(s) could not be sent: a.bin (426 Connection closed; transfer aborted.)",
                           "Download completed with errors", kConnected}
            << QStringList{"Download Completed"};
        QTest::newRow("data connection dropped in RETR")
            << Transfer::Upload << QStringList{"--drop-data", "A.DAT"} << Fault::None << 5000
            << QStringList{"B.DAT", "LINE1.IPP", "A.INI", "B.INI"}
            << QStringList{"1 file(s) could not be received", completed} << QStringList{};
        QTest::newRow("terminal that never greets")
            << Transfer::Upload << QStringList{"--silent"} << Fault::None << kHangMs << QStringList{}
            << QStringList{kUnable, "12002", kNotEnabled, "6"} << QStringList{completed, kConnected};
        QTest::newRow("listing never answered")
            << Transfer::Upload << QStringList{"--hang", "LIST"} << Fault::None << kHangMs << QStringList{}
            << QStringList{kConnected, "12002"} << QStringList{completed};
        QTest::newRow("file transfer never answered")
            << Transfer::Download << QStringList{"--hang", "STOR"} << Fault::None << kHangMs << QStringList{}
            << QStringList{"4 file(s) could not be sent: Line1.ipp (timed out: ",
                           "Download completed with errors", kConnected}
            << QStringList{"Download Completed"};
        QTest::newRow("disk full") << Transfer::Upload << none << Fault::FullDisk << 5000
                                   << QStringList{"B.DAT", "A.INI", "B.INI"}
                                   << QStringList{"2 file(s) could not be received", completed}
                                   << QStringList{};
        QTest::newRow("file size limit")
            << Transfer::Upload << none << Fault::FileSizeLimit << 5000
            << QStringList{"B.DAT", "A.INI", "B.INI"}
            << QStringList{"2 file(s) could not be received", completed} << QStringList{};
    }

    void faultTable()
    {
        QFETCH(Transfer, transfer);
        QFETCH(QStringList, simArguments);
        QFETCH(Fault, fault);
        QFETCH(int, timeoutMs);
        QFETCH(QStringList, transferred);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);

        // setup: a terminal with an old project (download) or with the project to fetch (upload);
        // on the PC the project to send, or an older copy of the one to fetch
        const bool download = transfer == Transfer::Download;
        const FileMap terminalFiles = download ? kOldTerminalProject : terminalProject();
        const FileMap localFiles = download ? downloadProject() : kOlderLocalCopy;
        Rig rig;
        QVERIFY(rig.start(simArguments, terminalFiles, timeoutMs));
        SmallFileSystem smallDisk;
        FileSizeLimit sizeLimit;
        if (fault == Fault::FullDisk && !smallDisk.mount(rig.local.path(), 4096))
            QSKIP(qPrintable("mounting a small file system needs root: " + smallDisk.error));
        QVERIFY(writeTree(rig.project(), localFiles));
        const QString filler = rig.local.filePath(QStringLiteral("filler"));
        if (fault == Fault::FullDisk) {
            // Room for the small files (a page each), none for the two large ones.
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            while (smallDisk.available() > 256 * 1024)
                QCOMPARE(fill.write(block), block.size());
            fill.close();
            QVERIFY(smallDisk.available() > 32 * 1024);
        }
        const FileMap localBefore = treeOf(rig.project());
        rig.bench->addTerminal(rig.sim);
        if (fault == Fault::KillAfterFirstFile) {
            const QString firstDot = (download ? caption::Downloading : caption::Uploading) + u'.';
            rig.view().onProgress = [&rig, firstDot](const QString& text) {
                if (text == firstDot)
                    rig.sim.kill();
            };
        }
        if (fault == Fault::FileSizeLimit)
            QVERIFY(sizeLimit.set(64 * 1024));

        // action
        const qsizetype startOfTransfer = rig.reports.size();
        rig.run(transfer);

        // verify: the report
        sizeLimit.clear();
        rig.view().onProgress = nullptr;
        const QString reportText = rig.reports.join(QStringLiteral(" | "));
        QStringList names;
        for (const QString& line : rig.reports)
            if ((download ? kDownloadTargets : kUploadTargets).contains(line))
                names << line;
        // A fetch's commands go while the terminal finishes the one before: the file after the
        // last one told may have arrived whole before the terminal went down.
        const QStringList received = names;
        if (fault == Fault::KillAfterFirstFile && !download && names.size() == transferred.size() + 1)
            names.removeLast();
        QCOMPARE(names, transferred);
        // The window's count line names the files not sent with their causes; where a cause depends
        // on how the connection died, the row gives the line's beginning (up to a trailing blank).
        for (QString& line : lines)
            if (line.endsWith(u' '))
                for (const QString& reported : std::as_const(rig.reports))
                    if (reported.startsWith(line))
                        line = reported;
        QVERIFY2(inOrder(rig.reports, lines), qPrintable(reportText));
        // The report lists the files that arrived, and no others.
        QVERIFY2(rig.reports.filter(QStringLiteral("Not sent")).isEmpty(), qPrintable(reportText));
        // An error number stands once: a fault is not reported twice.
        for (const QString& line : lines)
            if (line.toInt() > 0)
                QVERIFY2(rig.reports.count(line) == 1, qPrintable(reportText));
        for (const QString& line : absent)
            QVERIFY2(!rig.reports.mid(startOfTransfer).contains(line),
                     qPrintable(line + " in " + reportText));
        QVERIFY2(!reportText.contains(QStringLiteral("secret")), qPrintable(reportText));

        // verify: no file half-done, and the window no longer busy
        if (download) {
            QCOMPARE(treeOf(rig.project()), localBefore);
            verifyTerminalAfterDownload(rig.sim, localFiles, transferred);
        } else {
            verifyLocalAfterUpload(rig.project(), localBefore, terminalFiles, received);
        }
        verifyBusyStateLeft(rig.view());
        QCOMPARE(rig.bench->dialogs().unscripted, 0);

        // action: the space freed, a terminal that works at the same address, selected again, and
        // the same transfer once more
        if (fault == Fault::FullDisk)
            QVERIFY(QFile::remove(filler));
        SimTerminal healthy;
        QVERIFY2(healthy.start(), qPrintable(healthy.errorText()));
        for (auto it = terminalFiles.begin(); it != terminalFiles.end(); ++it)
            healthy.putFile(it.key(), it.value());
        Config& config = rig.bench->workbench().config();
        config.ftpPort = healthy.ftpPort();
        config.telnetPort = healthy.telnetPort();
        config.restartAfterDownload = false; // the restart has tests of its own
        rig.reports.clear();
        rig.workbench().selectTerminal(0);
        QCOMPARE(rig.reports, QStringList{kConnected});
        rig.bench->dialogs().asked.clear();
        rig.run(transfer);

        // verify: the whole project moved
        if (download) {
            verifyTerminalAfterDownload(healthy, localFiles, kDownloadTargets.keys());
            QCOMPARE(rig.reports.last(), kConnected);
        } else {
            verifyLocalAfterUpload(rig.project(), localBefore, terminalFiles, kUploadTargets.keys());
            QCOMPARE(rig.reports.last(), QStringLiteral("Upload Completed"));
            QCOMPARE(rig.bench->dialogs().messageTexts().last(),
                     QStringLiteral("Upload successfully completed"));
        }
        verifyBusyStateLeft(rig.view());
    }

    // The terminal takes longer to come back than the closing steps wait: the reconnection fails
    // in the window, and a click on PingNG once the terminal is back connects.
    void slowRestartInTheWindow()
    {
        // setup
        SimTerminal sim;
        SimTerminal::Options options;
        options.extraArguments = {"--restart-seconds", "15"};
        QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
        QTemporaryDir local;
        QVERIFY(writeTree(local.path(), {{"Line1.ipp", "project"}, {"Line1/a.bin", "a"}}));
        LiveWindow live(sim);
        WindowBench& bench = *live.bench;
        QVERIFY(bench.window->reportText().endsWith(kConnected + "\r\n"));
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        bench.window->setProjectText(local.filePath("Line1.ipp"));
        bench.dialogs().messageAnswers = {MsgAnswer::Ok};

        // action
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        // verify: the project arrived, the restart ran, the reconnection failed and says so
        QCOMPARE(sim.fileContent("/fr0/APP/Line1.ipp"), QByteArray("project"));
        QCOMPARE(sim.fileContent("/fr0/APP/a.bin"), QByteArray("a"));
        QVERIFY(sim.log().contains("TELNET reset"));
        const QString report = bench.window->reportText();
        QVERIFY2(report.contains("Download Completed\r\n"), qPrintable(report));
        QVERIFY2(report.endsWith(kUnable + "\r\n12029\r\n" + kNotEnabled + "\r\n"), qPrintable(report));
        QVERIFY(bench.find("PingOk")->isHidden());
        QVERIFY(!bench.find("PingNG")->isHidden());

        // verify: the window is no longer busy
        QCOMPARE(bench.find<QLabel>("Progress")->text(), QString());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        for (const char* name : {"BtHmi_Download", "BtHmi_Upload", "FrameZR", "FramePC", "PingNG"})
            QVERIFY2(bench.find(name)->isEnabled(), name);

        // action: the user clicks PingNG now and then until the terminal answers
        QElapsedTimer sinceClick;
        int clicks = 0;
        const auto clickUntilConnected = [&] {
            if (!sinceClick.isValid() || sinceClick.elapsed() >= 500) {
                QTest::mouseClick(bench.find("PingNG"), Qt::LeftButton);
                sinceClick.restart();
                ++clicks;
            }
            return bench.window->reportText().endsWith(kConnected + "\r\n");
        };
        QTRY_VERIFY_WITH_TIMEOUT(clickUntilConnected(), 60000);

        // verify
        QVERIFY(!bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
        QVERIFY(bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(bench.window->workbench().link().connection() != kNoHandle);
        const QStringList log = sim.log();
        QVERIFY(log.lastIndexOf("FTP LOGIN default") > log.indexOf("TELNET reset"));
        QVERIFY2(clicks > 1, "the terminal was back at the first click: the restart was not slow enough");
        QCOMPARE(bench.dialogs().unscripted, 0);
    }

    // The window paints what each file changed while the terminal works on the next file's first
    // command, not after that file: the first paint of the progress line with k dots comes after
    // the k-th file was sent and before the next one is.
    void paintsWhileTheTerminalWorks()
    {
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--restart-seconds", "0"}}), qPrintable(sim.errorText()));
        QTemporaryDir local;
        QVERIFY(writeTree(
            local.path(),
            {{"Line1.ipp", "project"}, {"Line1/a.bin", "a"}, {"Line1/b.bin", "b"}, {"Line1/c.bin", "c"}}));
        LiveWindow live(sim);
        WindowBench& bench = *live.bench;
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        bench.window->setProjectText(local.filePath("Line1.ipp"));
        bench.dialogs().messageAnswers = {MsgAnswer::Ok};
        auto* progress = bench.find<QLabel>("Progress");
        // Each paint of the line: its text, and how many files the terminal had been asked to store.
        QList<std::pair<QString, int>> paints;
        const auto stored = [&] { return int(sim.log().filter(QRegularExpression("^FTP STOR ")).size()); };
        EventSpy spy(progress, QEvent::Paint, [&] { paints.append({progress->text(), stored()}); });
        // The same for the report: the lines its box held when it was painted.
        auto* report = bench.find<QPlainTextEdit>("Report");
        QList<std::pair<QString, int>> reportPaints;
        EventSpy reportSpy(report->viewport(), QEvent::Paint, [&] {
            reportPaints.append({report->toPlainText(), stored()});
        });

        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        QVERIFY2(bench.window->reportText().contains("c.bin\r\n") &&
                     bench.window->reportText().contains("Download Completed\r\n"),
                 qPrintable(bench.window->reportText()));
        for (int dots = 1; dots <= 3; ++dots) {
            const QString text = caption::Downloading + QString(dots, u'.');
            const auto first = std::find_if(paints.begin(), paints.end(),
                                            [&](const auto& paint) { return paint.first == text; });
            QVERIFY2(first != paints.end(), qPrintable(text));
            QCOMPARE(first->second, dots);
        }
        // A sent file's report line is painted while the files after it go: at the latest by the
        // time the terminal is asked for the next file but one.
        const QStringList sent{"Line1.ipp", "a.bin"};
        for (int k = 0; k < sent.size(); ++k) {
            const auto first = std::find_if(reportPaints.begin(), reportPaints.end(), [&](const auto& paint) {
                return paint.first.split(u'\n').contains(sent[k]);
            });
            QVERIFY2(first != reportPaints.end(), qPrintable(sent[k]));
            QVERIFY2(first->second <= k + 2,
                     qPrintable(
                         QStringLiteral("%1 first painted after %2 STORs").arg(sent[k]).arg(first->second)));
        }
    }

    // Through the window: a file the terminal refuses, and a terminal that does not name its login
    // directory. The report says what happened, the indicators tell the truth, and the next
    // download works.
    void terminalFaultsInTheWindow_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QStringList>("lines"); // the report's lines of the transfer, in order

        QTest::newRow("refused STOR")
            << QStringList{"--fail-stor", "a.bin"} << Transfer::Download
            << QStringList{"Line1.ipp", "B.Ini",
                           "1 file(s) could not be sent: a.bin (550 Cannot store a.bin.)",
                           "Download completed with errors", kConnected};
        QTest::newRow("unquoted PWD reply")
            << QStringList{"--pwd-unquoted"} << Transfer::Upload
            << QStringList{"OLD.IPP", "A.INI", "Upload Completed", kConnected};
    }

    void terminalFaultsInTheWindow()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(Transfer, transfer);
        QFETCH(QStringList, lines);

        // setup
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = simArguments + QStringList{"--restart-seconds", "0"}}),
                 qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/OLD.IPP", "old");
        sim.putFile("/fr0/ETC/A.INI", "[A]\r\n");
        QTemporaryDir local;
        QVERIFY(writeTree(local.path(),
                          {{"Line1.ipp", "project"}, {"Line1/a.bin", "a"}, {"Line1/B.Ini", "[B]"}}));
        LiveWindow live(sim);
        WindowBench& bench = *live.bench;
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        const QString project = local.filePath(transfer == Transfer::Download ? "Line1.ipp" : "Up.ipp");
        bench.window->setProjectText(project);
        bench.dialogs().messageAnswers = {transfer == Transfer::Download ? MsgAnswer::Ok : MsgAnswer::Yes,
                                          MsgAnswer::Ok};

        // action
        QTest::mouseClick(bench.find(transfer == Transfer::Download ? "BtHmi_Download" : "BtHmi_Upload"),
                          Qt::LeftButton);

        // verify: the report, then indicators and buttons as for a connection that is open
        QStringList report = bench.window->reportText().split("\r\n");
        report.removeLast();
        QVERIFY2(inOrder(report, lines), qPrintable(report.join(" | ")));
        QCOMPARE(report.last(), lines.last());
        // Exactly the files that arrived: a file not sent has no line of its own.
        QVERIFY2(report.filter(QStringLiteral("Not sent")).isEmpty(), qPrintable(report.join(" | ")));
        for (const QString& stale :
             {QStringLiteral("0"), QStringLiteral("6"), QStringLiteral("Download Completed")})
            QVERIFY2(!report.contains(stale), qPrintable(report.join(" | ")));
        QVERIFY(!bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
        for (const char* name : {"BtHmi_Download", "BtHmi_Upload", "FrameZR", "FramePC"})
            QVERIFY2(bench.find(name)->isEnabled(), name);
        QCOMPARE(bench.find<QLabel>("Progress")->text(), QString());

        // action: the next download, of a project the terminal takes whole
        QVERIFY(writeTree(local.path(), {{"Next.ipp", "next"}, {"Next/c.dat", "c"}}));
        bench.window->setProjectText(local.filePath("Next.ipp"));
        bench.dialogs().messageAnswers = {MsgAnswer::Ok, MsgAnswer::Ok};
        QTest::mouseClick(bench.find("BtHmi_Download"), Qt::LeftButton);

        // verify: the login directory holds the new project alone, and the window is connected
        QCOMPARE(sim.filesIn("/fr0/APP"), (QStringList{"Next.ipp", "c.dat"}));
        QVERIFY2(bench.window->reportText().endsWith("Download Completed\r\nConnected to 127.0.0.1\r\n"),
                 qPrintable(bench.window->reportText()));
        QVERIFY(!bench.find("PingOk")->isHidden());
        QCOMPARE(bench.dialogs().unscripted, 0);
    }
};

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
