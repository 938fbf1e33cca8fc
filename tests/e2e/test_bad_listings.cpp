// Listing lines that no well-behaved terminal sends, and names that the code page cannot carry,
// through a download's cleaning and an upload against the simulated terminal: each line has its
// outcome, and nothing outside the login directory or the project folder is touched.
#include "support/LiveBench.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

// The terminal's columns up to the name, which starts at character 58.
const QString kColumns = QStringLiteral("-rw-rw-rw-   1 root     root              5 Jan 01 00:00 ");
const QString kNoSuchFile = QStringLiteral("550 No such file or directory.");
const QString kLongName = QString(220, u'L');
const QString kCutName = QString(202, u'L'); // what the 259 characters of the name field leave of it

// A bad listing line, as handed to the simulator's --extra-line (\xNN is the byte NN), and what
// becomes of it in the download's cleaning and in the upload alike.
struct BadLine {
    const char* tag;
    QString argument;
    std::optional<QString> skipped; // the name of the "Skipped unsafe file name: " line
    QString sent;                   // the name that reaches the terminal in DELE and RETR
    bool missed;                    // the upload counts the entry as not received
    bool endsUpload;                // the entry names no file, which ends the upload
    // What the listing left of a name that it cut or a NUL ended: never used in a command.
    std::optional<QString> damaged = std::nullopt;
};

QList<BadLine> badLines()
{
    const std::optional<QString> none;
    return {
        {"56 characters: no name", kColumns.left(56), none, {}, false, true},
        {"NUL before column 58: no name", "-rw\\x00" + kColumns.mid(4) + "N.DAT", none, {}, false, true},
        {"57 characters: empty name", kColumns, QString(), {}, true, false},
        {"NUL at column 58: empty name", kColumns + "\\x00../x", QString(), {}, true, false},
        {"NUL ends the name", kColumns + "NUL.DAT\\x00/../x", none, {}, true, false, "NUL.DAT"},
        {"over 259 characters: cut to the field", kColumns + kLongName, none, {}, true, false, kCutName},
        {"CR inside the name is never sent", kColumns + "CR\\x0dDELE GOOD.DAT", none, {}, true, false},
        {"CR before the line end stays in the name", kColumns + "TRAIL\\x0d", none, {}, true, false},
        {"LF splits the entry", kColumns + "FIRST.DAT\\x0a../x", none, "FIRST.DAT", false, true},
        {"parent folder", kColumns + "../x", "../x", {}, true, false},
        {"absolute path", kColumns + "/etc/x", "/etc/x", {}, true, false},
        {"through a subfolder", kColumns + "sub/../../x", "sub/../../x", {}, true, false},
        {"backslash", kColumns + "a\\b", "a\\b", {}, true, false},
        {"dot", kColumns + ".", ".", {}, true, false},
        {"dot dot", kColumns + "..", "..", {}, true, false},
    };
}

QStringList skippedLine(const BadLine& line)
{
    if (!line.skipped)
        return {};
    return {QStringLiteral("Skipped unsafe file name: ") + *line.skipped};
}

QStringList damagedLine(const BadLine& line, const QString& outcome)
{
    if (!line.damaged)
        return {};
    return {QStringLiteral("%1: %2 (its listed name is cut or holds a NUL)").arg(outcome, *line.damaged)};
}

QStringList sentName(const BadLine& line)
{
    return line.sent.isEmpty() ? QStringList() : QStringList{line.sent};
}

// Files around the login directory that a name escaping it would reach.
const FileMap kTerminalFiles{{"/fr0/APP/GOOD.DAT", "good"},
                             {"/fr0/ETC/A.INI", "[a]\r\n"},
                             {"/fr0/x", "outside"},
                             {"/etc/x", "outside"}};

