// The upload's endings and the local folder step, over a scripted FTP service: the cases a real
// terminal does not produce on demand (a listing that finds nothing, a failing fetch, a way back that
// fails) and the exact order of the end step.
#include "link/FtpLink.h"
#include "lists/ProjectList.h"
#include "net/ErrorCodes.h"
#include "storage/LocalFolder.h"
#include "support/FakeServices.h"
#include "transfer/Upload.h"
#include "transfer/Verify.h"
#include "view/ProgressLine.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace tav;

namespace {

// A terminal as scripted listings per directory; records every call it is asked.
class ScriptedFtp : public UnreachableFtp {
public:
    QMap<QString, QStringList> listings;     // directory -> raw lines (leading lines included)
    QMap<QString, std::uint32_t> openErrors; // directory -> error of the opening call
    int failFetch = -1;                      // this fetch of the first listing fails (from 1) ...
    std::uint32_t fetchError = 0;            // ... with this error
    bool failWayBack = false;                // the change back to the start directory fails
    bool startKnown = true;                  // the layer learnt the start directory at login
    bool connects = false;                   // a new connection can be opened
    // Directory the next listing is taken from. It moves only on a successful change or a new
    // connection, so a refused change leaves it where it was.
    QString cwd = QStringLiteral("/fr0/APP");
    // Calls in the order made, entered before their outcome is decided, so refused ones are here
    // too. Fetches of a listing's next line are not entered.
    QStringList calls;
    // Handles given out by findFirstFile and not closed yet; a test checks that it is empty at the
    // end to prove that each listing was closed on its way out.
    QSet<tav::InternetHandle> openFinds;
    // Optional hook run with each recorded call, prefixed with "ftp ", at the moment of the call.
    // It lets a test weave the calls into another trace.
    std::function<void(const QString&)> onCall;
    static constexpr tav::InternetHandle kFirstFind = 101; // apart from the connection's handle 1

