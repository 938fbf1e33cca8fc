// The Download command and downloadProject against the simulated terminal over loopback: the real
// FTP layer and TCP client, real local files, scripted dialogs.
#include "storage/ProjectLock.h"
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

QByteArray ini(const QByteArray& tag)
{
    return "[" + tag + "]\r\nKey=1\r\n";
}

// The sends of the download as the terminal saw them: "STOR <type> <name>" and "CWD <dir>", up to
// the end of the download's FTP connection.
QStringList sendSequence(const SimTerminal& sim)
{
    QStringList sequence;
    QString type = QStringLiteral("?");
    for (const QString& line : sim.log()) {
        if (line == QLatin1String("FTP DISCONNECT"))
            break;
        if (line.startsWith(QLatin1String("FTP TYPE ")))
            type = line.mid(9);
        else if (line.startsWith(QLatin1String("FTP STOR ")))
            sequence << QStringLiteral("STOR ") + type + u' ' + line.mid(9);
        else if (line.startsWith(QLatin1String("FTP CWD ")))
            sequence << QStringLiteral("CWD ") + line.mid(8);
    }
    return sequence;
}

// What the progress line shows over one phase of `steps` finished files.
QStringList phase(const QString& caption, int steps)
{
    QStringList shown{caption};
    QString line = caption;
    for (int i = 0; i < steps; ++i) {
        line += u'.';
        shown << line;
        if (line.size() > 25) {
            line = caption;
            shown << line;
        }
    }
    return shown;
}

const QString kNotice = QStringLiteral("ZR restarting ....");
const QString kConnected = QStringLiteral("Connected to 127.0.0.1");

// A simulated terminal, a bench connected to it, and a local project "Line1" with its folder.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QStringList reports; // every addReport from the moment the rig is started

    bool start(const QStringList& simArguments, const FileMap& terminalFiles, const FileMap& projectFiles)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options) || !local.isValid()) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        for (auto it = terminalFiles.begin(); it != terminalFiles.end(); ++it)
            sim.putFile(it.key(), it.value());
        if (!writeTree(local.path(), projectFiles))
            return false;
        bench = std::make_unique<LiveBench>(sim);
        bench->view.onReport = [this](const QString& line) { reports << line; };
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }

    QString path(const QString& relative) const { return local.path() + u'/' + relative; }
    HeadlessView& view() { return bench->view; }
    ScriptedDialogs& dialogs() { return bench->dialogs(); }

    // Confirms the download of the typed project text and runs it to its end.
    void download(const QString& projectText)
    {
        view().setProjectText(projectText);
        dialogs().messageAnswers = {MsgAnswer::Ok};
        sim.clearLog();
        reports.clear();
        bench->bench->runDownload();
    }
};

