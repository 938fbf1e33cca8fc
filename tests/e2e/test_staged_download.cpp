// The staged download against the simulated terminal over loopback: every file under a temporary name
// first, then the swap; a failure before the swap leaves the old project byte for byte; one inside it
// names each file's state; the next download, staged or not, removes what a cut one left.
#include "support/LiveBench.h"
#include "support/TestFiles.h"
#include "transfer/StagedNames.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

QByteArray ini(const QByteArray& tag)
{
    return "[" + tag + "]\r\nKey=1\r\n";
}

// The old project on the terminal: two files in the login directory, its INI file and one of the
// terminal's own in /fr0/ETC.
FileMap oldTerminal()
{
    return {{"/fr0/APP/Line1.ipp", "old project"},
            {"/fr0/APP/Old.bin", binaryContent("old")},
            {"/fr0/ETC/B.INI", ini("old")},
            {"/fr0/ETC/KEEP.INI", ini("keep")}};
}

// The new project: the project file, companion files of which one is larger than a send buffer,
// and an INI file that replaces the old one.
FileMap newProject()
{
    return {{"Line1.ipp", binaryContent("project")},
            {"Line1/a.bin", binaryContent("a")},
            {"Line1/big.bin", randomBytes(300 * 1024)},
            {"Line1/B.INI", ini("new")}};
}

// What the terminal holds: every file of both directories with its bytes.
FileMap held(const SimTerminal& sim)
{
    FileMap files;
    for (const QString& dir : {QStringLiteral("/fr0/APP"), QStringLiteral("/fr0/ETC")})
        for (const QString& name : sim.filesIn(dir))
            files[dir + u'/' + name] = sim.fileContent(dir + u'/' + name);
    return files;
}

FileMap withoutTemporaries(FileMap files)
{
    for (auto it = files.begin(); it != files.end();)
        it = isStagedName(it.key().section(u'/', -1)) ? files.erase(it) : std::next(it);
    return files;
}

// What the terminal holds after the new project went in whole.
FileMap newTerminal()
{
    const FileMap project = newProject();
    return {{"/fr0/APP/Line1.ipp", project["Line1.ipp"]},
            {"/fr0/APP/a.bin", project["Line1/a.bin"]},
            {"/fr0/APP/big.bin", project["Line1/big.bin"]},
            {"/fr0/ETC/B.INI", project["Line1/B.INI"]},
            {"/fr0/ETC/KEEP.INI", ini("keep")}};
}

// The commands of the log, as the simulator counts them for --cut-after, without the PORT arguments,
// which change per run, and with every temporary name as "~TMP".
QStringList commandSequence(const SimTerminal& sim)
{
    static const QRegularExpression temporary(QStringLiteral("~TV[0-9A-F]{5}\\.TMP"));
    static const QRegularExpression event(QStringLiteral("^FTP (LOGIN .*|DISCONNECT|CUT|FULL|DROPPED .*)$"));
    QStringList sequence;
    for (QString line : sim.log()) {
        if (!line.startsWith(QLatin1String("FTP ")) || event.match(line).hasMatch())
            continue;
        if (line.startsWith(QLatin1String("FTP PORT ")))
            line = QStringLiteral("FTP PORT");
        sequence << line.mid(4).replace(temporary, QStringLiteral("~TMP"));
    }
    return sequence;
}

struct Rig {
    SimTerminal sim;
    QTemporaryDir local;
    std::unique_ptr<LiveBench> bench;
    QStringList reports;

    bool start(const QStringList& simArguments, const FileMap& terminal = oldTerminal())
    {
        SimTerminal::Options options;
        options.extraArguments = simArguments;
        if (!sim.start(options) || !local.isValid()) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        for (auto it = terminal.begin(); it != terminal.end(); ++it)
            sim.putFile(it.key(), it.value());
        if (!writeTree(local.path(), newProject()))
            return false;
        bench = std::make_unique<LiveBench>(sim);
        bench->view.onReport = [this](const QString& line) { reports << line; };
        bench->workbench().config().restartAfterDownload = false;
        bench->addTerminal(sim);
        return bench->workbench().link().connection() != kNoHandle;
    }