    // Opens a listing of cwd. The pattern is only recorded, not applied, so a script must hold
    // just the names that should match. As with the Windows call, the first line is delivered here
    // and the rest come from findNextFile.
    tav::InternetHandle findFirstFile(tav::InternetHandle, const QString& pattern,
                                          tav::FindData& data) override
    {
        record(QStringLiteral("LIST ") + pattern + QStringLiteral(" in ") + cwd);
        // A scripted error wins even where lines are scripted for the directory. Without one, an
        // empty or absent listing fails with NoMoreFiles. A failed opening uses up no handle, so
        // the next successful one may still be 101.
        if (openErrors.contains(cwd) || listings.value(cwd).isEmpty())
            return fail(openErrors.value(cwd, err::NoMoreFiles), kNoHandle);
        m_lines = listings.value(cwd);
        m_next = 0;
        m_fetches = 0;
        fill(data);
        m_error = 0;
        openFinds.insert(++m_lastFind);
        return m_lastFind;
    }
    // Delivers the following line, or fails for a handle that is not open, at the scripted fetch,
    // or at the end of the lines.
    bool findNextFile(tav::InternetHandle find, tav::FindData& data) override
    {
        if (!openFinds.contains(find))
            return fail(err::InvalidHandle, false);
        if (find == kFirstFind && ++m_fetches == failFetch)
            return fail(fetchError, false);
        if (m_next >= m_lines.size())
            return fail(err::NoMoreFiles, false);
        fill(data);
        m_error = 0;
        return true;
    }
    // Takes listing and connection handles alike; removing one that is not an open listing changes
    // nothing.
    bool closeHandle(tav::InternetHandle handle) override
    {
        record(QStringLiteral("CLOSE %1").arg(handle));
        openFinds.remove(handle);
        m_error = 0;
        return true;
    }
    bool fetchFile(tav::InternetHandle, const QString& name, const QString& path,
                     tav::TransferType type) override
    {
        record(QStringLiteral("RETR %1 %2 %3").arg(name, path, type == TransferType::Ascii ? "A" : "I"));
        // As a real fetch does: the local file is there afterwards.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail(err::AccessDenied, false);
        m_error = 0;
        return true;
    }
    // The check sees no bytes here: the listings of these tests carry names, not sizes.
    bool fetchFile(tav::InternetHandle connection, const QString& name, const QString& path,
                     tav::TransferType type, const tav::ReceiveCheck&) override
    {
        // The check is dropped and the call passed on, so either overload leaves one and the same
        // RETR entry.
        return fetchFile(connection, name, path, type);
    }
    bool setCurrentDirectory(tav::InternetHandle, const QString& directory) override
    {
        record(QStringLiteral("CWD ") + directory);
        // Only the change to the start directory can be made to fail; the one to /fr0/ETC still
        // works. The attempt is already recorded by then, which is why the rows with a failing way
        // back still expect both directories.
        if (failWayBack && directory == QStringLiteral("/fr0/APP"))
            return fail(err::ExtendedError, false);
        cwd = directory;
        m_error = 0;
        return true;
    }
    // Answers with handle 2, which differs from the rig's initial connection 1, or with no handle
    // and CannotConnect.
    tav::InternetHandle connectTo(tav::InternetHandle, const QString& server, quint16, const QString&,
                                         const QString&) override
    {
        record(QStringLiteral("CONNECT ") + server);
        m_error = connects ? 0 : err::CannotConnect;
        // A new login starts in the login directory, whatever directory the old connection had
        // been left in.
        if (connects)
            cwd = QStringLiteral("/fr0/APP");
        return connects ? 2 : kNoHandle;
    }
    // An empty string stands for a start directory that was not learnt, leaving the upload no path
    // to change back to.
    QString startDirectory(tav::InternetHandle) const override
    {
        return startKnown ? QStringLiteral("/fr0/APP") : QString();
    }
    // Holds the outcome of the latest call that sets it: 0 after a success, otherwise the error
    // given to fail().
    std::uint32_t lastError() const override { return m_error; }

private:
    void record(const QString& call)
    {
        calls << call;
        if (onCall)
            onCall(QStringLiteral("ftp ") + call);
    }
    // Sets the error and hands back the caller's failure value in one expression, so that one
    // helper serves calls returning a bool and calls returning a handle.
    template <typename T> T fail(std::uint32_t error, T value)
    {
        m_error = error;
        return value;
    }
    // Copies the next scripted line and moves on. Callers make sure that a line is left. The line
    // must fit into data.line, as the copy writes as many bytes as the line has.
    void fill(tav::FindData& data)
    {
        // Clears what a longer previous line left behind; otherwise its tail would be read as part
        // of a shorter name.
        data.line.fill('\0');
        const QByteArray line = m_lines[m_next++].toLatin1();
        std::copy(line.begin(), line.end(), data.line.begin());
    }
    // The lines and the position are shared by all handles, so listings must be read one after the
    // other: opening a second one replaces the lines of the first.
    QStringList m_lines;
    qsizetype m_next = 0;
    // Raised before use, so the first listing opened is 101 and the second 102; a handle is not
    // given out twice.
    tav::InternetHandle m_lastFind = kFirstFind - 1;
    int m_fetches = 0;
    std::uint32_t m_error = 0;
};

// A raw listing line with the name at index 57, behind blanks where a server would put the other
// columns.
QString line(const QString& name)
{
    return QString(57, u' ') + name;
}

// A "*.*" listing: a total line and the two dot entries come before the names. Even without names
// it has three lines, so it opens successfully, unlike an empty list.
QStringList projectListing(const QStringList& names)
{
    QStringList lines{QStringLiteral("total"), line(QStringLiteral(".")), line(QStringLiteral(".."))};
    for (const QString& name : names)
        lines << line(name);
    return lines;
}

// A "*.INI" listing, with just the total line ahead of the names and no dot entries.
QStringList iniListing(const QStringList& names)
{
    QStringList lines{QStringLiteral("total")};
    for (const QString& name : names)
        lines << line(name);
    return lines;
}

QStringList reportLines(const MainView& view)
{
    // Each report line ends in CR LF, so the split leaves an empty last part: "A\r\nB\r\n" gives
    // A, B and an empty string. An empty report splits into one empty part and so becomes an empty
    // list.
    QStringList lines = view.reportText().split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// The upload over the scripted terminal, with a project in a fresh local folder.
struct UploadRig {
    // The order of these members matters: they are built from top to bottom, and each refers to
    // ones above it. TestContext needs the service, the link and the project list need the
    // context, and the upload needs all of them.
    ScriptedFtp ftp;
    TestContext t{&ftp};
    ProjectList projects{t.view, t.services.dialogs, t.state.projects, t.state.paths};
    FtpLink link{t.view, t.services.ftp, t.config, t.state.terminals, t.state.ftp};
    Upload upload{t.view, t.services.ftp, t.services.dialogs, t.config, t.state.terminals, t.state.paths,
                  link,   projects};
    // Every rig gets its own folder, removed together with it, so files received in one row cannot
    // be met by the next.
    QTemporaryDir local;

    UploadRig()
    {
        showTerminals(t, {QStringLiteral("127.0.0.1")}, 0);
        // Starts with the reachable sign on, so endings that never touch the indicators are
        // expected to leave it showing.
        t.view.setControlVisible(Control::ReachableSign, true);
        // The upload begins already connected; a CONNECT call therefore means that the connection
        // was opened anew.
        t.state.ftp.connection = 1;
        t.view.setProjectText(local.filePath(QStringLiteral("Line1.ipp")));
        // Yes to the "Replace ... ?" question, without which nothing would be received.
        t.fakes.dialogs.messageAnswers = {MsgAnswer::Yes};
        // The scripted listings carry names, not sizes: nothing here could be verified.
        t.config.verifyTransfers = false;
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class UploadRulesTest : public QObject {
    Q_OBJECT
private slots:
    void endings_data()
    {
        QTest::addColumn<QStringList>("app");   // raw lines; none: the listing finds nothing
        QTest::addColumn<uint>("appOpenError"); // 0: the listing opens
        QTest::addColumn<QStringList>("etc");
        QTest::addColumn<int>("failFetch"); // of the "*.*" listing, counted from 1; -1: none
        QTest::addColumn<uint>("fetchError");
        QTest::addColumn<bool>("failWayBack");
        QTest::addColumn<bool>("startKnown");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QStringList>("directories"); // the CWD calls, in order
        QTest::addColumn<bool>("connectionKept");
        QTest::addColumn<bool>("pingOk"); // which indicator shows at the end: PingOk, or else PingNG

        const QStringList app = projectListing({"A.DAT"});
        const QStringList etc = iniListing({"A.INI"});
        const QStringList nothing;
        const QStringList noCwd;
        const QStringList thereAndBack{"/fr0/ETC", "/fr0/APP"};

        // Values follow the order of the columns and must have exactly their types, hence 0u for
        // the uint columns. Expected here: one line per received file, the closing line and the
        // way to /fr0/ETC and back.
        QTest::newRow("completed") << app << 0u << etc << -1 << 0u << false << true << false
                                   << QStringList{"A.DAT", "A.INI", "Upload Completed"} << true
                                   << thereAndBack << true << true;
        // A listing of nothing at all, neither for the pattern nor whole, is an empty directory, as
        // a common server lists one.
        QTest::newRow("project listing finds nothing: an empty directory")
            << nothing << 0u << etc << -1 << 0u << false << true << false
            << QStringList{"A.INI", "Upload Completed"} << true << thereAndBack << true << true;
        // The lines of app are never seen, as the scripted error stops the opening. The upload
        // ends with the number alone, without having left the start directory, so no way back is
        // needed.
        QTest::newRow("project listing refused by the terminal")
            << app << 12003u << etc << -1 << 0u << false << true << false << QStringList{"12003"} << false
            << noCwd << true << true;
        // Fetches 1 and 2 bring the dot entries, 3 brings A.DAT and 4 fails before B.DAT is seen.
        // What was received stays in the report, and the INI step is not reached.
        QTest::newRow("fetch fails half-way through the project files")
            << projectListing({"A.DAT", "B.DAT"}) << 0u << etc << 4 << 12030u << false << true << false
            << QStringList{"A.DAT", "12030"} << false << noCwd << true << true;
        // Fetch 3 would have brought A.DAT, so no file is received at all.
        QTest::newRow("a fetch failing with 12003 is the last line")
            << app << 0u << etc << 3 << 12003u << false << true << false << QStringList{"12003"} << false
            << noCwd << true << true;
        QTest::newRow("settings directory without INI files")
            << app << 0u << nothing << -1 << 0u << false << true << false
            << QStringList{"A.DAT", "Upload Completed"} << true << thereAndBack << true << true;
        QTest::newRow("leading entries only: no project file, on to the INI files")
            << projectListing({}) << 0u << etc << -1 << 0u << false << true << false
            << QStringList{"A.INI", "Upload Completed"} << true << thereAndBack << true << true;
        // Where the way back is unknown or fails, the connection is opened anew, and the indicators
        // tell whether that worked.
        const QStringList notReopened{"Unable to open a connexion to 127.0.0.1", "12029",
                                      "Be sur that ZR FTP access is set to 'enable'"};
        // The completion line and the box come before the way back, so its failure is reported
        // after "Upload Completed" and does not take the success away.
        QTest::newRow("way back fails: opened anew")
            << app << 0u << etc << -1 << 0u << true << true << true
            << QStringList{"A.DAT", "A.INI", "Upload Completed", "12003", "Connected to 127.0.0.1"} << true
            << thereAndBack << true << true;
        QTest::newRow("way back fails, the terminal gone: PingNG")
            << app << 0u << etc << -1 << 0u << true << true << false
            << (QStringList{"A.DAT", "A.INI", "Upload Completed", "12003"} + notReopened) << true
            << thereAndBack << false << false;
        // No change of directory is tried here, so no error number is reported and /fr0/ETC is the
        // only CWD call.
        QTest::newRow("start directory unknown: opened anew, no number")
            << app << 0u << etc << -1 << 0u << false << false << true
            << QStringList{"A.DAT", "A.INI", "Upload Completed", "Connected to 127.0.0.1"} << true
            << QStringList{"/fr0/ETC"} << true << true;
        QTest::newRow("start directory unknown, the terminal gone: PingNG")
            << app << 0u << etc << -1 << 0u << false << false << false
            << (QStringList{"A.DAT", "A.INI", "Upload Completed"} + notReopened) << true
            << QStringList{"/fr0/ETC"} << false << false;
    }

    // Scripts the terminal from the row, runs one upload and then checks both what the user sees
    // and the state left for the next transfer.
    void endings()
    {
        QFETCH(QStringList, app);
        QFETCH(uint, appOpenError);
        QFETCH(QStringList, etc);
        QFETCH(int, failFetch);
        QFETCH(uint, fetchError);
        QFETCH(bool, failWayBack);
        QFETCH(bool, startKnown);
        QFETCH(bool, connects);
        QFETCH(QStringList, report);
        QFETCH(bool, box);
        QFETCH(QStringList, directories);
        QFETCH(bool, connectionKept);
        QFETCH(bool, pingOk);

        // setup
        UploadRig rig;
        rig.ftp.listings[QStringLiteral("/fr0/APP")] = app;
        rig.ftp.listings[QStringLiteral("/fr0/ETC")] = etc;
        // The entry is made only for a real error: its mere presence makes the opening fail, even
        // with the value 0.
        if (appOpenError)
            rig.ftp.openErrors[QStringLiteral("/fr0/APP")] = appOpenError;
        rig.ftp.failFetch = failFetch;
        rig.ftp.fetchError = fetchError;
        rig.ftp.failWayBack = failWayBack;
        rig.ftp.startKnown = startKnown;
        rig.ftp.connects = connects;

        // action
        rig.upload.runUpload();

        // verify
        QCOMPARE(reportLines(rig.t.view), report);
        const QStringList boxes = rig.t.fakes.dialogs.messageTexts();
        // The first box is always the "Replace" question; the second is the success message, which
        // must be absent after an upload that broke off.
        QCOMPARE(boxes.size(), box ? 2 : 1);
        if (box)
            QCOMPARE(boxes.last(), QStringLiteral("Upload successfully completed"));
        QStringList changes;
        for (const QString& call : rig.ftp.calls)
            if (call.startsWith(u"CWD "))
                changes << call.mid(4);
        QCOMPARE(changes, directories);
        // Listings must be closed on every ending, also when a fetch failed in the middle of one.
        QVERIFY(rig.ftp.openFinds.isEmpty());
        QCOMPARE(rig.t.state.ftp.connection != kNoHandle, connectionKept);
        QCOMPARE(rig.t.view.progressText(), QString());
        QVERIFY(!rig.t.view.hourglass());
        QCOMPARE(rig.t.view.controlVisible(Control::ReachableSign), pingOk);
        QCOMPARE(rig.t.view.controlVisible(Control::UnreachableSign), !pingOk);
        // As after any failed connection: the buttons stay usable, so the user can try again.
        for (Control c : {Control::Upload, Control::Download, Control::TerminalFrame, Control::PcFrame})
            QVERIFY2(rig.t.view.controlEnabled(c), qPrintable(HeadlessView::nameOf(c)));
        // After a new connection the next transfer starts in the login directory.
        if (connects)
            QCOMPARE(rig.ftp.cwd, QStringLiteral("/fr0/APP"));
    }

    // An INI file received in ASCII: what the PC then holds, and whether its size is the listed one
    // line ends aside. The terminal's file is 13 bytes of CR LF lines, or 11 of LF lines.
    void iniLineEnds_data()
    {
        QTest::addColumn<QByteArray>("wire"); // what the server sent in TYPE A
        QTest::addColumn<qint64>("listed");   // the size its listing gives
        QTest::addColumn<QByteArray>("onPc");
        QTest::addColumn<bool>("matches");
        // 6 + 2 + 3 + 2 = 13 bytes; with LF alone the two lines take 11.
        const QByteArray crlf = "[Keep]\r\nA=1\r\n";
        QTest::newRow("CR LF sent as it is (vsftpd)") << crlf << qint64(13) << crlf << true;
        // 15 bytes arrive. One CR of each doubled pair is dropped, which gives the 13 bytes
        // listed.
        QTest::newRow("CR LF sent as CR CR LF (pure-ftpd, inetutils-ftpd)")
            << QByteArray("[Keep]\r\r\nA=1\r\r\n") << qint64(13) << crlf << true;
        QTest::newRow("LF lines sent as CR LF (proftpd)") << crlf << qint64(11) << crlf << true;
        QTest::newRow("cut after the first line")
            << QByteArray("[Keep]\r\r\n") << qint64(13) << QByteArray("[Keep]\r\n") << false;
        // The PC text is 12 bytes, or 10 with its line ends counted as LF; neither is the 13
        // listed.
        QTest::newRow("one byte short")
            << QByteArray("[Keep]\r\r\nA=\r\r\n") << qint64(13) << QByteArray("[Keep]\r\nA=\r\n") << false;
        // Of three CRs before the LF just one is dropped, so 7 bytes become 6, and the lone CR at
        // the end stays.
        QTest::newRow("a CR run kept but for one")
            << QByteArray("a\r\r\r\nb\r") << qint64(5) << QByteArray("a\r\r\nb\r") << false;
        QTest::newRow("empty") << QByteArray() << qint64(0) << QByteArray() << true;
        // The file is read in pieces of 64 KiB: the CRs of a line end on both sides of a piece's end.
        const QByteArray filler(64 * 1024 - 1, 'x');
        QTest::newRow("CR CR LF across a piece's end") << filler + "\r\r\n"
                                                       << qint64(filler.size() + 2) << filler + "\r\n"
                                                       << true;
    }
    void iniLineEnds()
    {
        QFETCH(QByteArray, wire);
        QFETCH(qint64, listed);
        QFETCH(QByteArray, onPc);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        QFile received(dir.filePath("wire"));
        QVERIFY(received.open(QIODevice::WriteOnly) && received.write(wire) == wire.size());
        // Closing writes out what QFile still buffers; the copy below opens the file by its path.
        received.close();
        LocalFileWriter out(dir.filePath("KEEPME.INI"));
        const ReceivedText text = copyReceivedText(dir.filePath("wire"), out);
        QCOMPARE(text.error, 0);
        // The size counts the bytes as received, before any CR is dropped: 15, not 13, for the
        // doubled line ends.
        QCOMPARE(text.size, wire.size());
        QVERIFY(out.commit());
        QFile pc(dir.filePath("KEEPME.INI"));
        QVERIFY(pc.open(QIODevice::ReadOnly));
        QCOMPARE(pc.readAll(), onPc);
        QCOMPARE(receivedTextMatches(text, listed), matches);
        // The PC's CR LF text and the terminal's LF copy of it are the same lines; other bytes differ.
        QFile lf(dir.filePath("lf.ini"));
        QVERIFY(lf.open(QIODevice::WriteOnly) && lf.write(QByteArray(onPc).replace("\r\n", "\n")) >= 0);
        lf.close();
        // A CR left in front of a CR LF belongs to the line itself, so turning CR LF into LF no
        // longer gives the same text.
        QCOMPARE(sameText(dir.filePath("KEEPME.INI"), dir.filePath("lf.ini")), !onPc.contains("\r\r"));
        QVERIFY(sameText(dir.filePath("KEEPME.INI"), dir.filePath("KEEPME.INI")));
        // Where the copy changed something, the raw bytes must count as a different text: a
        // doubled CR is not just another kind of line end.
        if (!onPc.isEmpty())
            QVERIFY(!sameText(dir.filePath("KEEPME.INI"), dir.filePath("wire")) || wire == onPc);
    }

    // Puts window changes, FTP calls and message boxes into one list and compares it whole, so any
    // step that moves, is missing or is added fails the test.
    void windowOrder()
    {
        // setup
        UploadRig rig;
        rig.ftp.listings[QStringLiteral("/fr0/APP")] = projectListing({"LINE1.IPP"});
        rig.ftp.listings[QStringLiteral("/fr0/ETC")] = iniListing({"A.INI"});
        // Switched on only after the rig is built, so that its own preparations do not appear in
        // the trace.
        rig.t.view.tracing = true;
        rig.ftp.onCall = [&](const QString& call) { rig.t.view.trace << call; };
        rig.t.fakes.dialogs.onMessage = [&](const MessageRequest& request) {
            rig.t.view.trace << QStringLiteral("box ") + request.text;
        };

        // action
        rig.upload.runUpload();

        // verify: the paths of the project text, binary for the project file, ASCII for the INI
        const QString file = rig.local.filePath(QStringLiteral("Line1.ipp"));
        const QString folder = rig.local.filePath(QStringLiteral("Line1"));
        QVERIFY(QFileInfo(folder).isDir());
        // An INI file arrives beside the project and is written into it as the terminal holds it.
        const qsizetype ini = rig.t.view.trace.indexOf(QRegularExpression("^ftp RETR A.INI .* A$"));
        QVERIFY2(ini >= 0, qPrintable(rig.t.view.trace.join(u'\n')));
        QVERIFY(!rig.t.view.trace[ini].contains(folder));
        QVERIFY(QFileInfo::exists(folder + "/A.INI"));
        rig.t.view.trace[ini] = "ftp RETR A.INI (staged) A";
        // The progress text gains one dot per received file. The first listing is closed before
        // the directory changes, and the way back comes only after the success box has been
        // answered.
        QCOMPARE(rig.t.view.trace, (QStringList{"box Replace " + file + " ?",
                                                "report cleared",
                                                "hourglass on",
                                                "BtHmi_Upload disabled",
                                                "BtHmi_Download disabled",
                                                "FrameZR disabled",
                                                "FramePC disabled",
                                                "progress Uploading ",
                                                "window painted",
                                                "DeleteProg shown",
                                                "ftp LIST *.* in /fr0/APP",
                                                "ftp RETR LINE1.IPP " + file + " I",
                                                "progress Uploading .",
                                                "progress painted Uploading .",
                                                "ftp CLOSE 101",
                                                "ftp CWD /fr0/ETC",
                                                "ftp LIST *.INI in /fr0/ETC",
                                                "ftp RETR A.INI (staged) A",
                                                "progress Uploading ..",
                                                "progress painted Uploading ..",
                                                "ftp CLOSE 102",
                                                "hourglass off",
                                                "box Upload successfully completed",
                                                "hourglass off",
                                                "ftp CWD /fr0/APP",
                                                "BtHmi_Upload enabled",
                                                "BtHmi_Download enabled",
                                                "progress ",
                                                "FrameZR enabled",
                                                "FramePC enabled"}));
        const MessageRequest& done = rig.t.fakes.dialogs.asked.last().message;
        QCOMPARE(done.title, QStringLiteral("Tavorlin"));
        QCOMPARE(done.buttons, MsgButtons::Ok);
    }

    void unusableProjectText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("too short to derive paths") << "ab";
        // Without a folder it would write wherever the program happened to be started.
        QTest::newRow("no folder") << "Line1.ipp";
    }

    void unusableProjectText()
    {
        QFETCH(QString, text);
        // setup: the paths still hold those of an earlier project
        UploadRig rig;
        rig.ftp.listings[QStringLiteral("/fr0/APP")] = projectListing({"A.DAT"});
        // Fills the paths as an earlier upload would have; if the bad text were not refused, the
        // files would go to that project.
        splitProjectPath(rig.local.filePath(QStringLiteral("Earlier.ipp")), rig.t.state.paths);
        // A copy, because the upload works on the rig's own paths by reference.
        const ProjectPaths before = rig.t.state.paths;
        rig.t.view.setProjectText(text);

        // action
        rig.upload.runUpload();

        // verify: refused before anything is received into the earlier project
        QCOMPARE(rig.t.fakes.dialogs.messageTexts(),
                 (QStringList{"Replace " + text + " ?", "Invalid project file name: " + text}));
        QVERIFY(rig.ftp.calls.isEmpty());
        QCOMPARE(rig.t.state.paths.projectFolder, before.projectFolder);
        QVERIFY(!QFileInfo::exists(before.projectFolder));
        QCOMPARE(rig.t.view.reportText(), QString());
    }

    void createFolder_data()
    {
        // Steps separated by semicolons, words by blanks: "dir Q;link Q P" makes folder Q and then
        // a link P pointing to it. Names can therefore contain neither character.
        QTest::addColumn<QString>("setup"); // what stands in the temporary folder first
        QTest::addColumn<QString>("path");  // relative to it
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("folderAfter");

        QTest::newRow("new folder") << ""
                                    << "P" << 0u << true;
        QTest::newRow("existing folder") << "dir P"
                                         << "P" << 58u << true;
        QTest::newRow("link to a folder") << "dir Q;link Q P"
                                          << "P" << 58u << true;
        QTest::newRow("parent missing") << ""
                                        << "missing/P" << 3u << false;
        QTest::newRow("parent is a file") << "file F"
                                          << "F/P" << 3u << false;
        QTest::newRow("a file stands there") << "file P"
                                             << "P" << 80u << false;
        QTest::newRow("dangling link stands there") << "link nowhere P"
                                                    << "P" << 80u << false;
        QTest::newRow("read-only parent") << "readonly R"
                                          << "R/P" << 5u << false;
        // 300 characters are more than the 255 bytes that common Unix file systems allow for one
        // name.
        QTest::newRow("name too long") << "" << QString(300, u'n') << 123u << false;
    }

    void createFolder()
    {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(uint, code);
        QFETCH(bool, folderAfter);

        // setup
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& step : setup.split(u';', Qt::SkipEmptyParts)) {
            const QStringList words = step.split(u' ');
            if (words[0] == u"dir") {
                QVERIFY(QDir(dir.path()).mkdir(words[1]));
            } else if (words[0] == u"file") {
                QFile file(dir.filePath(words[1]));
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else if (words[0] == u"link") {
                // The target is stored as written, so a relative name is resolved from the link's
                // own folder and need not exist.
                QVERIFY(QFile::link(words[1], dir.filePath(words[2])));
            } else if (words[0] == u"readonly") {
                if (::geteuid() == 0)
                    QSKIP("root is never refused access, so a read-only folder cannot show the refusal");
                QVERIFY(QDir(dir.path()).mkdir(words[1]));
                // Reading and entering stay allowed, so that only the creation inside can be
                // refused.
                QVERIFY(QFile::setPermissions(dir.filePath(words[1]), QFile::ReadOwner | QFile::ExeOwner));
            }
        }

        // action
        const std::uint32_t result = tav::createFolder(dir.filePath(path));

        // verify
        QCOMPARE(uint(result), code);
        // isDir() follows links: true for a link to a folder, false for a dangling one or a file.
        QCOMPARE(QFileInfo(dir.filePath(path)).isDir(), folderAfter);
        // Gives write access back before the temporary folder is removed at the end of the test.
        if (setup.startsWith(u"readonly"))
            QFile::setPermissions(dir.filePath(QStringLiteral("R")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A C string ends at the first NUL, so "P", NUL, "x" handed on unchecked would create P, a
    // folder nobody asked for. The last check proves that it was not made.
    void createFolderRefusesNamesThatCutShort()
    {
        QTemporaryDir dir;
        QCOMPARE(uint(tav::createFolder(QString())), uint(folder::InvalidName));
        QCOMPARE(uint(tav::createFolder(dir.filePath(QStringLiteral("P")) + QChar(u'\0') + u'x')),
                 uint(folder::InvalidName));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("P"))));
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(UploadRulesTest)
#include "test_upload_rules.moc"