// A project: the project file, companion files, INI files in mixed case, a hidden file and a
// subfolder that must stay on the PC.
FileMap sampleProject()
{
    FileMap files{
        {"Line1.IPP", binaryContent("project")},
        {"Line1/a.bin", binaryContent("a")},
        {"Line1/B.Ini", ini("B")},
        {"Line1/xini", ini("x")},
        {"Line1/.hidden", "not for the terminal"},
        {"Line1/sub/inner.bin", binaryContent("inner")},
        {"Line1/subini/inner.ini", ini("inner")},
    };
    for (int i = 1; i <= 12; ++i)
        files[QStringLiteral("Line1/c%1.dat").arg(i, 2, 10, QChar(u'0'))] =
            binaryContent("c" + QByteArray::number(i));
    return files;
}

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT
private slots:
    // An upload of the same project refuses the download before the terminal is touched, whatever
    // stands beside the project where the lock file once was; so does a lock folder that cannot be
    // trusted, with its reason.
    void projectInUse_data()
    {
        QTest::addColumn<bool>("plantedLink"); // beside the project, as .Line1.IPP.lock
        QTest::addColumn<bool>("lockFolderLink");
        QTest::addColumn<QString>("box"); // @ stands for the project file, # for the lock folder
        const QString busy = QStringLiteral("The project @ is in use by another transfer");
        QTest::newRow("held by an upload") << false << false << busy;
        QTest::newRow("a link where the old lock was") << true << false << busy;
        QTest::newRow("the lock folder a link")
            << false << true
            << QStringLiteral("No lock can be taken on @: the lock folder # is a symbolic link");
    }

    // A file that no FTP command can carry, or a hard link to another user's file, is left out
    // before the terminal is touched, with a line that shows the name on one line.
    void namesThePreflightSkips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("foreignHardLink");
        const QString cannot = QStringLiteral("Skipped (a name the terminal cannot take): ");
        QTest::newRow("CR") << "a\rDELE x.bin" << cannot + "a\\rDELE x.bin" << false;
        QTest::newRow("LF") << "b\nc.bin" << cannot + "b\\nc.bin" << false;
        QTest::newRow("CR LF at the end") << "d.bin\r\n" << cannot + "d.bin\\r\\n" << false;
        QTest::newRow("outside ISO 8859-1")
            << QString::fromUtf8("\u20acuro.bin") << cannot + QString::fromUtf8("\u20acuro.bin") << false;
        QTest::newRow("hard link to another user's file")
            << "theirs.bin"
            << "Skipped (a hard link to a file of another user): theirs.bin" << true;
    }
    void namesThePreflightSkips()
    {
        QFETCH(QString, name);
        QFETCH(QString, line);
        QFETCH(bool, foreignHardLink);
        // setup
        Rig rig;
        QVERIFY(
            rig.start({}, {{"/fr0/APP/OLD.BIN", "old"}}, {{"Line1.ipp", "project"}, {"Line1/a.bin", "a"}}));
        rig.bench->workbench().config().restartAfterDownload = false;
        QTemporaryDir elsewhere;
        if (foreignHardLink) {
            if (::geteuid() != 0)
                QSKIP("a file of another user can be made only as root");
            const QString theirs = elsewhere.filePath("private");
            QVERIFY(writeTree(elsewhere.path(), {{"private", "another user's secret"}}));
            QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0600) == 0);
            QVERIFY(::link(QFile::encodeName(theirs).constData(),
                           QFile::encodeName(rig.path("Line1/" + name)).constData()) == 0);
        } else {
            QVERIFY(writeTree(rig.local.path(), {{"Line1/" + name, "unsendable"}}));
        }

        // action
        rig.download(rig.path("Line1.ipp"));

        // verify: the line comes before the cleaning, and nothing is left unsent
        QCOMPARE(rig.reports.value(0), line);
        QCOMPARE(logged(rig.sim, "FTP DELE "), QStringList{"OLD.BIN"});
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), (QStringList{"Line1.ipp", "a.bin"}));
        QVERIFY2(rig.reports.contains("Verified 2 file(s)"), qPrintable(rig.reports.join(" | ")));
        QVERIFY(rig.reports.filter("could not be").isEmpty());
    }

    // An upload of the same project refuses the download before the terminal is touched.
    void projectInUse()
    {
        QFETCH(bool, plantedLink);
        QFETCH(bool, lockFolderLink);
        QFETCH(QString, box);
        QTemporaryDir runtime;
        const ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/OLD.BIN", "old"}}, sampleProject()));
        if (plantedLink)
            QVERIFY(QFile::link(rig.path("Line1.IPP"), rig.path(".Line1.IPP.lock")));
        if (lockFolderLink)
            QVERIFY(QFile::link(runtime.path(), runtime.filePath("tavorlin")));
        const ProjectLock upload(rig.path("Line1.IPP"), ProjectLock::Mode::Exclusive);
        QCOMPARE(upload.state(), lockFolderLink ? ProjectLock::State::Unavailable : ProjectLock::State::Held);

        rig.download(rig.path("Line1.IPP"));

        QCOMPARE(
            rig.dialogs().messageTexts().last(),
            QString(box).replace(u'@', rig.path("Line1.IPP")).replace(u'#', runtime.filePath("tavorlin")));
        QCOMPARE(rig.dialogs().asked.last().message.title, QStringLiteral("Downloading"));
        QVERIFY(logged(rig.sim, "FTP DELE").isEmpty());
        QVERIFY(logged(rig.sim, "FTP STOR").isEmpty());
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), QStringList{"OLD.BIN"});
    }

    void fullDownload()
    {
        // setup: 20 old files on the terminal, an INI file in /fr0/ETC that is not the project's
        FileMap terminal{{"/fr0/ETC/KEEP.INI", ini("keep")}};
        QStringList oldNames;
        for (int i = 0; i < 20; ++i) {
            oldNames << QStringLiteral("OLD%1.BIN").arg(i, 2, 10, QChar(u'0'));
            terminal[QStringLiteral("/fr0/APP/") + oldNames.last()] = "old";
        }
        const FileMap project = sampleProject();
        Rig rig;
        QVERIFY(rig.start({}, terminal, project));
        // A selected entry that is not the typed text: the typed text is what must be sent.
        rig.bench->bench->projects().fill({rig.path("Decoy.ipp")});
        QStringList progress;
        rig.view().onProgress = [&progress](const QString& text) { progress << text; };
        int reportsAtNotice = -1;
        rig.dialogs().onMessage = [&](const MessageRequest& request) {
            if (request.text == kNotice)
                reportsAtNotice = int(rig.reports.size());
        };

        rig.view().tracing = true;

        // action
        rig.download(rig.path("Line1.IPP"));

        // verify: the questions
        QCOMPARE(rig.dialogs().unscripted, 0);
        QCOMPARE(rig.dialogs().asked.size(), 2);
        const MessageRequest confirm = rig.dialogs().asked[0].message;
        QCOMPARE(confirm.text, "Download " + rig.path("Line1.IPP") + " into 127.0.0.1 ?");
        QCOMPARE(confirm.title, QStringLiteral("Downloading"));
        QCOMPARE(confirm.buttons, MsgButtons::OkCancel);
        const MessageRequest notice = rig.dialogs().asked[1].message;
        QCOMPARE(notice.text, kNotice);
        QCOMPARE(notice.title, QStringLiteral("Tavorlin"));
        QCOMPARE(notice.buttons, MsgButtons::Ok);
        QCOMPARE(notice.icon, MsgIcon::None);

        // verify: the exchange, in order
        QCOMPARE(logged(rig.sim, "FTP DELE "), oldNames);
        const QStringList log = rig.sim.log();
        // A pattern is matched against the whole line.
        QVERIFY(log.lastIndexOf(QRegularExpression("FTP DELE .*")) <
                log.indexOf(QRegularExpression("FTP STOR .*")));
        QStringList sent{"Line1.ipp", "a.bin"};
        QStringList expectedSends{"STOR I Line1.ipp", "STOR I a.bin"};
        for (int i = 1; i <= 12; ++i) {
            sent << QStringLiteral("c%1.dat").arg(i, 2, 10, QChar(u'0'));
            expectedSends << "STOR I " + sent.last();
        }
        sent << "B.Ini"
             << "xini";
        expectedSends << "CWD /fr0/ETC"
                      << "STOR A B.Ini"
                      << "STOR A xini"
                      // the way back to the login directory, for its verification listing
                      << "CWD /fr0/APP";
        QCOMPARE(sendSequence(rig.sim), expectedSends);
        QVERIFY(logged(rig.sim, "FTP PORT ").size() > 0);
        QVERIFY(logged(rig.sim, "FTP EPRT").isEmpty());
        QVERIFY(logged(rig.sim, "FTP PASV").isEmpty());

        // verify: the terminal's files, byte for byte
        QStringList appFiles{"Line1.ipp", "a.bin"};
        for (int i = 1; i <= 12; ++i)
            appFiles << QStringLiteral("c%1.dat").arg(i, 2, 10, QChar(u'0'));
        appFiles.sort();
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), appFiles);
        QCOMPARE(rig.sim.filesIn("/fr0/ETC"), (QStringList{"B.Ini", "KEEP.INI", "xini"}));
        QCOMPARE(rig.sim.fileContent("/fr0/APP/Line1.ipp"), project["Line1.IPP"]);
        for (const QString& name : appFiles.mid(1))
            QCOMPARE(rig.sim.fileContent("/fr0/APP/" + name), project["Line1/" + name]);
        QCOMPARE(rig.sim.fileContent("/fr0/ETC/B.Ini"), project["Line1/B.Ini"]);
        QCOMPARE(rig.sim.fileContent("/fr0/ETC/xini"), project["Line1/xini"]);
        QCOMPARE(rig.sim.fileContent("/fr0/ETC/KEEP.INI"), ini("keep"));

        // verify: the report is the sent names, their verification, the terminal's replies, the
        // outcome, the reconnection
        sent << "Verified 16 file(s)";
        const qsizetype done = rig.reports.indexOf("Download Completed");
        QVERIFY2(done > sent.size(), qPrintable(rig.reports.join(" | ")));
        QCOMPARE(rig.reports.mid(0, sent.size()), sent);
        QCOMPARE(rig.reports.mid(sent.size(), done - sent.size()).join(QString()),
                 QStringLiteral("\r\nOperator terminal, remote console\r\nlogin: default\r\nPassword: "
                                "Welcome!\r\n> reset\r\n"));
        QCOMPARE(reportsAtNotice, int(done + 1));
        QCOMPARE(rig.reports.mid(done + 1), QStringList{kConnected});
        QVERIFY(rig.view().controlVisible(Control::ReachableSign));

        // verify: the progress line over both phases, and the busy state left
        QCOMPARE(progress, phase("Cleaning ", 20) + phase("Downloading ", 16) + QStringList{QString()});
        QVERIFY(rig.view().paintedProgress.contains("Cleaning " + QString(17, u'.')));
        QVERIFY(rig.view().paintedProgress.contains("Downloading " + QString(14, u'.')));
        // The window is repainted before each companion file, not before the INI files.
        QCOMPARE(rig.view().trace.count("window painted"), 13);
        QVERIFY(!rig.view().hourglass());
        for (Control c : {Control::Upload, Control::Download, Control::TerminalFrame, Control::PcFrame})
            QVERIFY2(rig.view().controlEnabled(c), qPrintable(HeadlessView::nameOf(c)));
    }

    // Nothing reaches the terminal and the report keeps its lines.
    void notStarted_data()
    {
        QTest::addColumn<QString>("projectText"); // "@" stands for the local folder
        QTest::addColumn<QList<std::optional<QString>>>("openAnswers");
        QTest::addColumn<MsgAnswer>("confirmAnswer");
        QTest::addColumn<QStringList>("expectedQuestions");

        const QString confirm = "Download @/Line1.IPP into 127.0.0.1 ?";
        QTest::newRow("cancel") << "@/Line1.IPP" << QList<std::optional<QString>>{} << MsgAnswer::Cancel
                                << QStringList{confirm};
        QTest::newRow("empty box, open cancelled, cancel")
            << QString() << QList<std::optional<QString>>{std::nullopt} << MsgAnswer::Cancel
            << QStringList{"<file dialog>", "Download  into 127.0.0.1 ?"};
        QTest::newRow("empty box, open cancelled, OK")
            << QString() << QList<std::optional<QString>>{std::nullopt} << MsgAnswer::Ok
            << QStringList{"<file dialog>", "Download  into 127.0.0.1 ?", "Project file not found: "};
        QTest::newRow("empty box, open chosen, cancel")
            << QString() << QList<std::optional<QString>>{QStringLiteral("@/Line1.IPP")} << MsgAnswer::Cancel
            << QStringList{"<file dialog>", confirm};
        QTest::newRow("text too short")
            << "a.i" << QList<std::optional<QString>>{} << MsgAnswer::Ok
            << QStringList{"Download a.i into 127.0.0.1 ?", "Project file not found: a.i"};
        QTest::newRow("no such file")
            << "@/Gone.ipp" << QList<std::optional<QString>>{} << MsgAnswer::Ok
            << QStringList{"Download @/Gone.ipp into 127.0.0.1 ?", "Project file not found: @/Gone.ipp"};
        QTest::newRow("a folder, not a file")
            << "@/Line1" << QList<std::optional<QString>>{} << MsgAnswer::Ok
            << QStringList{"Download @/Line1 into 127.0.0.1 ?", "Project file not found: @/Line1"};
    }

    void notStarted()
    {
        QFETCH(QString, projectText);
        QFETCH(QList<std::optional<QString>>, openAnswers);
        QFETCH(MsgAnswer, confirmAnswer);
        QFETCH(QStringList, expectedQuestions);

        // setup: a terminal holding an old project, a valid earlier project selected
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/Old.ipp", "old"}, {"/fr0/APP/x.bin", "x"}}, sampleProject()));
        rig.bench->bench->projects().fill({rig.path("Line1.IPP")});
        const auto local = [&rig](QString text) { return text.replace(u'@', rig.local.path()); };
        rig.view().setProjectText(local(projectText));
        for (const auto& answer : openAnswers)
            rig.dialogs().fileAnswers << (answer ? std::optional<QString>(local(*answer)) : std::nullopt);
        rig.dialogs().messageAnswers = {confirmAnswer};
        const QString reportBefore = rig.view().reportText();
        rig.sim.clearLog();

        // action
        rig.bench->bench->runDownload();

        // verify
        QStringList asked;
        for (const auto& question : rig.dialogs().asked) {
            if (question.kind == ScriptedDialogs::Kind::File)
                asked << "<file dialog>";
            else
                asked << question.message.text;
        }
        for (QString& text : expectedQuestions)
            text = local(text);
        QCOMPARE(asked, expectedQuestions);
        QCOMPARE(rig.dialogs().unscripted, 0);
        QCOMPARE(rig.view().reportText(), reportBefore);
        QCOMPARE(rig.sim.log(), QStringList());
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), (QStringList{"Old.ipp", "x.bin"}));
        QCOMPARE(rig.view().progressText(), QString());
        QVERIFY(rig.view().controlEnabled(Control::TerminalFrame));
        QVERIFY(rig.bench->workbench().link().connection() != kNoHandle);
    }

    // A terminal that refuses a deletion and two sends, and lists hostile and short lines.
    void terminalFaults()
    {
        // setup
        Rig rig;
        const QStringList simArguments{
            "--fail-dele",  "OLD1.BIN",
            "--fail-stor",  "a.bin",
            "--fail-stor",  "xini",
            "--extra-line", "-rw-rw-rw-   1 root     root              5 Jan 01 00:00 ../x",
            "--extra-line", "short line"};
        QVERIFY(rig.start(simArguments,
                          {{"/fr0/APP/OLD1.BIN", "1"}, {"/fr0/APP/OLD2.BIN", "2"}, {"/fr0/x", "outside"}},
                          sampleProject()));

        // action
        rig.download(rig.path("Line1.IPP"));

        // verify: the refused deletion gives the terminal's reply, the others go on
        QCOMPARE(logged(rig.sim, "FTP DELE "), (QStringList{"OLD1.BIN", "OLD2.BIN"}));
        QCOMPARE(rig.sim.fileContent("/fr0/x"), QByteArray("outside"));
        // The report lists exactly the files that arrived; each refused send is named with the
        // terminal's reply in the count line that closes the sends.
        QStringList expected{"Skipped unsafe file name: ../x", "550 Cannot delete OLD1.BIN.",
                             "1 file(s) could not be deleted", "Line1.ipp"};
        for (int i = 1; i <= 12; ++i)
            expected << QStringLiteral("c%1.dat").arg(i, 2, 10, QChar(u'0'));
        expected
            << "B.Ini"
            << "Verified 14 file(s)"
            << "2 file(s) could not be sent: a.bin (550 Cannot store a.bin.), xini (550 Cannot store xini.)";
        QCOMPARE(rig.reports.mid(0, expected.size()), expected);
        // The failures do not keep the terminal from restarting, but the end line tells of them.
        QVERIFY(rig.reports.contains("Download completed with errors"));
        QVERIFY(!rig.reports.contains("Download Completed"));
        QVERIFY(!rig.reports.contains("Reset failed"));
        QCOMPARE(rig.reports.last(), kConnected);
        QCOMPARE(rig.sim.filesIn("/fr0/ETC"), QStringList{"B.Ini"});
        QVERIFY(!rig.sim.filesIn("/fr0/APP").contains("a.bin"));
    }

    // A cleaning listing that is never answered: the error number alone, nothing deleted or sent,
    // no Telnet link, and the closing steps with their notice and reconnection.
    void cleaningListingNotStarted()
    {
        // setup
        SimTerminal sim;
        SimTerminal::Options options;
        options.extraArguments = {"--hang", "LIST"};
        QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/Old.ipp", "old");
        QTemporaryDir local;
        QVERIFY(writeTree(local.path(), sampleProject()));
        LiveBench live(sim, 1000);
        live.addTerminal(sim);
        QVERIFY(live.workbench().link().connection() != kNoHandle);
        QStringList reports;
        live.view.onReport = [&reports](const QString& line) { reports << line; };
        live.view.setProjectText(local.path() + "/Line1.IPP");
        live.dialogs().messageAnswers = {MsgAnswer::Ok};
        sim.clearLog();

        // action
        live.bench->runDownload();

        // verify
        QCOMPARE(reports, (QStringList{"12002", kConnected}));
        QCOMPARE(live.dialogs().messageTexts().last(), kNotice);
        QVERIFY(logged(sim, "FTP DELE ").isEmpty());
        QVERIFY(logged(sim, "FTP STOR ").isEmpty());
        QVERIFY(logged(sim, "TELNET").isEmpty());
        QCOMPARE(sim.filesIn("/fr0/APP"), QStringList{"Old.ipp"});
        QVERIFY(live.view.controlEnabled(Control::PcFrame));
        QVERIFY(live.view.controlEnabled(Control::Download));
    }
};

QTEST_GUILESS_MAIN(DownloadTest)
#include "test_download.moc"