    // The window's Download, confirmed, as the setting has it.
    const TransferSummary& download(bool staged)
    {
        bench->workbench().config().stagedDownload = staged;
        bench->view.setProjectText(local.path() + QStringLiteral("/Line1.ipp"));
        bench->dialogs().messageAnswers = {MsgAnswer::Ok};
        sim.clearLog();
        reports.clear();
        bench->bench->runDownload();
        return bench->bench->download().summary();
    }

    QString report() const { return reports.join(QStringLiteral(" | ")); }
};

// The index of the log's command (counted as the simulator's --cut-after counts) that matches.
qsizetype commandIndex(const QStringList& sequence, const QString& command, int occurrence = 1)
{
    for (qsizetype i = 0; i < sequence.size(); ++i)
        if (sequence[i] == command && --occurrence == 0)
            return i;
    return -1;
}

} // namespace

class StagedDownloadTest : public QObject {
    Q_OBJECT

private slots:
    // Off, the terminal sees the commands of the plain download, in its order, with nothing of the
    // staged path among them; then a staged one and a plain one after it leave no temporary file.
    void plainUnchangedThenStagedThenPlain()
    {
        Rig rig;
        QVERIFY(rig.start({QStringLiteral("--refuse-pipelining")}));
        const TransferSummary& plain = rig.download(false);
        QVERIFY2(plain.completed, qPrintable(rig.report()));
        QVERIFY(!plain.staged);
        // Pipelining refused: one reply per command, so the log's order is the program's.
        const QStringList expected{"PORT",       "LIST *.*",     "DELE Line1.ipp", "DELE Old.bin",
                                   "TYPE I",     "PORT",         "STOR Line1.ipp", "PORT",
                                   "STOR a.bin", "PORT",         "STOR big.bin",   "CWD /fr0/ETC",
                                   "TYPE A",     "PORT",         "STOR B.INI",     "PORT",
                                   "LIST",       "CWD /fr0/APP", "PORT",           "LIST",
                                   "QUIT"};
        QStringList sequence = commandSequence(rig.sim);
        sequence = sequence.mid(0, sequence.indexOf(QStringLiteral("QUIT")) + 1);
        QCOMPARE(sequence, expected);
        QCOMPARE(held(rig.sim), newTerminal());

        rig.sim.putFile("/fr0/APP/Old.bin", "old again");
        const TransferSummary& staged = rig.download(true);
        QVERIFY2(staged.completed && !staged.counts.withErrors(), qPrintable(rig.report()));
        QVERIFY(staged.staged && staged.swapSeconds >= 0);
        QCOMPARE(held(rig.sim), newTerminal());
        // Every file went under a temporary name; the project's names came only by renames.
        const QStringList log = commandSequence(rig.sim);
        QCOMPARE(logged(rig.sim, "FTP STOR ").filter(QRegularExpression("^(?!~TV[0-9A-F]{5}\\.TMP$)")),
                 QStringList());
        QCOMPARE(logged(rig.sim, "FTP RNTO ").filter(QRegularExpression("^(?!~TV)")),
                 (QStringList{"Line1.ipp", "a.bin", "big.bin", "B.INI"}));
        // The old project was deleted only after every file had arrived and its size was checked.
        QVERIFY(log.indexOf(QStringLiteral("DELE Old.bin")) > log.lastIndexOf(QStringLiteral("STOR ~TMP")));
        QVERIFY2(log.indexOf(QStringLiteral("DELE Old.bin")) > commandIndex(log, "LIST", 3),
                 qPrintable(log.join(u' ')));
        QVERIFY(rig.reports.contains(QStringLiteral("Verified 4 temporary file(s)")));
        QVERIFY(rig.reports.contains(QStringLiteral("Verified 4 file(s)")));

        const TransferSummary& after = rig.download(false);
        QVERIFY2(after.completed && !after.counts.withErrors(), qPrintable(rig.report()));
        QCOMPARE(held(rig.sim), newTerminal());
        QCOMPARE(logged(rig.sim, "FTP RNFR "), QStringList());
    }

