// Commands that go several in one write: a download over the simulated terminal with pipelining on,
// off and found out after the login, its wire order against what the window and the report show,
// and a terminal that reads one command per write.
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include "storage/IniSettingsStore.h"
#include "workbench/StoredSettings.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tav;

Q_DECLARE_METATYPE(tav::FtpPipelining)

namespace {

const QString kNotice =
    QStringLiteral("The terminal does not take pipelined FTP commands: one at a time from now on");

// Old files on the terminal (the third one refused by the terminal) and a project with companion
// files and one INI file.
const FileMap kOldFiles{{"/fr0/APP/OLD1.BIN", "1"},
                        {"/fr0/APP/OLD2.BIN", "2"},
                        {"/fr0/APP/OLD3.BIN", "3"},
                        {"/fr0/APP/OLD4.BIN", "4"},
                        {"/fr0/APP/OLD5.BIN", "5"}};
const char* const kRefusedName = "OLD3.BIN";

// Replies 10 ms late, as over a link slow enough for the check whether the terminal holds commands
// during a transfer to pay (four round trips of at least 1 ms).
const QStringList kSlowLink{QStringLiteral("--reply-delay"), QStringLiteral("10")};

FileMap project()
{
    FileMap files{
        {"Line1.IPP", binaryContent("project")},
        {"Line1/B.Ini", "[B]\r\nKey=1\r\n"},
        {"Line1/big.bin", binaryContent("big").repeated(300 * 1024 / binaryContent("big").size() + 1)}};
    for (int i = 1; i <= 4; ++i)
        files[QStringLiteral("Line1/c%1.dat").arg(i)] = binaryContent("c" + QByteArray::number(i));
    return files;
}

// A simulated terminal and a bench connected to it. Everything the window does, every report line
// and every FTP line on the wire land in one list, in the order they happen: "report TEXT",
// "window painted", "progress painted TEXT", "> COMMAND" and "< REPLY".
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;

    ~Rig()
    {
        if (bench) // the service outlives the view it traces into
            bench->ftp.setTraceHandler({});
    }

    bool start(const QStringList& simArguments, FtpPipelining pipelining)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options) || !local.isValid() || !writeTree(local.path(), project())) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        for (auto it = kOldFiles.begin(); it != kOldFiles.end(); ++it)
            sim.putFile(it.key(), it.value());
        bench = std::make_unique<LiveBench>(sim);
        bench->workbench().config().ftpPipelining = pipelining;
        bench->workbench().config().restartAfterDownload = false; // the Telnet restart has tests of its own
        HeadlessView& view = bench->view;
        view.tracing = true;
        view.onReport = [&view](const QString& line) { view.trace << QStringLiteral("report ") + line; };
        bench->ftp.setTraceHandler([&view](bool sent, const QString& line) {
            view.trace << (sent ? QStringLiteral("> ") : QStringLiteral("< ")) + line;
        });
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }

    void upload()
    {
        bench->view.setProjectText(local.path() + QStringLiteral("/Line1.IPP"));
        bench->dialogs().messageAnswers = {MsgAnswer::Yes};
        bench->bench->runUpload();
    }

    void download()
    {
        bench->view.setProjectText(local.path() + QStringLiteral("/Line1.IPP"));
        bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        bench->bench->runDownload();
    }

    QStringList events(const QString& prefix) const
    {
        return bench->view.trace.filter(QRegularExpression("^" + prefix));
    }
    // What the window and the report showed, without the wire.
    QStringList shown() const
    {
        QStringList lines;
        for (const QString& line : bench->view.trace)
            if (!line.startsWith(u'>') && !line.startsWith(u'<'))
                lines << line;
        return lines;
    }
    // The wire alone, PORT's argument left out (a new port every time), a reply as its code.
    QStringList wire() const
    {
        QStringList lines;
        for (const QString& line : bench->view.trace)
            if (line.startsWith(u'<'))
                lines << line.left(5);
            else if (line.startsWith(QLatin1String("> PORT ")))
                lines << QStringLiteral("> PORT");
            else if (line.startsWith(u'>'))
                lines << line;
        return lines;
    }
    QStringList terminalLog(const QString& prefix) const
    {
        return sim.log().filter(QRegularExpression("^" + prefix));
    }
};

