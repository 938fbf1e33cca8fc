// The download's own rules: which files are INI files, which remote names may be deleted, and what
// a cleaning listing that cannot be read leads to.
#include "support/FakeServices.h"
#include "support/ScriptedListingFtp.h"

#include "link/FtpLink.h"
#include "link/RemoteListing.h"
#include "lists/ProjectList.h"
#include "transfer/Backup.h"
#include "transfer/Download.h"
#include "transfer/Restart.h"
#include "transfer/Verify.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace tav;

namespace {

class CountingTcp : public ClosedTcp {
public:
    int connects = 0;
    void open(const QString&, quint16) override { ++connects; }
};

QString entryLine(const QString& name)
{
    return QStringLiteral("-rw-rw-rw-   1 root     root              5 Jan 01 00:00 ") + name;
}

} // namespace

class DownloadRulesTest : public QObject {
    Q_OBJECT
private slots:
    // What the terminal may list for a sent file: its size, or for an ASCII file also its size
    // less its CRs (a terminal that stores LF); received files the other way round.
    void sizeRules_data()
    {
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("returns");
        QTest::addColumn<qint64>("listed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("binary, same size") << false << qint64(10) << qint64(2) << qint64(10) << true;
        QTest::newRow("binary, less its CRs") << false << qint64(10) << qint64(2) << qint64(8) << false;
        QTest::newRow("ASCII, same size") << true << qint64(10) << qint64(2) << qint64(10) << true;
        QTest::newRow("ASCII, stored with LF") << true << qint64(10) << qint64(2) << qint64(8) << true;
        QTest::newRow("ASCII, one byte short") << true << qint64(10) << qint64(2) << qint64(7) << false;
        QTest::newRow("empty file, listed empty") << false << qint64(0) << qint64(0) << qint64(0) << true;
        QTest::newRow("longer on the terminal") << true << qint64(10) << qint64(0) << qint64(11) << false;
    }
    void sizeRules()
    {
        QFETCH(bool, ascii);
        QFETCH(qint64, size);
        QFETCH(qint64, returns);
        QFETCH(qint64, listed);
        QFETCH(bool, matches);
        QCOMPARE(sentSizeMatches(SentFile{"X", size, returns, ascii}, listed), matches);
        const TransferType type = ascii ? TransferType::Ascii : TransferType::Binary;
        // Received: the terminal lists what it stores, the file arrives with CR LF in ASCII.
        QCOMPARE(receivedSizeMatches(ReceivedFile{size, returns}, listed, type), matches);
    }

    void iniFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ini");
        QTest::newRow("upper") << "A.INI" << true;
        QTest::newRow("mixed") << "B.Ini" << true;
        QTest::newRow("no dot") << "xini" << true;
        QTest::newRow("name is ini") << "ini" << true;
        QTest::newRow("shorter, compared whole") << "NI" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("ini inside") << "a.ini.bak" << false;
        QTest::newRow("other") << "a.bin" << false;
        // Compared as upper-cased, not case-folded: the dotless i upper-cases to "I".
        QTest::newRow("dotless i") << QStringLiteral("a.\u0131n\u0131") << true;
        QTest::newRow("other letters") << QStringLiteral("a.\u00efn\u00ef") << false;
    }

    void iniFileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, ini);
        QCOMPARE(isIniFileName(name), ini);
    }

    void safeRemoteName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "OLD.BIN" << true;
        QTest::newRow("dots inside") << "..x" << true;
        QTest::newRow("blank") << " " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent path") << "../x" << false;
        QTest::newRow("absolute") << "/fr0/ETC/A.INI" << false;
        QTest::newRow("backslash") << "..\\x" << false;
    }

    void safeRemoteName()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRemoteName(name), safe);
    }

    // A cleaning listing that cannot be read to its end: its error number alone, nothing deleted or
    // sent, no Telnet link, and the closing steps with the reconnection.
    void cleaningListingUnread_data()
    {
        QTest::addColumn<bool>("starts");
        QTest::addColumn<std::uint32_t>("endError");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("not started") << false << std::uint32_t(0) << "12029"
                                     << QStringList{"find *.*", "close 2", "connect 127.0.0.1"};
        QTest::newRow("failed half-way")
            << true << std::uint32_t(err::ConnectionAborted) << "12030"
            << QStringList{"find *.*", "close 3", "close 2", "connect 127.0.0.1"};
    }

    void cleaningListingUnread()
    {
        QFETCH(bool, starts);
        QFETCH(std::uint32_t, endError);
        QFETCH(QString, reported);
        QFETCH(QStringList, calls);

        // setup: a connected terminal and a project on disk
        ScriptedListingFtp ftp;
        ftp.startFails = !starts;
        ftp.startError = err::CannotConnect;
        ftp.lines = {"total 3", entryLine(".").toLatin1(), entryLine("..").toLatin1(),
                     entryLine("OLD.BIN").toLatin1()};
        ftp.endError = endError;
        CountingTcp telnet;
        TestContext t(&ftp, nullptr, nullptr, &telnet);
        QTemporaryDir dir;
        QFile project(dir.filePath("P.ipp"));
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.close();
        QVERIFY(QDir().mkpath(dir.filePath("P")));
        QFile companion(dir.filePath("P/a.bin"));
        QVERIFY(companion.open(QIODevice::WriteOnly));
        companion.close();

        FtpLink link(t.view, t.services.ftp, t.config, t.state.terminals, t.state.ftp);
        ProjectList projects(t.view, t.services.dialogs, t.state.projects, t.state.paths);
        Restart restart(t.view, t.services.telnet, t.services.dialogs, t.config, t.state.terminals, link);
        // The backup reads the same listing; here the cleaning's own reading is under test.
        t.config.backupBeforeDownload = false;
        Backup backup(t.view, t.services.ftp, link, t.config, t.state.terminals);
        Download download(t.view, t.services.ftp, t.services.dialogs, t.config, t.state.terminals,
                          t.state.paths, link, projects, restart, backup);
        link.openSession();
        showTerminals(t, {"127.0.0.1"}, 0);
        link.openConnection();
        t.view.setProjectText(project.fileName());
        projects.splitProjectPath();
        // The reply flag keeps its value from an earlier restart; set, it ends the tail's waits at once.
        restart.dialogue().replyReceived = true;
        ftp.calls.clear();

        // action
        download.downloadProject();

        // verify
        QCOMPARE(ftp.calls, calls);
        QCOMPARE(t.view.reportText(), reported + "\r\nConnected to 127.0.0.1\r\n");
        QCOMPARE(telnet.connects, 0);
        QCOMPARE(t.fakes.dialogs.messageTexts(), QStringList{"ZR restarting ...."});
        QCOMPARE(t.view.progressText(), QString());
        for (Control c : {Control::Upload, Control::Download, Control::TerminalFrame, Control::PcFrame})
            QVERIFY2(t.view.controlEnabled(c), qPrintable(HeadlessView::nameOf(c)));
    }
};

QTEST_GUILESS_MAIN(DownloadRulesTest)
#include "test_download_rules.moc"
