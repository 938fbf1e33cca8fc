// The safety net in the real main window, FTP layer and TCP client against the simulated terminal:
// a download whose file the terminal keeps short, and "Restore backup..." (the choice of backups,
// then the restore with the download's steps).
#include "support/gui/LiveWindow.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;

namespace {

// A terminal with an old project, a new project on the PC, and the window connected to the terminal.
struct Rig : LiveWindow<> {
    bool start(const QStringList& simArguments)
    {
        return LiveWindow::start(simArguments,
                                 {{"Line1.ipp", binaryContent("new")}, {"Line1/N.INI", "[new]\r\n"}},
                                 [this](Config&) {
                                     sim.putFile("/fr0/APP/OLD.IPP", binaryContent("old"));
                                     sim.putFile("/fr0/APP/old.dat", binaryContent("old data"));
                                     sim.putFile("/fr0/ETC/OLD.INI", "[old]\r\n");
                                 });
    }
};

} // namespace

class WindowRestoreTest : public QObject {
    Q_OBJECT
private slots:
    void shortStoreInTheWindow()
    {
        Rig rig;
        QVERIFY(rig.start({"--short-stor", "Line1.ipp"}));
        rig.download();
        const QString report = rig.bench->window->reportText();
        QVERIFY2(report.contains(
                     QStringLiteral("\r\nSize mismatch: Line1.ipp (sent %1 bytes, the terminal holds %2)\r\n"
                                    "1 file(s) could not be sent\r\n")
                         .arg(binaryContent("new").size())
                         .arg(binaryContent("new").size() / 2)),
                 qPrintable(report));
        QVERIFY(report.contains("\r\nDownload completed with errors\r\n"));
        QVERIFY(!report.contains("Download Completed"));
        QVERIFY(report.endsWith("\r\nConnected to 127.0.0.1\r\n"));
    }

    void restoreFromTheMenu()
    {
        Rig rig;
        QVERIFY2(rig.start({}), qPrintable(rig.sim.errorText()));
        SimTerminal& sim = rig.sim;
        QTemporaryDir& backups = rig.backups;
        WindowBench& bench = *rig.bench;
        const FileMap original = treeOf(sim.root());

        // A download of another project, with its backup first.
        rig.download();
        QCOMPARE(sim.filesIn("/fr0/APP"), QStringList{"Line1.ipp"});
        const QString taken = bench.window->workbench().download().summary().backupFolder;
        QVERIFY(!taken.isEmpty());

        // action: the terminal list's menu, the newest backup chosen
        QMenu* menu = bench.window->terminalMenu();
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << action->text();
        // (the separator's text is empty)
        QCOMPARE(entries, (QStringList{"Restore backup...", "Open backup folder", "", "Find terminals..."}));
        bench.dialogs().asked.clear();
        bench.dialogs().choiceAnswers = {0};
        bench.dialogs().messageAnswers = {MsgAnswer::Ok};
        menu->findChild<QAction*>("RestoreBackup")->trigger();

        // verify: what the dialog offered, the question before anything was deleted, then the
        // terminal exactly as it was
        QCOMPARE(bench.dialogs().asked.value(0).kind, ScriptedDialogs::Kind::Choice);
        const ChoiceRequest choice = bench.dialogs().asked.value(0).choice;
        QCOMPARE(choice.title, QStringLiteral("Restore backup"));
        QCOMPARE(choice.columns, (QStringList{"Time", "Files", "Bytes", "Folder"}));
        QCOMPARE(choice.rows.size(), 1);
        const qsizetype bytes = binaryContent("old").size() + binaryContent("old data").size() + 7;
        QCOMPARE(choice.rows[0].mid(1), (QStringList{"3", QString::number(bytes), taken}));
        const MessageRequest question = bench.dialogs().asked.value(1).message;
        QCOMPARE(question.text,
                 QStringLiteral("Restore the backup of %1 (3 files) to 127.0.0.1? Its files replace "
                                "the terminal's project.")
                     .arg(choice.rows[0][0]));
        QCOMPARE(question.buttons, MsgButtons::OkCancel);
        QCOMPARE(question.defaultButton, MsgAnswer::Cancel);
        QCOMPARE(treeOf(sim.root()), original);
        const QString report = bench.window->reportText();
        QVERIFY2(report.contains("\r\nVerified 3 file(s)\r\n"), qPrintable(report));
        QVERIFY(report.contains("Restoring backup " + taken + "\r\n"));
        QVERIFY(report.contains("\r\nRestore completed\r\n"));
        QVERIFY(!report.contains("Download Completed"));
        QVERIFY(report.endsWith("\r\nConnected to 127.0.0.1\r\n"));
        QVERIFY(bench.dialogs().messageTexts().contains("ZR restarting ...."));
        // The restore's own backup first: now two, the newest holding the project it replaced.
        QCOMPARE(listBackups(backups.path(), "127.0.0.1").size(), 2);
        QCOMPARE(bench.window->workbench().backupFolderOfSelected(), backups.path() + "/127.0.0.1");
    }

    // Cancel of the question (its default) leaves the terminal as the download left it.
    void restoreCancelledChangesNothing()
    {
        Rig rig;
        QVERIFY2(rig.start({}), qPrintable(rig.sim.errorText()));
        rig.download();
        const FileMap downloaded = treeOf(rig.sim.root());
        rig.sim.clearLog();
        rig.bench->dialogs().choiceAnswers = {0};
        rig.bench->dialogs().messageAnswers = {MsgAnswer::Cancel};

        rig.bench->window->terminalMenu()->findChild<QAction*>("RestoreBackup")->trigger();

        QCOMPARE(treeOf(rig.sim.root()), downloaded);
        QVERIFY2(rig.sim.log().filter(QRegularExpression("^FTP (DELE|STOR|RETR)")).isEmpty(),
                 qPrintable(rig.sim.log().join(" | ")));
        QVERIFY(!rig.bench->window->reportText().contains("Restoring backup"));
    }
};

QTEST_MAIN(WindowRestoreTest)
#include "test_window_restore.moc"