bool inCodePage(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// A simulated terminal holding kTerminalFiles (and `more`), a bench connected to it, and a local
// folder with a file beside the project folder that "../x" from there would reach.
struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;

    bool start(const QStringList& simArguments, const FileMap& more = {})
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!local.isValid() || !sim.start(options)) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        FileMap files = kTerminalFiles;
        files.insert(more);
        for (auto it = files.begin(); it != files.end(); ++it)
            sim.putFile(it.key(), it.value());
        if (!writeTree(local.path(), {{"x", "sentinel"}}))
            return false;
        bench = std::make_unique<LiveBench>(sim);
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }

    QString path(const QString& relative) const { return local.path() + u'/' + relative; }
    HeadlessView& view() { return bench->view; }

    void upload()
    {
        view().setProjectText(path("Line1.ipp"));
        bench->dialogs().messageAnswers = {MsgAnswer::Yes};
        sim.clearLog();
        bench->bench->runUpload();
    }

    // Everything on the terminal but the login directory, which a transfer may change.
    FileMap outsideLoginDirectory() const
    {
        FileMap tree = treeOf(sim.root());
        tree.removeIf([](const auto& entry) { return entry.key().startsWith(u"fr0/APP/"); });
        return tree;
    }
};

} // namespace

class BadListingsTest : public QObject {
    Q_OBJECT
private slots:
    // One download whose cleaning listing holds every bad line, after the one real file; its
    // project holds a name that the code page cannot carry.
    void cleaning()
    {
        // setup
        QStringList arguments;
        QStringList cleaningReport;
        QStringList deleted{"GOOD.DAT"};
        int damaged = 0;
        for (const BadLine& line : badLines()) {
            arguments << "--extra-line" << line.argument;
            cleaningReport << skippedLine(line) << damagedLine(line, "Not deleted");
            deleted << sentName(line);
            damaged += line.damaged ? 1 : 0;
        }
        // The deletions follow the listing; the terminal refuses each name that it does not hold.
        for (qsizetype i = 1; i < deleted.size(); ++i)
            cleaningReport << kNoSuchFile;
        // Those, the two names with a CR that the FTP layer never sends, and the names cut short.
        cleaningReport
            << QStringLiteral("%1 file(s) could not be deleted").arg(deleted.size() - 1 + 2 + damaged);
        // The local name outside the code page is left out before the terminal is touched.
        cleaningReport.prepend(QString::fromUtf8("Skipped (a name the terminal cannot take): Ωmega.dat"));
        Rig rig;
        QVERIFY(rig.start(arguments));
        const FileMap project{{"Line1.ipp", "project"},
                              {"Line1/c.dat", "c"},
                              {QString::fromUtf8("Line1/Ωmega.dat"), "omega"},
                              {"Line1/B.INI", "[b]\r\n"}};
        QVERIFY(writeTree(rig.local.path(), project));
        const FileMap localBefore = treeOf(rig.local.path());
        FileMap outsideAfter = rig.outsideLoginDirectory();
        outsideAfter["fr0/ETC/B.INI"] = "[b]\r\n";
        QStringList reports;
        rig.view().onReport = [&reports](const QString& line) { reports << line; };
        rig.view().setProjectText(rig.path("Line1.ipp"));
        rig.bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        rig.sim.clearLog();

        // action
        rig.bench->bench->runDownload();

        // verify: each line's outcome, then the files that could be sent
        const QStringList sent{"Line1.ipp", "c.dat", "B.INI", "Verified 3 file(s)"};
        QCOMPARE(reports.mid(0, cleaningReport.size()), cleaningReport);
        QCOMPARE(reports.mid(cleaningReport.size(), sent.size()), sent);
        QCOMPARE(logged(rig.sim, "FTP DELE "), deleted);
        QVERIFY(logged(rig.sim, QString::fromUtf8("FTP STOR Ωmega")).isEmpty());
        QVERIFY(logged(rig.sim, "FTP STOR ?mega").isEmpty());
        QVERIFY(reports.contains("Download completed with errors"));
        QCOMPARE(reports.last(), QStringLiteral("Connected to 127.0.0.1"));
        verifyBusyStateLeft(rig.view());

        // verify: the login directory holds what was sent, nothing else on either side changed
        QCOMPARE(rig.sim.filesIn("/fr0/APP"), (QStringList{"Line1.ipp", "c.dat"}));
        QCOMPARE(rig.outsideLoginDirectory(), outsideAfter);
        QCOMPARE(treeOf(rig.local.path()), localBefore);
    }