    // Before the swap: the temporary files removed where the connection allows it, the old project
    // byte for byte, and the download says so.
    void failureBeforeTheSwap_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("line");  // a report line that tells the cause
        QTest::addColumn<bool>("mayLeave"); // a lost connection can leave a temporary file

        QTest::newRow("RNFR refused")
            << QStringList{"--refuse-rnfr"}
            << "The terminal does not rename files (502 Command not implemented.): download without --staged"
            << false;
        QTest::newRow("full, 552") << QStringList{"--full-after", "100K"}
                                   << "Not sent: big.bin (552 Insufficient storage space.)" << false;
        QTest::newRow("full, 452") << QStringList{"--full-after", "100K", "--full-code", "452"}
                                   << "Not sent: big.bin (452 Insufficient storage space.)" << false;
        QTest::newRow("STOR refused") << QStringList{"--full-after", "0"} << "Not sent: " << false;
    }

    void failureBeforeTheSwap()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, line);
        QFETCH(bool, mayLeave);
        Rig rig;
        QVERIFY(rig.start(simArguments));
        const TransferSummary& summary = rig.download(true);
        QVERIFY2(!summary.completed && summary.stagedUntouched, qPrintable(rig.report()));
        QVERIFY2(std::any_of(rig.reports.cbegin(), rig.reports.cend(),
                             [&](const QString& l) { return l.startsWith(line); }),
                 qPrintable(rig.report()));
        QVERIFY2(rig.reports.last().startsWith(QStringLiteral(
                     "Stopped before the swap: nothing of the terminal's project was changed")),
                 qPrintable(rig.report()));
        QCOMPARE(withoutTemporaries(held(rig.sim)), oldTerminal());
        if (!mayLeave)
            QCOMPARE(held(rig.sim), oldTerminal());
        QCOMPARE(logged(rig.sim, "FTP RNTO ").filter(QRegularExpression("^(?!~TV)")), QStringList());
        QCOMPARE(logged(rig.sim, "FTP DELE ").filter(QRegularExpression("^(?!~TV)")), QStringList());
        // The window keeps a usable connection in the login directory.
        QVERIFY(rig.bench->workbench().link().connection() != kNoHandle);
    }

    // A cut connection at each step before the swap, and inside it: before the swap the old project
    // stays whole; inside it each file's state is named; and the next download, staged or plain, puts
    // the new project in whole and removes every temporary file.
    void cutConnection_data()
    {
        QTest::addColumn<QString>("cutAt"); // the command the connection is reset on
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("inSwap");
        QTest::addColumn<bool>("thenStaged");

        QTest::newRow("rename check") << "RNFR ~TMP" << 1 << false << false;
        QTest::newRow("second file") << "STOR ~TMP" << 3 << false << true;
        QTest::newRow("INI file") << "STOR ~TMP" << 5 << false << false;
        QTest::newRow("first rename of the swap") << "RNFR ~TMP" << 2 << true << false;
        QTest::newRow("INI rename of the swap") << "RNFR ~TMP" << 5 << true << true;
    }

    void cutConnection()
    {
        QFETCH(QString, cutAt);
        QFETCH(int, occurrence);
        QFETCH(bool, inSwap);
        QFETCH(bool, thenStaged);
        // Where the command falls, from an uncut staged download of the same project; one command per
        // write, so that both runs send the same commands in the same order.
        const QString oneAtATime = QStringLiteral("--refuse-pipelining");
        qsizetype index = -1;
        {
            Rig probe;
            QVERIFY(probe.start({oneAtATime}));
            // The connection's login counts as well.
            const QStringList login = commandSequence(probe.sim);
            QVERIFY2(probe.download(true).completed, qPrintable(probe.report()));
            index = commandIndex(login + commandSequence(probe.sim), cutAt, occurrence);
        }
        QVERIFY(index > 0);

        Rig rig;
        QVERIFY(rig.start({oneAtATime, QStringLiteral("--cut-after"), QString::number(index)}));
        const TransferSummary& summary = rig.download(true);
        QVERIFY2(!summary.completed, qPrintable(rig.report()));
        QVERIFY2(rig.sim.log().contains(QStringLiteral("FTP CUT")), qPrintable(rig.sim.log().join(u'\n')));
        if (inSwap) {
            QVERIFY(!summary.stagedUntouched);
            QVERIFY2(rig.reports.contains(
                         QRegularExpression("^The swap did not finish: \\d of the project's 4 "
                                            "files are in place; the terminal was not restarted$")),
                     qPrintable(rig.report()));
            QVERIFY2(
                rig.reports.contains(QRegularExpression("\\S+: (still under|under) ~TV[0-9A-F]{5}\\.TMP.*")),
                qPrintable(rig.report()));
            QVERIFY(summary.counts.notTransferred > 0);
        } else {
            QVERIFY2(summary.stagedUntouched, qPrintable(rig.report()));
            QCOMPARE(withoutTemporaries(held(rig.sim)), oldTerminal());
        }

        // The connection came back (the cut is once): the next download mends all.
        const TransferSummary& next = rig.download(thenStaged);
        QVERIFY2(next.completed && !next.counts.withErrors(), qPrintable(rig.report()));
        QCOMPARE(held(rig.sim), newTerminal());
    }

    // A preview names the temporary names and changes nothing.
    void dryRunShowsTheTemporaryNames()
    {
        Rig rig;
        QVERIFY(rig.start({}));
        rig.bench->workbench().config().dryRun = true;
        const TransferSummary& summary = rig.download(true);
        QVERIFY(summary.plan);
        QCOMPARE(summary.plan->temporaryNames.keys(),
                 (QStringList{"B.INI", "Line1.ipp", "a.bin", "big.bin"}));
        const QString a = summary.plan->temporaryNames.value(QStringLiteral("a.bin"));
        QVERIFY(isStagedName(a));
        QVERIFY2(rig.reports.contains("send a.bin as " + a), qPrintable(rig.report()));
        QVERIFY(rig.reports.contains("rename " + a + " to a.bin"));
        QVERIFY(
            rig.reports.contains("send B.INI to /fr0/ETC as " + summary.plan->temporaryNames.value("B.INI")));
        QVERIFY(rig.reports.contains(QStringLiteral("delete Old.bin")));
        QCOMPARE(held(rig.sim), oldTerminal());
        for (const char* command : {"FTP STOR ", "FTP DELE ", "FTP RNFR "})
            QCOMPARE(logged(rig.sim, command), QStringList());
    }

    // What a cut staged download left goes with the next download, staged or not; names of the same
    // look that are not of that form stay.
    void leftoversRemoved_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::newRow("plain") << false;
        QTest::newRow("staged") << true;
    }

    void leftoversRemoved()
    {
        QFETCH(bool, staged);
        FileMap terminal = oldTerminal();
        terminal["/fr0/APP/~TV0A1B2.TMP"] = "left";
        terminal["/fr0/ETC/~TV0A1B3.TMP"] = "left";
        terminal["/fr0/ETC/~tv0a1b4.tmp"] = "left";
        // Not ours: another form.
        terminal["/fr0/ETC/~TV0A1B.TMP"] = "theirs";
        terminal["/fr0/ETC/~TVGGGGG.TMP"] = "theirs";
        terminal["/fr0/ETC/X~TV0A1B5.TMP"] = "theirs";
        Rig rig;
        QVERIFY(rig.start({}, terminal));
        const TransferSummary& summary = rig.download(staged);
        QVERIFY2(summary.completed && !summary.counts.withErrors(), qPrintable(rig.report()));
        FileMap expected = newTerminal();
        expected["/fr0/ETC/~TV0A1B.TMP"] = "theirs";
        expected["/fr0/ETC/~TVGGGGG.TMP"] = "theirs";
        expected["/fr0/ETC/X~TV0A1B5.TMP"] = "theirs";
        QCOMPARE(held(rig.sim), expected);
    }
};

QTEST_GUILESS_MAIN(StagedDownloadTest)
#include "test_staged_download.moc"
