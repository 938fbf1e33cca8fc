// The Upload action and uploadProject against the simulated terminal over loopback: real FTP layer,
// real local files, scripted dialogs.
#include "storage/ProjectLock.h"
#include "view/ProgressLine.h"
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

// The CRLF endings matter: these files are fetched as ASCII, and transfers() expects the local
// copy to hold the same bytes, so a changed line end shows up as a mismatch.
QByteArray ini(const QByteArray& tag)
{
    return "[" + tag + "]\r\nKey=1\r\nOther=two words\r\n";
}

// A raw listing line in the terminal's columns: the name starts at character 58.
QString listingLine(const QString& name)
{
    // The fixed part is 57 characters long, so any change to its spacing moves the name out of its
    // column. With an empty name the line still reaches up to that column, unlike the much shorter
    // line of the nameless-entry row.
    return QStringLiteral("-rw-rw-rw-   1 root     root              5 Jan 01 00:00 ") + name;
}

// A simulated terminal with files, a bench connected to it, and a local folder for projects.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    // Built from sim and declared after it, so it is destroyed first, while the simulator and the
    // local folder still exist.
    std::unique_ptr<LiveBench> bench;

    // Gives back false instead of asserting, because QVERIFY returns without a value and so cannot
    // be used in a function that returns bool; callers wrap the call in QVERIFY.
    bool start(const QStringList& simArguments, const FileMap& terminalFiles)
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options)) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        // The files are in place before the bench connects, so no listing the program asks for can
        // miss them.
        for (auto it = terminalFiles.begin(); it != terminalFiles.end(); ++it)
            sim.putFile(it.key(), it.value());
        bench = std::make_unique<LiveBench>(sim);
        bench->addTerminal(sim);
        // Without a connection or a local folder the upload would fail for reasons that have
        // nothing to do with the test, so both are checked here.
        return bench->workbench().link().connection() != kNoHandle && local.isValid();
    }

    // An empty argument gives the folder with a trailing slash, which transfers() relies on when
    // it replaces "LOCAL/".
    QString path(const QString& relative) const { return local.path() + u'/' + relative; }
    HeadlessView& view() { return bench->view; }
    ScriptedDialogs& dialogs() { return bench->dialogs(); }
};

const QString kSuccessBox = QStringLiteral("Upload successfully completed");
const QString kErrorsBox = QStringLiteral("Upload completed with errors");

} // namespace

// The tests share one pattern: a fresh Rig, the dialog answers scripted in advance, then
// runUpload, which returns once the upload has ended. Where a test reads the simulator's log it
// clears it shortly before the action, so that the commands of the login are not compared.
class UploadTest : public QObject {
    Q_OBJECT
private slots:
    void transfers_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<FileMap>("terminal");    // remote path -> content
        QTest::addColumn<FileMap>("localBefore"); // relative to the local folder
        QTest::addColumn<QString>("project");     // relative to the local folder
        // The exact lines in order. "LOCAL/" in a line stands for the temporary folder, whose path
        // is known only at run time.
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<QString>("box");         // empty: no completion box
        QTest::addColumn<QStringList>("fetched"); // RETR arguments, in order
        // Compared with the whole local tree, so a file too many fails as well as one missing. A
        // key that ends in a slash, with empty content, is a folder.
        QTest::addColumn<FileMap>("localAfter");
        QTest::addColumn<bool>("deleteProgShown");

        const QString project = QStringLiteral("Line1.ipp");
        const QStringList none;

        // The project file takes its local name from the typed project, LINE1.IPP becoming
        // Line1.ipp, while companion and INI files keep the terminal's spelling inside Line1/.
        // B.Ini shows that the INI selection ignores case, and NOTES.TXT that the rest of the
        // settings directory stays behind.
        QTest::newRow("project file, companion files and INI files")
            << none
            << FileMap{{"/fr0/APP/LINE1.IPP", binaryContent("ipp")},
                       {"/fr0/APP/A.DAT", binaryContent("a")},
                       {"/fr0/APP/B.BMP", binaryContent("b")},
                       {"/fr0/ETC/A.INI", ini("a")},
                       {"/fr0/ETC/B.Ini", ini("b")},
                       {"/fr0/ETC/NOTES.TXT", "not an INI file"}}
            << FileMap{} << project
            << QStringList{"A.DAT", "B.BMP", "LINE1.IPP", "A.INI", "B.Ini", "Upload Completed"} << kSuccessBox
            << QStringList{"A.DAT", "B.BMP", "LINE1.IPP", "A.INI", "B.Ini"}
            << FileMap{{"Line1.ipp", binaryContent("ipp")}, {"Line1/", {}},
                       {"Line1/A.DAT", binaryContent("a")}, {"Line1/B.BMP", binaryContent("b")},
                       {"Line1/A.INI", ini("a")},           {"Line1/B.Ini", ini("b")}}
            << true;