    void upload_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("lineReport");
        QTest::addColumn<QStringList>("lineFetched");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<bool>("endsUpload");
        // A name the terminal does not hold, or that no command can carry, is named with its cause.
        const QString cannotCarry = QStringLiteral(" (a name that no FTP command can carry, 87)");
        const QMap<QString, QString> notReceived{
            {"CR inside the name is never sent", "CR\\rDELE GOOD.DAT" + cannotCarry},
            {"CR before the line end stays in the name", "TRAIL\\r" + cannotCarry},
            {"LF splits the entry", "FIRST.DAT (" + kNoSuchFile + ")"}};
        for (const BadLine& line : badLines()) {
            QStringList report = skippedLine(line) + damagedLine(line, "Not received");
            if (notReceived.contains(line.tag))
                report << "Not received: " + notReceived[line.tag];
            QTest::newRow(line.tag) << line.argument << report << sentName(line) << line.missed
                                    << line.endsUpload;
        }
    }

    void upload()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, lineReport);
        QFETCH(QStringList, lineFetched);
        QFETCH(bool, missed);
        QFETCH(bool, endsUpload);

        // setup
        Rig rig;
        QVERIFY(rig.start({"--extra-line", argument}));
        const FileMap outsideBefore = rig.outsideLoginDirectory();

        // action
        rig.upload();

        // verify: the real file first, then the line's outcome; a nameless entry ends the upload
        // before the INI files and without the completion
        QStringList report = QStringList{"GOOD.DAT"} + lineReport;
        QStringList fetched = QStringList{"GOOD.DAT"} + lineFetched;
        FileMap local{{"x", "sentinel"}, {"Line1/", {}}, {"Line1/GOOD.DAT", "good"}};
        if (!endsUpload) {
            report << "A.INI";
            if (missed)
                report << "1 file(s) could not be received";
            report << "Upload Completed";
            fetched << "A.INI";
            local["Line1/A.INI"] = "[a]\r\n";
        }
        QCOMPARE(reportLines(rig.view()), report);
        QCOMPARE(logged(rig.sim, "FTP RETR "), fetched);
        QCOMPARE(treeOf(rig.local.path()), local);
        QCOMPARE(rig.outsideLoginDirectory(), outsideBefore);
        QCOMPARE(rig.sim.fileContent("/fr0/APP/GOOD.DAT"), QByteArray("good"));
        verifyBusyStateLeft(rig.view());
    }

    // Names reach the PC as ISO 8859-1 text, so an upload can create no other name: a terminal
    // file whose name the code page lacks is listed under another name and cannot be fetched.
    void uploadCreatesOnlyCodePageNames()
    {
        // setup
        Rig rig;
        QVERIFY(rig.start({}, {{QString::fromUtf8("/fr0/APP/Ämter.dat"), "latin"},
                               {QString::fromUtf8("/fr0/APP/Ωmega.dat"), "greek"}}));

        // action
        rig.upload();

        // verify
        QCOMPARE(reportLines(rig.view()),
                 (QStringList{"GOOD.DAT", QString::fromUtf8("Ämter.dat"),
                              "Not received: ?mega.dat (" + kNoSuchFile + ")", "A.INI",
                              "1 file(s) could not be received", "Upload Completed"}));
        QCOMPARE(logged(rig.sim, "FTP RETR "),
                 (QStringList{"GOOD.DAT", QString::fromUtf8("Ämter.dat"), "?mega.dat", "A.INI"}));
        const FileMap local = treeOf(rig.local.path());
        QCOMPARE(local.value(QString::fromUtf8("Line1/Ämter.dat")), QByteArray("latin"));
        for (const QString& name : local.keys())
            QVERIFY2(inCodePage(name) && !name.contains(u'?'), qPrintable(name));
        QCOMPARE(local.size(), 5); // x, Line1/, GOOD.DAT, Ämter.dat, A.INI
    }
};

QTEST_GUILESS_MAIN(BadListingsTest)
#include "test_bad_listings.moc"