// The files whose STOR or RETR went before the reply that ended the transfer before theirs.
QStringList wentAhead(const QStringList& wire)
{
    QStringList ahead;
    int open = 0; // transfers whose command went and whose last reply has not come
    for (const QString& line : wire) {
        if (line.startsWith(QLatin1String("> STOR ")) || line.startsWith(QLatin1String("> RETR ")) ||
            line.startsWith(QLatin1String("> LIST"))) {
            if (open > 0)
                ahead << line.mid(7);
            ++open;
        } else if (open > 0 && (line == QLatin1String("< 226") || line == QLatin1String("< 425"))) {
            --open;
        }
    }
    return ahead;
}

// `count` lines of `wire` from the first one that starts with `from`.
QStringList stretch(const QStringList& wire, const QString& from, qsizetype count)
{
    for (qsizetype i = 0; i < wire.size(); ++i)
        if (wire[i].startsWith(from))
            return wire.mid(i, count);
    return {};
}

} // namespace

class FtpPipeliningTest : public QObject {
    Q_OBJECT
private slots:
    // The same download with commands one at a time and pipelined: the window, the report and the
    // terminal's files end the same, with every refusal where it was; on the wire the DELEs go in
    // one write and each file's PORT goes with its STOR, after the window's repaint for it.
    void sameDownloadOnTheWire_data()
    {
        QTest::addColumn<FtpPipelining>("pipelining");
        QTest::newRow("found out after the login") << FtpPipelining::Auto;
        QTest::newRow("on") << FtpPipelining::On;
    }
    void sameDownloadOnTheWire()
    {
        QFETCH(FtpPipelining, pipelining);
        const QStringList simArguments{"--fail-dele", kRefusedName, "--fail-stor", "c2.dat"};
        Rig alone;
        QVERIFY(alone.start(simArguments, FtpPipelining::Off));
        alone.download();
        Rig pipelined;
        QVERIFY(pipelined.start(simArguments, pipelining));
        pipelined.download();

        // What the user sees, in the same order to the last repaint and dot.
        QCOMPARE(pipelined.shown(), alone.shown());
        const QStringList reports = pipelined.events("report ");
        QVERIFY2(reports.contains("report 550 Cannot delete OLD3.BIN."), qPrintable(reports.join(u'\n')));
        QVERIFY(reports.contains("report 1 file(s) could not be deleted"));
        QVERIFY(!reports.filter("could not be sent: c2.dat (550 Cannot store c2.dat.)").isEmpty());
        QVERIFY(
            pipelined.bench->view.paintedProgress.contains("Cleaning " + QString(kOldFiles.size(), u'.')));
        // The terminal got the same commands in the same order, the probe's NOOP aside.
        QStringList commands = pipelined.terminalLog("FTP ");
        commands.removeAll("FTP NOOP");
        QCOMPARE(commands.filter(QRegularExpression("^FTP (DELE|STOR|RETR|CWD|TYPE|LIST)")),
                 alone.terminalLog("FTP (DELE|STOR|RETR|CWD|TYPE|LIST)"));
        // Every file arrived whole, the refused one stayed, the others were deleted.
        const FileMap files = project();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.key().section(u'/', -1);
            if (name == "c2.dat")
                continue;
            const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
            QCOMPARE(pipelined.sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)), it.value());
        }
        QVERIFY(pipelined.sim.filesIn("/fr0/APP").contains(kRefusedName));
        QCOMPARE(pipelined.sim.filesIn("/fr0/APP").filter("OLD"), QStringList{kRefusedName});

        // The wire: the five DELEs in one write, then their five replies.
        const QStringList wire = pipelined.wire();
        const QStringList dele = stretch(wire, "> DELE ", 10);
        QCOMPARE(dele.mid(0, 5), (QStringList{"> DELE OLD1.BIN", "> DELE OLD2.BIN", "> DELE OLD3.BIN",
                                              "> DELE OLD4.BIN", "> DELE OLD5.BIN"}));
        QCOMPARE(dele.mid(5), (QStringList{"< 250", "< 250", "< 550", "< 250", "< 250"}));
        // Each STOR right behind its PORT, both before either reply.
        const QStringList sends = wire.filter(QRegularExpression("^> STOR "));
        QCOMPARE(sends.size(), files.size());
        for (const QString& send : sends) {
            const qsizetype at = wire.indexOf(send);
            QCOMPARE(wire.value(at - 1), QStringLiteral("> PORT"));
        }
        // One at a time, every command waits for the reply before it.
        const QStringList slow = alone.wire();
        for (qsizetype i = 1; i < slow.size(); ++i)
            QVERIFY2(!(slow[i].startsWith(u'>') && slow[i - 1].startsWith(u'>')) || slow[i] == "> QUIT",
                     qPrintable(slow.mid(i - 1, 2).join(u' ')));
        // The repaint for each companion file comes before its PORT and STOR go out.
        const QStringList all = pipelined.bench->view.trace;
        for (int i = 1; i <= 4; ++i) {
            const QString stor = QStringLiteral("> STOR c%1.dat").arg(i);
            const qsizetype at = all.indexOf(stor);
            QVERIFY(at > 1);
            QVERIFY(all[at - 1].startsWith("> PORT "));
            QCOMPARE(all[at - 2], QStringLiteral("window painted"));
        }
    }

    // The staged swap: pipelined, each directory's renames go in one write as RNFR/RNTO pairs and
    // their replies follow; one at a time, RNFR, its 350, RNTO, its 250, pair by pair. The window
    // shows the same either way and the terminal ends with the new project.
    void stagedSwapOnTheWire_data()
    {
        QTest::addColumn<FtpPipelining>("pipelining");
        QTest::newRow("found out after the login") << FtpPipelining::Auto;
        QTest::newRow("on") << FtpPipelining::On;
    }
    void stagedSwapOnTheWire()
    {
        QFETCH(FtpPipelining, pipelining);
        Rig alone;
        QVERIFY(alone.start({}, FtpPipelining::Off));
        alone.bench->workbench().config().stagedDownload = true;
        alone.download();
        Rig pipelined;
        QVERIFY(pipelined.start({}, pipelining));
        pipelined.bench->workbench().config().stagedDownload = true;
        pipelined.download();

        // What the user sees, the swap's seconds aside.
        const auto shown = [](const Rig& rig) {
            QStringList lines = rig.shown();
            lines.replaceInStrings(QRegularExpression("\\d+\\.\\d{3} s$"), "S s");
            return lines;
        };
        QCOMPARE(shown(pipelined), shown(alone));
        QVERIFY2(shown(pipelined).contains("report Swapped in 7 of 7 file(s) in S s"),
                 qPrintable(shown(pipelined).join(u'\n')));
        const FileMap files = project();
        for (const Rig* rig : {&alone, &pipelined})
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QString name = it.key().section(u'/', -1);
                const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
                QCOMPARE(rig->sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)), it.value());
            }

        // The swap's renames: the RNTOs that give a project's name.
        const QRegularExpression temporary("^> RN(FR|TO) ~TV[0-9A-F]{5}\\.TMP$");
        const auto swapRenames = [&](const QStringList& wire) {
            QList<qsizetype> at;
            for (qsizetype i = 0; i < wire.size(); ++i)
                if (wire[i].startsWith(QLatin1String("> RNTO ")) && !temporary.match(wire[i]).hasMatch())
                    at << i;
            return at;
        };
        const QStringList slow = alone.wire();
        const QList<qsizetype> slowRenames = swapRenames(slow);
        QCOMPARE(slowRenames.size(), files.size());
        for (const qsizetype i : slowRenames) {
            QVERIFY2(temporary.match(slow.value(i - 2)).hasMatch() && slow[i - 2].startsWith("> RNFR "),
                     qPrintable(slow.mid(i - 2, 4).join(u' ')));
            QCOMPARE(slow.value(i - 1), QStringLiteral("< 350"));
            QCOMPARE(slow.value(i + 1), QStringLiteral("< 250"));
        }
        // Pipelined: the six of the login directory in one write, then their twelve replies; the
        // INI file's pair alone in /fr0/ETC.
        const QStringList wire = pipelined.wire();
        const QList<qsizetype> renames = swapRenames(wire);
        QCOMPARE(renames.size(), files.size());
        for (const auto& [first, pairs] :
             {std::pair{renames.first() - 1, 6}, std::pair{renames.last() - 1, 1}}) {
            const QStringList batch = wire.mid(first, 4 * pairs);
            for (int k = 0; k < 2 * pairs; ++k) {
                const QString& command = batch.value(k);
                QVERIFY2(command.startsWith(k % 2 == 0 ? "> RNFR " : "> RNTO ") &&
                             temporary.match(command).hasMatch() == (k % 2 == 0),
                         qPrintable(batch.join(u' ')));
                QCOMPARE(batch.value(2 * pairs + k),
                         k % 2 == 0 ? QStringLiteral("< 350") : QStringLiteral("< 250"));
            }
        }
    }

    // A terminal that reads one command per write: the probe finds it out, the report says so
    // once, and every file goes once and whole, one command at a time; with pipelining off
    // nothing is tried. A terminal that takes them shows no such line.
    void terminalThatReadsOneCommandPerWrite_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<FtpPipelining>("pipelining");
        QTest::addColumn<int>("notices");
        QTest::newRow("refusing, found out")
            << QStringList{"--refuse-pipelining"} << FtpPipelining::Auto << 1;
        QTest::newRow("refusing, off") << QStringList{"--refuse-pipelining"} << FtpPipelining::Off << 0;
        QTest::newRow("taking, found out") << QStringList{} << FtpPipelining::Auto << 0;
    }
    void terminalThatReadsOneCommandPerWrite()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(FtpPipelining, pipelining);
        QFETCH(int, notices);
        Rig rig;
        QVERIFY(rig.start(simArguments, pipelining));

        rig.download();

        const QStringList reports = rig.events("report ");
        QCOMPARE(reports.count("report " + kNotice), notices);
        QVERIFY2(reports.contains("report Verified 7 file(s)"), qPrintable(reports.join(u'\n')));
        QVERIFY(reports.filter("could not").isEmpty());
        // Only the probe's second command was ever dropped: nothing else went pipelined.
        QCOMPARE(rig.terminalLog("FTP DROPPED ").size(), notices);
        const FileMap files = project();
        QCOMPARE(rig.terminalLog("FTP STOR ").size(), files.size());
        QCOMPARE(rig.terminalLog("FTP STOR ").removeDuplicates(), 0);
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.key().section(u'/', -1);
            const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
            QCOMPARE(rig.sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)), it.value());
        }
        QCOMPARE(rig.sim.filesIn("/fr0/APP").filter("OLD"), QStringList());
    }

    // The next file's PORT and command go while the terminal finishes the one before: a fetch's
    // right after the data, a send's only to a terminal found to hold commands until a
    // transfer's end, which is checked (a NOOP during the first file) only over a link slow
    // enough for it to pay. What the window and the report show stays as one command at a time
    // shows it, and every file arrives once and whole on either side.
    void filesGoAhead_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("download");
        QTest::addColumn<QStringList>("ahead");
        QTest::addColumn<int>("checks"); // NOOPs beside those of the logins' probes
        QTest::newRow("send, terminal holds commands, slow link")
            << QStringList{"--hold-transfers"} + kSlowLink << true
            << QStringList{"c2.dat", "c3.dat", "c4.dat"} << 1;
        QTest::newRow("send, terminal reads commands during a transfer, slow link")
            << kSlowLink << true << QStringList{} << 1;
        QTest::newRow("send, terminal holds commands, fast link")
            << QStringList{"--hold-transfers"} << true << QStringList{} << 0;
        QTest::newRow("fetch") << QStringList{} << false
                               << QStringList{"OLD2.BIN", "OLD3.BIN", "OLD4.BIN", "OLD5.BIN"} << 0;
    }
    void filesGoAhead()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, download);
        QFETCH(QStringList, ahead);
        QFETCH(int, checks);
        Rig alone;
        QVERIFY(alone.start(simArguments, FtpPipelining::Off));
        Rig pipelined;
        QVERIFY(pipelined.start(simArguments, FtpPipelining::Auto));
        for (Rig* rig : {&alone, &pipelined})
            download ? rig->download() : rig->upload();

        QCOMPARE(wentAhead(alone.wire()), QStringList());
        QCOMPARE(wentAhead(pipelined.wire()), ahead);
        QCOMPARE(pipelined.terminalLog("FTP NOOP").size() - pipelined.terminalLog("FTP LOGIN").size(),
                 checks);
        QCOMPARE(pipelined.shown(), alone.shown());
        QVERIFY(pipelined.events("report The terminal").isEmpty());
        const QStringList verb = pipelined.terminalLog(download ? "FTP STOR " : "FTP RETR ");
        QCOMPARE(verb, alone.terminalLog(download ? "FTP STOR " : "FTP RETR "));
        QCOMPARE(QStringList(verb).removeDuplicates(), 0);
        if (download) {
            const FileMap files = project();
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QString name = it.key().section(u'/', -1);
                const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
                QCOMPARE(pipelined.sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)),
                         it.value());
            }
        } else {
            for (auto it = kOldFiles.begin(); it != kOldFiles.end(); ++it) {
                QFile file(pipelined.local.filePath("Line1/" + it.key().section(u'/', -1)));
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
                QCOMPARE(file.readAll(), it.value());
            }
        }
    }

    // The program starts to close once c1.dat is told, while c2.dat's STOR has gone ahead: the
    // download stops there, and c2.dat still arrives whole; nothing after it is sent, nothing half.
    void closingWhileAFileWentAhead()
    {
        Rig rig;
        QVERIFY(rig.start(QStringList{"--hold-transfers"} + kSlowLink, FtpPipelining::Auto));
        HeadlessView& view = rig.bench->view;
        view.onProgress = [&view](const QString& text) {
            if (text == QStringLiteral("Downloading ..."))
                view.requestClose();
        };

        rig.download();

        QCOMPARE(wentAhead(rig.wire()), QStringList{"c2.dat"});
        const FileMap files = project();
        for (const char* name : {"Line1.IPP", "Line1/big.bin", "Line1/c1.dat", "Line1/c2.dat"}) {
            const QString file = QString::fromLatin1(name).section(u'/', -1);
            QCOMPARE(rig.sim.fileContent("/fr0/APP/" + (file == "Line1.IPP" ? "Line1.ipp" : file)),
                     files.value(QString::fromLatin1(name)));
        }
        QCOMPARE(rig.terminalLog("FTP STOR ").size(), 4);
        QVERIFY(!rig.sim.filesIn("/fr0/APP").contains("c3.dat"));
    }

    // A terminal that held the check's NOOP until that upload's end, but reads commands during
    // later transfers: the PORT that went ahead is refused, the STOR behind it finds no port
    // and leaves its file empty. The report says once that commands go one at a time from then
    // on; that file is sent again, whole, and so is every other.
    void terminalThatReadsCommandsLater()
    {
        Rig rig;
        QVERIFY(rig.start(QStringList{"--hold-first-upload"} + kSlowLink, FtpPipelining::Auto));

        rig.download();

        const QStringList reports = rig.events("report ");
        QCOMPARE(reports.count("report The terminal read FTP commands sent during a transfer: one at a time "
                               "from now on"),
                 1);
        QVERIFY2(reports.contains("report Verified 7 file(s)"), qPrintable(reports.join(u'\n')));
        QVERIFY(reports.filter("could not").isEmpty());
        QVERIFY(reports.filter("Not sent").isEmpty());
        QVERIFY(!rig.sim.log().filter("FTP NOOP").isEmpty());
        const FileMap files = project();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.key().section(u'/', -1);
            const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
            QCOMPARE(rig.sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)), it.value());
        }
        // The file behind the refused PORT went twice, the second time one command at a time.
        const QStringList stors = rig.terminalLog("FTP STOR ");
        QCOMPARE(stors.size(), files.size() + 1);
        QCOMPARE(QStringList(stors).removeDuplicates(), 1);
        QCOMPARE(wentAhead(rig.wire()).size(), 1);
    }

    // Replies out of step with the commands, in every mode: a DELE answered twice, an unasked 200
    // before PWD's reply, or before the 226 of a file that arrived whole. The connection ends with
    // one line that says which reply came where; no success or preliminary reply is given as a
    // failure's cause; a new connection lists the terminal, and every file the report calls sent is on
    // the terminal byte for byte, and none it calls not sent is; the counts are those of the files it
    // holds; the download ends with errors.
    void repliesOutOfStep_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<FtpPipelining>("pipelining");
        QTest::addColumn<QString>("lostTrack");
        QTest::addColumn<QString>("whole"); // a file that went whole before the connection ended
        const QStringList twice{"--extra-dele-reply", "OLD3.BIN"};
        const QString twiceLine = "250 File removed. came where TYPE's reply was due";
        QTest::newRow("DELE answered twice, found out")
            << twice << FtpPipelining::Auto << twiceLine << QString();
        QTest::newRow("DELE answered twice, on") << twice << FtpPipelining::On << twiceLine << QString();
        QTest::newRow("DELE answered twice, off") << twice << FtpPipelining::Off << twiceLine << QString();
        const QStringList beforePwd{"--reply-before-pwd"};
        const QString beforePwdLine = "200 NOOP ok. came where PWD's reply was due";
        QTest::newRow("200 before PWD's reply, found out")
            << beforePwd << FtpPipelining::Auto << beforePwdLine << QString();
        QTest::newRow("200 before PWD's reply, on")
            << beforePwd << FtpPipelining::On << beforePwdLine << QString();
        QTest::newRow("200 before PWD's reply, off")
            << beforePwd << FtpPipelining::Off << beforePwdLine << QString();
        const QStringList before226{"--reply-before-226", "big.bin"};
        const QString before226Line = "200 NOOP ok. came where STOR's reply was due";
        QTest::newRow("200 before a whole file's 226, found out")
            << before226 << FtpPipelining::Auto << before226Line << QStringLiteral("big.bin");
        QTest::newRow("200 before a whole file's 226, on")
            << before226 << FtpPipelining::On << before226Line << QStringLiteral("big.bin");
        QTest::newRow("200 before a whole file's 226, off")
            << before226 << FtpPipelining::Off << before226Line << QStringLiteral("big.bin");
    }
    void repliesOutOfStep()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(FtpPipelining, pipelining);
        QFETCH(QString, lostTrack);
        QFETCH(QString, whole);
        Rig rig;
        const bool connected = rig.start(simArguments, pipelining);

        if (connected)
            rig.download();

        const QStringList reports = rig.events("report ");
        QCOMPARE(reports.filter("lost track"),
                 QStringList{"report The terminal lost track of FTP commands: " + lostTrack});
        // The causes in parentheses are refusals or the program's own words, never a 1xx or 2xx.
        QVERIFY2(reports.filter(QRegularExpression("\\([12]\\d\\d[ -]")).isEmpty(),
                 qPrintable(reports.join(u'\n')));
        const FileMap files = project();
        int heldFiles = 0;
        qint64 heldBytes = 0;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.key().section(u'/', -1);
            const QString remote = name == "Line1.IPP" ? "Line1.ipp" : name;
            const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
            const bool held =
                rig.sim.filesIn(dir).contains(remote) && rig.sim.fileContent(dir + remote) == it.value();
            heldFiles += held ? 1 : 0;
            heldBytes += held ? it.value().size() : 0;
            QVERIFY2(reports.contains("report " + remote) == held, qPrintable(remote));
            // On a line of its own or in the count line with its cause.
            const bool toldNotSent =
                !reports
                     .filter(QRegularExpression(
                         "^report (Not sent: |\\d+ file\\(s\\) could not be sent: (.*, )?)" +
                         QRegularExpression::escape(remote) + "( \\(|: )"))
                     .isEmpty();
            if (connected)
                QVERIFY2(held != toldNotSent, qPrintable(remote + "\n" + reports.join(u'\n')));
        }
        if (connected) {
            const TransferCounts& counts = rig.bench->bench->download().summary().counts;
            if (!whole.isEmpty())
                QVERIFY2(reports.contains("report " + whole) &&
                             rig.sim.fileContent("/fr0/APP/" + whole) == files.value("Line1/" + whole),
                         qPrintable(reports.join(u'\n')));
            QCOMPARE(counts.transferred, heldFiles);
            QCOMPARE(counts.bytes, heldBytes);
            QCOMPARE(counts.notTransferred, int(files.size()) - heldFiles);
            QVERIFY(counts.withErrors());
            QVERIFY(!reports.contains("report Download Completed"));
        } else {
            QVERIFY2(reports.contains("report Unable to open a connexion to " + rig.sim.host()),
                     qPrintable(reports.join(u'\n')));
        }
    }

    // A terminal that holds the check's NOOP until that upload's end, but then reads a PORT that
    // comes during a later upload and ends that upload there, keeping nothing of it, with 426 or
    // with 226 as if whole. The report says once that commands go one at a time from then on,
    // and every file is on the terminal whole at the end.
    void terminalThatEndsAFileWhenThePortComes_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("426") << "426";
        QTest::newRow("226, the file left empty") << "226";
    }
    void terminalThatEndsAFileWhenThePortComes()
    {
        QFETCH(QString, end);
        Rig rig;
        QVERIFY(rig.start(QStringList{"--read-later", end} + kSlowLink, FtpPipelining::Auto));

        rig.download();

        const QStringList reports = rig.events("report ");
        QCOMPARE(reports.filter("one at a time"),
                 QStringList{"report The terminal read FTP commands sent during a transfer: one at a time "
                             "from now on"});
        QVERIFY2(reports.filter("Not sent").isEmpty(), qPrintable(reports.join(u'\n')));
        const FileMap files = project();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.key().section(u'/', -1);
            const QString dir = name.endsWith(".Ini") ? "/fr0/ETC/" : "/fr0/APP/";
            QCOMPARE(rig.sim.fileContent(dir + (name == "Line1.IPP" ? "Line1.ipp" : name)), it.value());
        }
        const TransferCounts& counts = rig.bench->bench->download().summary().counts;
        QCOMPARE(counts.transferred, int(files.size()));
        QCOMPARE(counts.notTransferred, 0);
    }

    // The connection is reset in the middle of the cleaning, the terminal having deleted the files
    // of the DELEs whose replies were lost with it. Each old file is counted once, as deleted only
    // where it is gone and as not deleted only where it is still there; the others are told as
    // not known.
    void resetDuringTheCleaning_data()
    {
        QTest::addColumn<FtpPipelining>("pipelining");
        QTest::newRow("found out") << FtpPipelining::Auto;
        QTest::newRow("off") << FtpPipelining::Off;
    }
    void resetDuringTheCleaning()
    {
        QFETCH(FtpPipelining, pipelining);
        Rig rig;
        QVERIFY(rig.start({"--reset-in-dele", "10"}, pipelining));
        for (int i = 0; i < 35; ++i)
            rig.sim.putFile(QStringLiteral("/fr0/APP/MORE%1.BIN").arg(i, 2, 10, QChar(u'0')), "x");
        const qsizetype before = rig.sim.filesIn("/fr0/APP").size();

        rig.download();

        const TransferCounts& counts = rig.bench->bench->download().summary().counts;
        const QStringList left = rig.sim.filesIn("/fr0/APP");
        const qsizetype gone = before - left.size();
        QCOMPARE(counts.deleted + counts.notDeleted + counts.deleteUnknown, int(before));
        QCOMPARE(counts.deleted, 10);
        QVERIFY2(gone >= counts.deleted && left.size() >= counts.notDeleted,
                 qPrintable(QStringLiteral("%1 gone, %2 left").arg(gone).arg(left.size())));
        QVERIFY(counts.deleteUnknown > 0);
        QCOMPARE(counts.deleted + counts.deleteUnknown >= gone, true);
        const QStringList reports = rig.events("report ");
        QVERIFY2(reports.contains(QStringLiteral("report Not known whether %1 file(s) were deleted: their "
                                                 "replies were lost with the connection")
                                      .arg(counts.deleteUnknown)),
                 qPrintable(reports.join(u'\n')));
        if (counts.notDeleted > 0)
            QVERIFY(reports.contains(
                QStringLiteral("report %1 file(s) could not be deleted").arg(counts.notDeleted)));
    }

    // The terminal keeps only half of a file while it says 226: the verification finds it, and
    // the closing counts hold the files that arrived and their bytes, not that one.
    void countsHoldWhatArrived()
    {
        Rig rig;
        QVERIFY(rig.start({"--short-stor", "c2.dat"}, FtpPipelining::Auto));

        rig.download();

        const FileMap files = project();
        qint64 bytes = 0;
        for (auto it = files.begin(); it != files.end(); ++it)
            if (!it.key().endsWith("c2.dat"))
                bytes += it.value().size();
        const TransferCounts& counts = rig.bench->bench->download().summary().counts;
        QCOMPARE(counts.transferred, int(files.size()) - 1);
        QCOMPARE(counts.notTransferred, 1);
        QCOMPARE(counts.bytes, bytes);
        QVERIFY(rig.events("report ").contains("report 1 file(s) could not be sent"));
    }

    // A value that is none of auto, on and off is named in the report, and auto is used.
    // A value that is none of the three is named once in the window's report at start-up, and the
    // connection then finds out as with auto.
    void unknownSettingIsReported()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Tavorlin.ini"));
        QVERIFY(writeFile(ini, "[Config]\nFtpPipelining=sometimes\n"));
        const Config read = loadConfig(IniSettingsStore(ini));
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        LiveBench bench(sim);
        bench.workbench().config().ftpPipelining = read.ftpPipelining;
        bench.workbench().config().problems = read.problems;
        QStringList reports;
        bench.view.onReport = [&reports](const QString& line) { reports << line; };

        bench.bench->load();
        bench.bench->terminals().fill({sim.host()},
                                      {TerminalLogin{QStringLiteral("default"), QStringLiteral("secret")}});

        QCOMPARE(reports.count(
                     QStringLiteral("FtpPipelining=sometimes is none of auto, on and off: auto is used")),
                 1);
        QVERIFY(sim.log().contains("FTP NOOP"));
    }
};

QTEST_GUILESS_MAIN(FtpPipeliningTest)
#include "test_ftp_pipelining.moc"