        // Both files are written to the same Line1.ipp in listing order, so "second" replaces
        // "first". Both still appear in the report and among the fetched names.
        QTest::newRow("two project files: the later wins")
            << none << FileMap{{"/fr0/APP/A.IPP", "first"}, {"/fr0/APP/Z.IPP", "second"}} << FileMap{}
            << project << QStringList{"A.IPP", "Z.IPP", "Upload Completed"} << kSuccessBox
            << QStringList{"A.IPP", "Z.IPP"} << FileMap{{"Line1.ipp", "second"}, {"Line1/", {}}} << true;

        QTest::newRow("lower-case ipp")
            << none << FileMap{{"/fr0/APP/line1.ipp", "lower"}} << FileMap{} << project
            << QStringList{"line1.ipp", "Upload Completed"} << kSuccessBox << QStringList{"line1.ipp"}
            << FileMap{{"Line1.ipp", "lower"}, {"Line1/", {}}} << true;

        // The dot does not count in telling a project file: PROJIPP becomes Line1.ipp and not a
        // companion file Line1/PROJIPP.
        QTest::newRow("IPP without a dot")
            << none << FileMap{{"/fr0/APP/PROJIPP", "nodot"}} << FileMap{} << project
            << QStringList{"PROJIPP", "Upload Completed"} << kSuccessBox << QStringList{"PROJIPP"}
            << FileMap{{"Line1.ipp", "nodot"}, {"Line1/", {}}} << true;

        // The folder is not emptied first: A.DAT goes from "old" to "new", C.INI is added and
        // KEEP.TXT stays. The terminal has no project file here, so the local Line1.ipp keeps its
        // old content too.
        QTest::newRow("existing folder: same names replaced, other files stay")
            << none << FileMap{{"/fr0/APP/A.DAT", "new"}, {"/fr0/ETC/C.INI", ini("c")}}
            << FileMap{{"Line1.ipp", "old project"}, {"Line1/A.DAT", "old"}, {"Line1/KEEP.TXT", "keep"}}
            << project << QStringList{"A.DAT", "C.INI", "Upload Completed"} << kSuccessBox
            << QStringList{"A.DAT", "C.INI"}
            << FileMap{{"Line1.ipp", "old project"},
                       {"Line1/", {}},
                       {"Line1/A.DAT", "new"},
                       {"Line1/C.INI", ini("c")},
                       {"Line1/KEEP.TXT", "keep"}}
            << true;

        // It ends in words: the folder and the system's reason.
        QTest::newRow("missing parent folder ends right after preparing")
            << none << FileMap{{"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/A.INI", ini("a")}} << FileMap{}
            << QStringLiteral("missing/Line1.ipp")
            << QStringList{"Cannot create LOCAL/missing/Line1: No such file or directory"} << QString()
            << QStringList{} << FileMap{} << false;

        // "total 0" is the one entry of the listing, and it names no file.
        QTest::newRow("INI listing of one entry")
            << none << FileMap{{"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/README.TXT", "r"}} << FileMap{} << project
            << QStringList{"A.DAT", "Upload Completed"} << kSuccessBox << QStringList{"A.DAT"}
            << FileMap{{"Line1/", {}}, {"Line1/A.DAT", "a"}} << true;

        // Each hostile name names a file the terminal would serve, so only the name rule keeps it out.
        QTest::newRow("hostile names are not received")
            << QStringList{"--extra-line", listingLine("../x"), "--extra-line", listingLine("/etc/x"),
                           "--extra-line", listingLine(".."),   "--extra-line", listingLine(QString())}
            << FileMap{{"/fr0/APP/GOOD.DAT", "good"},
                       {"/fr0/APP/a\\b", "backslash"},
                       {"/fr0/x", "outside"},
                       {"/etc/x", "outside"}}
            << FileMap{} << project
            << QStringList{"GOOD.DAT",
                           "Skipped unsafe file name: a\\b",
                           "Skipped unsafe file name: ../x",
                           "Skipped unsafe file name: /etc/x",
                           "Skipped unsafe file name: ..",
                           "Skipped unsafe file name: ",
                           "5 file(s) could not be received",
                           "Upload Completed"}
            << kErrorsBox << QStringList{"GOOD.DAT"} << FileMap{{"Line1/", {}}, {"Line1/GOOD.DAT", "good"}}
            << true;

        // The extra line has 20 characters and so ends long before the name column. Such an entry
        // stops the upload where it stands: A.DAT has arrived, but A.INI is not fetched, and there
        // is neither a closing report line nor a completion box. An entry that reaches the column
        // with an empty name is merely skipped and counted, as in the row above.
        QTest::newRow("nameless entry ends the upload quietly")
            << QStringList{"--extra-line", "too short for a name"}
            << FileMap{{"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/A.INI", ini("a")}} << FileMap{} << project
            << QStringList{"A.DAT"} << QString() << QStringList{"A.DAT"}
            << FileMap{{"Line1/", {}}, {"Line1/A.DAT", "a"}} << true;

        // Repeated to make the file large, so that the data connection can close with part of it
        // already sent.
        const QByteArray big = binaryContent("big").repeated(400);
        // A broken transfer costs one file and not the upload: B.DAT and A.INI still arrive, and
        // the count in the report is 1. The part of A.DAT that was received must not replace
        // "old". Its RETR is among the fetched names because the command did go out.
        QTest::newRow("transfer broken off half-way leaves the local file as it was")
            << QStringList{"--drop-data", "A.DAT"}
            << FileMap{{"/fr0/APP/A.DAT", big}, {"/fr0/APP/B.DAT", "b"}, {"/fr0/ETC/A.INI", ini("a")}}
            << FileMap{{"Line1/A.DAT", "old"}} << project
            << QStringList{"Not received: A.DAT (426 Connection closed; transfer aborted.)", "B.DAT", "A.INI",
                           "1 file(s) could not be received", "Upload Completed"}
            << kErrorsBox << QStringList{"A.DAT", "B.DAT", "A.INI"}
            << FileMap{{"Line1/", {}},
                       {"Line1/A.DAT", "old"},
                       {"Line1/B.DAT", "b"},
                       {"Line1/A.INI", ini("a")}}
            << true;
    }

    // Runs one row through the real action and then compares each side it can touch: report,
    // dialogs, FTP commands, local files, window state and connection.
    void transfers()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(FileMap, terminal);
        QFETCH(FileMap, localBefore);
        QFETCH(QString, project);
        QFETCH(QStringList, report);
        QFETCH(QString, box);
        QFETCH(QStringList, fetched);
        QFETCH(FileMap, localAfter);
        QFETCH(bool, deleteProgShown);

        // setup: the project typed into the box (DeleteProg hidden while the list is empty)
        Rig rig;
        QVERIFY(rig.start(simArguments, terminal));
        QVERIFY(writeTree(rig.local.path(), localBefore));
        rig.view().setProjectText(rig.path(project));
        rig.dialogs().messageAnswers = {MsgAnswer::Yes};
        // From here the log holds the upload's own commands, so the RETR list below can be
        // compared exactly.
        rig.sim.clearLog();

        // action
        rig.bench->bench->runUpload();

        // verify
        report.replaceInStrings(QStringLiteral("LOCAL/"), rig.path(QString()));
        QCOMPARE(reportLines(rig.view()), report);
        // The question comes first in every row, even where there is no local project file to
        // replace; the completion box follows only if the row names one.
        QStringList boxes{QStringLiteral("Replace ") + rig.path(project) + QStringLiteral(" ?")};
        if (!box.isEmpty())
            boxes << box;
        QCOMPARE(rig.dialogs().messageTexts(), boxes);
        if (!box.isEmpty())
            QCOMPARE(rig.dialogs().asked.last().message.title, QStringLiteral("Tavorlin"));
        // Compares what was asked for, not just what was stored: a hostile name must not even
        // reach the terminal in a RETR.
        QCOMPARE(logged(rig.sim, QStringLiteral("FTP RETR ")), fetched);
        QCOMPARE(treeOf(rig.local.path()), localAfter);
        QCOMPARE(rig.view().controlVisible(Control::DeleteProject), deleteProgShown);
        verifyBusyStateLeft(rig.view());
        // The connection has to outlast the upload, also in the rows where a data connection
        // breaks or the upload ends early.
        QVERIFY(rig.bench->workbench().link().connection() != kNoHandle);
        // Catches a dialog that came up without being foreseen by the script.
        QCOMPARE(rig.dialogs().unscripted, 0);
    }

    // TYPE and CWD stay in force until the next one, so a RETR line alone does not tell how or
    // where the file was fetched. The test replays the log, carries both values along and writes
    // them next to each LIST and RETR.
    void transferTypes()
    {
        // setup
        Rig rig;
        QVERIFY(
            rig.start({}, {{"/fr0/APP/LINE1.IPP", "p"}, {"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/A.INI", "i"}}));
        rig.view().setProjectText(rig.path(QStringLiteral("Line1.ipp")));
        rig.dialogs().messageAnswers = {MsgAnswer::Yes};
        rig.sim.clearLog();

        // action
        rig.bench->bench->runUpload();

        // verify: binary for the project files, ASCII in the settings directory, then back home
        QString type;
        // Starts at the login directory because the log was cleared after the login: no CWD comes
        // before the first LIST that could set it.
        QString directory = QStringLiteral("/fr0/APP");
        QStringList exchange;
        // For example "CWD /fr0/ETC", "TYPE A" and "RETR A.INI" together give "RETR A.INI as A in
        // /fr0/ETC".
        for (const QString& line : logged(rig.sim, QStringLiteral("FTP "))) {
            if (line.startsWith(u"TYPE "))
                type = line.mid(5);
            else if (line.startsWith(u"CWD "))
                directory = line.mid(4);
            else if (line.startsWith(u"LIST "))
                exchange << line + QStringLiteral(" in ") + directory;
            else if (line.startsWith(u"RETR "))
                exchange << line + QStringLiteral(" as ") + type + QStringLiteral(" in ") + directory;
        }
        // The LIST entries carry no type, so the test does not depend on the type in force during
        // a listing.
        QCOMPARE(exchange, (QStringList{"LIST *.* in /fr0/APP", "RETR A.DAT as I in /fr0/APP",
                                        "RETR LINE1.IPP as I in /fr0/APP", "LIST *.INI in /fr0/ETC",
                                        "RETR A.INI as A in /fr0/ETC"}));
        // After the replay this is the directory the connection was left in. A later upload lists
        // without changing directory first, so it depends on this return.
        QCOMPARE(directory, QStringLiteral("/fr0/APP"));
        // Data connections are opened by the terminal towards the program, announced with PORT;
        // the extended form EPRT must not be tried at all.
        QVERIFY(!logged(rig.sim, QStringLiteral("FTP PORT ")).isEmpty());
        QVERIFY(logged(rig.sim, QStringLiteral("FTP EPRT")).isEmpty());
    }

    // One dot stands for one file received, over both directories together: 13 + 5 = 18 files give
    // sixteen dots, a reset, and two more. A count that began again at the INI files would stop at
    // thirteen and then show five.
    void progressLineCountsOnIntoTheIniFiles()
    {
        // setup: 13 project files and 5 INI files, so the sixteenth dot falls on the third INI file
        FileMap files;
        // Zero-padded to two digits, F00 to F12, which makes name order and number order the same.
        // None of them ends in IPP, so they are plain companion files.
        for (int i = 0; i < 13; ++i)
            files[QStringLiteral("/fr0/APP/F%1.DAT").arg(i, 2, 10, QChar(u'0'))] = "f";
        for (int i = 0; i < 5; ++i)
            files[QStringLiteral("/fr0/ETC/S%1.INI").arg(i)] = "s";
        Rig rig;
        QVERIFY(rig.start({}, files));
        rig.view().setProjectText(rig.path(QStringLiteral("Line1.ipp")));
        rig.dialogs().messageAnswers = {MsgAnswer::Yes};
        QStringList shown;
        // Hears every text that is set, including the bare caption and the final empty text. The
        // view's paintedProgress holds what was painted, and the bare caption is not part of that,
        // hence the two expected lists.
        rig.view().onProgress = [&](const QString& text) { shown << text; };

        // action
        rig.bench->bench->runUpload();

        // verify: every dot painted, the reset only after the sixteenth, then the count goes on
        const QString caption = QStringLiteral("Uploading ");
        QStringList painted;
        // The caption without dots is set before the first file has arrived.
        QStringList expectedShown{caption};
        for (int dots = 1; dots <= 16; ++dots) {
            painted << caption + QString(dots, u'.');
            expectedShown << caption + QString(dots, u'.');
        }
        // The reset shows up as the bare caption after sixteen dots; it is set but not painted.
        expectedShown << caption;
        // The seventeenth and eighteenth file, S3.INI and S4.INI, start again at one dot.
        for (int dots = 1; dots <= 2; ++dots) {
            painted << caption + QString(dots, u'.');
            expectedShown << caption + QString(dots, u'.');
        }
        // The line is cleared once the upload is done.
        expectedShown << QString();
        QCOMPARE(rig.view().paintedProgress, painted);
        QCOMPARE(shown, expectedShown);
        // The 18 file names and "Upload Completed".
        QCOMPARE(reportLines(rig.view()).size(), 19);
    }

    void aLargeFileShowsItsListedShare()
    {
        // setup: a file of 1.5 MiB, slowed so that it is seen on the way; the simulated terminal
        // names no size when the transfer starts, its listing line does
        QByteArray big(1536 * 1024, '\0');
        // The generator writes 32-bit words, so the size must be a multiple of four for the buffer
        // to be filled to its end: 1572864 / 4 = 393216 words. The fixed seed gives the same bytes
        // in each run, and random content shows a lost or swapped block that zeros would hide.
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        Rig rig;
        QVERIFY(rig.start({"--rate-limit", "2M"}, {{"/fr0/APP/BIG.BIN", big}}));
        rig.view().setProjectText(rig.path(QStringLiteral("Line1.ipp")));
        rig.dialogs().messageAnswers = {MsgAnswer::Yes};
        QList<FtpActivity> seen;
        // Keeps BIG.BIN's activity alone, so that the totals and the finished flag checked below
        // cannot come from another transfer.
        rig.view().onFileActivity = [&](const FtpActivity& activity) {
            if (activity.file == u"BIG.BIN")
                seen << activity;
        };

        // action
        rig.bench->bench->runUpload();

        // verify: the share is known while the file moves, from the listed size
        QVERIFY(!seen.isEmpty());
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](const FtpActivity& a) { return fileShare(a) > 0; }));
        // The total must be right in each report, 1572864 from the first one on, and not just once
        // the transfer has ended.
        for (const FtpActivity& activity : seen)
            QCOMPARE(activity.total, qint64(big.size()));
        QVERIFY(seen.last().finished);
        QFile file(rig.path(QStringLiteral("Line1/BIG.BIN")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), big);
    }

    // The rows combine selected, typed and empty project text with the possible answers. In target
    // they say which project file is written, and confirmation() expects either a whole transfer
    // into it or no trace of one.
    void confirmation_data()
    {
        QTest::addColumn<QStringList>("projects"); // the list, first entry selected
        QTest::addColumn<QString>("typed");        // typed over the selection; empty: not typed
        QTest::addColumn<QString>("answer");       // to "Replace ... ?"; empty: not asked
        QTest::addColumn<QString>("saveAs");       // chosen in Save As; "-": cancelled; empty: not shown
        QTest::addColumn<QString>("target");       // the project file written; empty: no upload
        QTest::addColumn<QStringList>("projectsAfter");

        const QString old = QStringLiteral("Old.ipp");
        const QString other = QStringLiteral("Other.ipp");
        const QString typed = QStringLiteral("Typed.ipp");

        QTest::newRow("Cancel changes nothing")
            << QStringList{old} << QString() << "Cancel" << QString() << QString() << QStringList{old};
        QTest::newRow("Yes uploads into the selected project")
            << QStringList{old} << QString() << "Yes" << QString() << old << QStringList{old};
        // No does not end the action but leads on to Save As, and the file chosen there becomes
        // the first entry of the list.
        QTest::newRow("No and a new file: added at the top and uploaded into")
            << QStringList{old} << QString() << "No" << other << other << QStringList{other, old};
        QTest::newRow("No and a cancelled Save As ends the action") << QStringList{old} << QString() << "No"
                                                                    << "-" << QString() << QStringList{old};
        // An empty list leaves the text empty, so there is no project to ask about and Save As
        // comes at once.
        QTest::newRow("empty text asks Save As without a question")
            << QStringList{} << QString() << QString() << other << other << QStringList{other};
        QTest::newRow("empty text and a cancelled Save As ends the action")
            << QStringList{} << QString() << QString() << "-" << QString() << QStringList{};
        // A typed path is used as the target without entering the list, unlike a file chosen in
        // Save As.
        QTest::newRow("typed text and Yes: the typed path, the list unchanged")
            << QStringList{old} << typed << "Yes" << QString() << typed << QStringList{old};
    }

    void confirmation()
    {
        QFETCH(QStringList, projects);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, saveAs);
        QFETCH(QString, target);
        QFETCH(QStringList, projectsAfter);

        // setup
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/P.IPP", "remote project"}, {"/fr0/APP/A.DAT", "a"}}));
        QStringList listed;
        for (const QString& name : projects)
            listed << rig.path(name);
        // Comes before the typing below, because the typed text has to stand over the entry that
        // filling the list selects.
        rig.bench->bench->projects().fill(listed);
        if (!typed.isEmpty())
            rig.view().setProjectText(rig.path(typed));
        const QMap<QString, MsgAnswer> answers{
            {"Yes", MsgAnswer::Yes}, {"No", MsgAnswer::No}, {"Cancel", MsgAnswer::Cancel}};
        // Left without a script where the row expects no question, so that an unexpected one is
        // noticed by the check on unscripted below.
        if (!answer.isEmpty())
            rig.dialogs().messageAnswers = {answers.value(answer)};
        // An empty optional is the cancelled dialog; otherwise the answer is a full path inside
        // the local folder.
        if (!saveAs.isEmpty())
            rig.dialogs().fileAnswers = {saveAs == u"-" ? std::nullopt : std::optional(rig.path(saveAs))};
        // Tells the two outcomes apart: this line must survive an action that ends without an
        // upload, and must be gone once an upload has written its own report.
        rig.view().addReport(QStringLiteral("earlier line"));
        const QString reportBefore = rig.view().reportText();
        // Taken before the action, since Save As can change the project text, while the question
        // has to quote what was shown when it was asked.
        const QString shownText = rig.view().projectText();
        rig.sim.clearLog();

        // action
        rig.bench->bench->runUpload();

        // verify: what was asked, in order
        const auto& asked = rig.dialogs().asked;
        // Walks through the dialogs in the order they came up, moving on only past those the row
        // expects. This also proves that the question precedes Save As.
        qsizetype next = 0;
        if (!answer.isEmpty()) {
            QVERIFY(asked.size() > next);
            QCOMPARE(asked[next].kind, ScriptedDialogs::Kind::Message);
            const MessageRequest& question = asked[next++].message;
            QCOMPARE(question.text, QStringLiteral("Replace ") + shownText + QStringLiteral(" ?"));
            QCOMPARE(question.title, QStringLiteral("Upload Program"));
            QCOMPARE(question.buttons, MsgButtons::YesNoCancel);
            QCOMPARE(question.defaultButton, MsgAnswer::Yes);
            QCOMPARE(question.icon, MsgIcon::None);
        }
        if (!saveAs.isEmpty()) {
            QVERIFY(asked.size() > next);
            QCOMPARE(asked[next].kind, ScriptedDialogs::Kind::File);
            QCOMPARE(asked[next++].file.kind, FileDialogKind::SaveAs);
        }
        QCOMPARE(rig.dialogs().count(ScriptedDialogs::Kind::File), saveAs.isEmpty() ? 0 : 1);
        // Skips the question where there was one; what remains is the completion box, or nothing
        // if no upload ran.
        QCOMPARE(rig.dialogs().messageTexts().mid(answer.isEmpty() ? 0 : 1),
                 target.isEmpty() ? QStringList{} : QStringList{"Upload successfully completed"});
        QCOMPARE(rig.dialogs().unscripted, 0);
        QCOMPARE(rig.view().projectCount(), int(projectsAfter.size()));
        for (int i = 0; i < projectsAfter.size(); ++i)
            QCOMPARE(rig.view().projectAt(i), rig.path(projectsAfter[i]));

        // verify: the transfer, or none at all
        if (target.isEmpty()) {
            QCOMPARE(rig.view().reportText(), reportBefore);
            // Not even a listing may be asked for, so the decision falls before the terminal is
            // touched.
            QVERIFY(logged(rig.sim, QStringLiteral("FTP LIST")).isEmpty());
            QCOMPARE(treeOf(rig.local.path()), FileMap{});
        } else {
            QCOMPARE(reportLines(rig.view()), (QStringList{"A.DAT", "P.IPP", "Upload Completed"}));
            // Cuts off ".ipp", four characters, so "Other.ipp" gives the companion folder
            // "Other/".
            const QString folder = target.chopped(4) + u'/';
            QCOMPARE(treeOf(rig.local.path()),
                     (FileMap{{target, "remote project"}, {folder, {}}, {folder + "A.DAT", "a"}}));
            // Holds for a typed path as well, even though that path is not in the list.
            QCOMPARE(rig.bench->workbench().state().paths.projectFile, rig.path(target));
        }
    }

    // Another transfer of the same project (a download in another window or the command line)
    // refuses the upload before anything is fetched or written, whatever stands beside the project
    // where the lock file once was; so does a lock folder that cannot be trusted, with its reason.
    void projectInUse_data()
    {
        QTest::addColumn<QString>("planted"); // beside the project, as .Line1.ipp.lock
        QTest::addColumn<bool>("lockFolderLink");
        QTest::addColumn<QString>("box"); // @ stands for the project file, # for the lock folder
        const QString busy = QStringLiteral("The project @ is in use by another transfer");
        QTest::newRow("held by another transfer") << QString() << false << busy;
        QTest::newRow("a dangling link where the old lock was") << "dangling" << false << busy;
        QTest::newRow("a folder where the old lock was") << "folder" << false << busy;
        QTest::newRow("the lock folder a link")
            << QString() << true
            << QStringLiteral("No lock can be taken on @: the lock folder # is a symbolic link");
    }

    // The test itself plays the other transfer: it holds a lock on the same project while the
    // upload runs, and expects a message box in place of any transfer.
    void projectInUse()
    {
        QFETCH(QString, planted);
        QFETCH(bool, lockFolderLink);
        QFETCH(QString, box);
        QTemporaryDir runtime;
        // Moves the lock folder into a directory of the test's own, away from the user's real one,
        // so that a link can be planted there. Declared before the Rig, it outlives the Rig.
        const ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/A.INI", "i"}}));
        const QString project = rig.path(QStringLiteral("Line1.ipp"));
        rig.view().setProjectText(project);
        // Yes answers the Replace question, Ok the refusal that follows it.
        rig.dialogs().messageAnswers = {MsgAnswer::Yes, MsgAnswer::Ok};
        // "nowhere" is not created, so the link dangles. In both cases the answer must stay "in
        // use": what lies beside the project has no say in the locking.
        if (planted == "dangling")
            QVERIFY(QFile::link(rig.path("nowhere"), rig.path(".Line1.ipp.lock")));
        else if (planted == "folder")
            QVERIFY(QDir().mkdir(rig.path(".Line1.ipp.lock")));
        // The link leads to a folder that exists, so the refusal comes from its being a link and
        // not from a missing target. It must be there before the lock below is tried.
        if (lockFolderLink)
            QVERIFY(QFile::link(rig.local.path(), runtime.filePath("tavorlin")));
        // Stays in scope to the end of the test, so the lock is still held during runUpload. A
        // shared hold is enough to keep the upload out.
        const ProjectLock other(project, ProjectLock::Mode::Shared);
        // With the linked folder the test gets no lock either, so in that row the refusal cannot
        // come from a lock held by someone else.
        QCOMPARE(other.state(), lockFolderLink ? ProjectLock::State::Unavailable : ProjectLock::State::Held);
        rig.sim.clearLog();

        rig.bench->bench->runUpload();

        // The last message is the refusal, after the Replace question.
        QCOMPARE(rig.dialogs().messageTexts().last(),
                 QString(box).replace(u'@', project).replace(u'#', runtime.filePath("tavorlin")));
        QCOMPARE(rig.dialogs().asked.last().message.title, QStringLiteral("Upload Program"));
        QVERIFY(logged(rig.sim, QStringLiteral("FTP RETR")).isEmpty());
        // The companion folder is not made either, so the refusal comes before any local
        // preparation.
        QVERIFY(!QFileInfo::exists(rig.path(QStringLiteral("Line1"))));
        QVERIFY(!rig.bench->bench->upload().summary().ran);
    }

    // The second upload begins in whatever directory the first one left the connection. Left in
    // /fr0/ETC, it would list the settings directory in place of the project files.
    void laterListingsRunInTheLoginDirectory()
    {
        // setup
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/A.DAT", "a"}, {"/fr0/ETC/A.INI", "i"}, {"/fr0/ETC/B.INI", "j"}}));
        rig.view().setProjectText(rig.path(QStringLiteral("Line1.ipp")));
        // Two answers for each upload, the question and the completion box.
        rig.dialogs().messageAnswers = {MsgAnswer::Yes, MsgAnswer::Ok, MsgAnswer::Yes, MsgAnswer::Ok};

        // action: two uploads over the same connection
        rig.bench->bench->runUpload();
        // Copied now, because the second upload replaces the report.
        const QStringList first = reportLines(rig.view());
        QCOMPARE(rig.bench->ftp.startDirectory(rig.bench->workbench().link().connection()),
                 QStringLiteral("/fr0/APP"));
        rig.sim.clearLog();
        rig.bench->bench->runUpload();

        // verify: the second upload lists the login directory first, so it receives the same files
        QCOMPARE(first, (QStringList{"A.DAT", "A.INI", "B.INI", "Upload Completed"}));
        QCOMPARE(reportLines(rig.view()), first);
        const QStringList commands = logged(rig.sim, QStringLiteral("FTP "));
        const qsizetype list = commands.indexOf(QStringLiteral("LIST *.*"));
        QVERIFY(list >= 0);
        // No CWD may come before the first listing: the second upload has to find the login
        // directory already in place, not go back to it itself.
        for (qsizetype i = 0; i < list; ++i)
            QVERIFY2(!commands[i].startsWith(u"CWD"), qPrintable(commands[i]));
        QCOMPARE(commands.last(), QStringLiteral("CWD /fr0/APP"));
        QVERIFY(!commands.contains(QStringLiteral("LOGIN default"))); // the same connection throughout
    }

    void closingStopsAtOnce()
    {
        // setup: the program starts to close while the second file's events run
        Rig rig;
        QVERIFY(rig.start({}, {{"/fr0/APP/A.DAT", "a"}, {"/fr0/APP/B.DAT", "b"}, {"/fr0/APP/C.DAT", "c"}}));
        rig.view().setProjectText(rig.path(QStringLiteral("Line1.ipp")));
        rig.dialogs().messageAnswers = {MsgAnswer::Yes};
        int runs = 0;
        qsizetype traceAtClose = -1;
        rig.view().tracing = true;
        // Called when the upload lets waiting events run. The close is asked for from inside the
        // second call, which puts it in the middle of the upload without a second thread.
        rig.view().onLetEventsRun = [&] {
            if (++runs == 2) {
                rig.view().requestClose();
                // Measured after requestClose, so whatever the close itself traces is already
                // counted and any later growth comes from the upload.
                traceAtClose = rig.view().trace.size();
            }
        };
        rig.sim.clearLog();

        // action
        rig.bench->bench->runUpload();

        // verify: nothing more received, shown or changed in the window
        QCOMPARE(runs, 2);
        // An unchanged length means that the upload did not touch the window again after the
        // close.
        QCOMPARE(rig.view().trace.size(), traceAtClose);
        QCOMPARE(reportLines(rig.view()), QStringList{"A.DAT"});
        // B.DAT's RETR may have gone while the terminal finished A.DAT; nothing of it is written.
        const QStringList fetched = logged(rig.sim, QStringLiteral("FTP RETR "));
        QVERIFY2(fetched == QStringList{"A.DAT"} || fetched == (QStringList{"A.DAT", "B.DAT"}),
                 qPrintable(fetched.join(u',')));
        QVERIFY(!QFileInfo::exists(rig.path(QStringLiteral("B.DAT"))));
        // Just the Replace question; an upload ended by closing shows no completion box.
        QCOMPARE(rig.dialogs().count(ScriptedDialogs::Kind::Message), 1);
    }
};

// Needs no display: the view is headless and the dialogs are scripted, so a core application with
// an event loop is enough.
QTEST_GUILESS_MAIN(UploadTest)
#include "test_upload.moc"
