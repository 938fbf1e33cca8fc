/*
 * Works the window's two lists, the terminals with their logins and the projects, through the same
 * images, boxes and dialogs a user meets. A test starts the window, puts entries straight into a
 * list, scripts the answers of the dialogs, clicks, and then compares the list, the selection, the
 * questions asked and the addresses checked for reachability. The answers must be scripted before
 * the click, since the questions come up during it. Seeding the terminals also empties the record
 * of checks, so what is found there afterwards was caused by the test's own steps.
 */
#include "support/gui/WindowBench.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

using namespace tav;

namespace {

// Records the address of every reachability check; no terminal answers.
struct RecordingIcmp : SilentIcmp {
    // Addresses in the order they were checked, with repeats kept, so a second check of the same
    // terminal shows.
    QStringList checked;
    std::uint32_t parseAddress(const QByteArray& text) override
    {
        // Noted while the address is parsed, before an echo is sent, so a check counts although no
        // answer follows.
        checked << QString::fromLatin1(text);
        return SilentIcmp::parseAddress(text);
    }
};

// The bench with the recording echo service in place. The service is a member and so is built
// after the base class and destroyed before it: the base gets a mere address, and neither building
// nor ending the window may call through it.
struct ListsBench : WindowBench {
    ListsBench()
        : WindowBench(nullptr, &icmp)
    {
        window->workbench().reachability().setAdapterChosen(true); // one echo per check
    }
    // Terminals as stored at start-up, without a check of their own.
    void seed(const QStringList& addresses, const QList<TerminalLogin>& logins)
    {
        window->workbench().terminals().fill(addresses, logins);
        // Forgets checks made by start-up or by the filling itself.
        icmp.checked.clear();
    }
    QStringList terminals() const
    {
        QStringList list;
        for (int i = 0; i < window->terminalCount(); ++i)
            list << window->terminalAt(i);
        return list;
    }
    // Gives each login as user/password, such as a/pa, in the order of the terminals. A login that
    // slipped to another address then shows as a difference from the expected list.
    QStringList logins() const
    {
        QStringList list;
        for (int i = 0; i < window->terminalCount(); ++i)
            list << window->workbench().state().terminals.logins[i].user + u'/' +
                        window->workbench().state().terminals.logins[i].password;
        return list;
    }
    QStringList projects() const
    {
        QStringList list;
        for (int i = 0; i < window->projectCount(); ++i)
            list << window->projectAt(i);
        return list;
    }
    // Sends the click to the widget of that object name; the images react to it just as the push
    // buttons do.
    void click(const char* name) { QTest::mouseClick(find(name), Qt::LeftButton); }
    RecordingIcmp icmp;
};

} // namespace

class ListsTest : public QObject {
    Q_OBJECT
private slots:
    void addingATerminal()
    {
        ListsBench bench;
        // The third question below must come up with this text already filled in.
        bench.workbench().config().defaultPassword = "preset";
        bench.window->startUp();
        bench.seed({"10.0.0.1", "10.0.0.2"}, {{"a", "pa"}, {"b", "pb"}});
        // Taken in the order of the questions: address, login, password.
        bench.dialogs().inputAnswers = {"10.0.0.14", "n", "pn"};
        bench.click("PlusHmi");

        // The new terminal goes to the top and its login with it, both at index 0. It becomes the
        // selected one and is checked once; the others only move down.
        QCOMPARE(bench.terminals(), (QStringList{"10.0.0.14", "10.0.0.1", "10.0.0.2"}));
        QCOMPARE(bench.logins(), (QStringList{"n/pn", "a/pa", "b/pb"}));
        QCOMPARE(bench.window->terminalIndex(), 0);
        QCOMPARE(bench.icmp.checked, QStringList{"10.0.0.14"});
        // The window is not shown in this test, so isVisible would be false for all its controls.
        // isHidden tells whether the control itself was hidden.
        QVERIFY(!bench.find("DeleteHmi")->isHidden());

        const auto& asked = bench.dialogs().asked;
        QCOMPARE(asked.size(), 3);
        // The wording is held to the letter, also where the title of the third question differs
        // from that of the first two.
        QCOMPARE(asked[0].input.prompt, QString("IP address"));
        QCOMPARE(asked[0].input.title, QString("Add new ZR"));
        QCOMPARE(asked[0].input.text, QString());
        QCOMPARE(asked[1].input.prompt, QString("Login"));
        QCOMPARE(asked[1].input.title, QString("Add new ZR"));
        QCOMPARE(asked[1].input.text, QString("default"));
        QCOMPARE(asked[2].input.prompt, QString("Password"));
        QCOMPARE(asked[2].input.title, QString("Add new HMI"));
        QCOMPARE(asked[2].input.text, QString("preset"));
        // Only the password is typed unseen; the address is checked as the counterpart.
        QVERIFY(asked[2].input.masked);
        QVERIFY(!asked[0].input.masked);
    }

    void cancelledAdditionChangesNothing_data()
    {
        QTest::addColumn<QStringList>("answers");
        // An empty answer cancels. Each row ends with one, so the number of answers is also the
        // number of questions that may be asked.
        QTest::newRow("at the address") << QStringList{""};
        QTest::newRow("at the login") << QStringList{"10.0.0.14", ""};
        QTest::newRow("at the password") << QStringList{"10.0.0.14", "n", ""};
    }

    void cancelledAdditionChangesNothing()
    {
        QFETCH(QStringList, answers);
        ListsBench bench;
        bench.window->startUp();
        bench.seed({"10.0.0.1", "10.0.0.2"}, {{"a", "pa"}, {"b", "pb"}});
        // The second entry is selected, not the first, so a selection that falls back to the top
        // would be noticed. It is made without a check to keep the record empty.
        selectTerminalWithoutCheck(bench.workbench(), 1);
        bench.dialogs().inputAnswers = answers;
        bench.click("PlusHmi");
        // No further question follows the cancelled one.
        QCOMPARE(bench.dialogs().asked.size(), answers.size());
        QCOMPARE(bench.terminals(), (QStringList{"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(bench.logins(), (QStringList{"a/pa", "b/pb"}));
        QCOMPARE(bench.window->terminalIndex(), 1);
        QVERIFY(bench.icmp.checked.isEmpty());
    }

    void aTwelfthTerminalIsRefused()
    {
        ListsBench bench;
        bench.window->startUp();
        QStringList addresses;
        QList<TerminalLogin> logins;
        for (int i = 0; i < 11; ++i) {
            addresses << QString("10.0.0.%1").arg(i);
            logins << TerminalLogin{QString("l%1").arg(i), "p"};
        }
        bench.seed(addresses, logins);
        // Answers that would complete an addition, so that only the limit can prevent it.
        bench.dialogs().inputAnswers = {"10.0.0.14", "n", "p"};
        bench.click("PlusHmi");
        QCOMPARE(bench.dialogs().messageTexts(), QStringList{"The terminal list is full (11 terminals)."});
        QCOMPARE(bench.dialogs().asked.first().message.title, QString("Add new ZR"));
        // The limit is tested before the first question: the user types nothing that would then be
        // thrown away.
        QCOMPARE(bench.dialogs().count(ScriptedDialogs::Kind::Input), 0);
        QCOMPARE(bench.terminals(), addresses);
        QVERIFY(bench.icmp.checked.isEmpty());
    }

    void removingATerminal_data()
    {
        // The index to remove, then what must remain of the addresses and of the logins. Both must
        // lose the same index: removing 1 from a, b, c leaves a/pa and c/pc.
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("logins");
        QTest::newRow("the middle one") << 1 << QStringList{"10.0.0.1", "10.0.0.3"} << QStringList{"a/pa", "c/pc"};
        QTest::newRow("the last one") << 2 << QStringList{"10.0.0.1", "10.0.0.2"} << QStringList{"a/pa", "b/pb"};
        QTest::newRow("the first one") << 0 << QStringList{"10.0.0.2", "10.0.0.3"} << QStringList{"b/pb", "c/pc"};
    }

    void removingATerminal()
    {
        QFETCH(int, selected);
        ListsBench bench;
        bench.window->startUp();
        bench.seed({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {{"a", "pa"}, {"b", "pb"}, {"c", "pc"}});
        selectTerminalWithoutCheck(bench.workbench(), selected);
        bench.click("DeleteHmi");
        QTEST(bench.terminals(), "left");
        QTEST(bench.logins(), "logins");
        // The selection goes to the top whichever entry was removed, even when the removed one
        // stood last.
        QCOMPARE(bench.window->terminalIndex(), 0);
        // The new first terminal is checked twice: by its selection, then once more.
        const QString first = bench.terminals().first();
        QCOMPARE(bench.icmp.checked, (QStringList{first, first}));
    }

    void removingTheOnlyTerminal()
    {
        ListsBench bench;
        bench.window->startUp();
        bench.seed({"10.0.0.1"}, {{"a", "pa"}});
        // The buttons and the sign are switched on by hand first, so that finding them off
        // afterwards is the work of the removal.
        bench.window->setControlEnabled(Control::Download, true);
        bench.window->setControlEnabled(Control::Upload, true);
        bench.window->setControlVisible(Control::ReachableSign, true);
        bench.click("DeleteHmi");
        QCOMPARE(bench.terminals(), QStringList{});
        QVERIFY(bench.find("DeleteHmi")->isHidden());
        // With no terminal left there is no address to check, unlike a removal that leaves others.
        QVERIFY(bench.icmp.checked.isEmpty());
        // As in a window started with an empty list: no transfer can start.
        QVERIFY(!bench.find("BtHmi_Download")->isEnabled());
        QVERIFY(!bench.find("BtHmi_Upload")->isEnabled());
        QVERIFY(bench.find("PingOk")->isHidden());
        QVERIFY(bench.find("PingNG")->isHidden());
    }

    void pickingATerminalChecksIt()
    {
        ListsBench bench;
        bench.window->startUp();
        bench.seed({"10.0.0.1", "10.0.0.2"}, {{"a", "pa"}, {"b", "pb"}});
        // The signal activated stands for a pick by the user and is sent even if the entry stays
        // the same. Emitting it by hand moves no selection, so the second entry is selected
        // separately before its pick.
        auto* list = bench.find<QComboBox>("List_Hmi");
        // The same entry again counts as a pick too.
        emit list->activated(0);
        selectTerminalWithoutCheck(bench.workbench(), 1);
        emit list->activated(1);
        QCOMPARE(bench.icmp.checked, (QStringList{"10.0.0.1", "10.0.0.2"}));
    }

    void openingAProject_data()
    {
        // An empty optional is a cancelled dialog, which differs from any file name, even an empty
        // one.
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("projectFile");
        // The test starts from these three with index 1 selected.
        const QStringList old{"/w/A.ipp", "/w/B.ipp", "/w/C.ipp"};
        QTest::newRow("a new file") << std::optional<QString>("/new/N.ipp")
                                    << (QStringList{"/new/N.ipp"} + old) << 0 << "/new/N.ipp";
        // A file already listed is selected where it stands; the list keeps its order and length.
        QTest::newRow("the third entry") << std::optional<QString>("/w/C.ipp") << old << 2 << "/w/C.ipp";
        // Paths are compared with their letter case, so c.ipp beside C.ipp is a new entry on top
        // and the list grows to four.
        QTest::newRow("differs in letter case")
            << std::optional<QString>("/w/c.ipp") << (QStringList{"/w/c.ipp"} + old) << 0 << "/w/c.ipp";
        QTest::newRow("cancelled") << std::optional<QString>() << old << 1 << "/w/B.ipp";
    }

    void openingAProject()
    {
        QFETCH(std::optional<QString>, chosen);
        // The same rows go through both ways of choosing a file, since opening and saving under a
        // name must leave the list and paths alike.
        for (bool saveAs : {false, true}) {
            ListsBench bench;
            bench.window->startUp();
            bench.window->workbench().projects().fill({"/w/A.ipp", "/w/B.ipp", "/w/C.ipp"});
            bench.window->workbench().projects().select(1);
            bench.workbench().state().paths.projectDir = "/start/";
            const ProjectPaths before = bench.workbench().state().paths;
            // One answer is enough, as each pass has a bench of its own and asks once.
            bench.dialogs().fileAnswers = {chosen};
            if (saveAs)
                QCOMPARE(bench.window->workbench().projects().askSaveProject(), chosen.has_value());
            else
                bench.click("BtOpen");

            const FileRequest& asked = bench.dialogs().asked.first().file;
            QCOMPARE(asked.kind, saveAs ? FileDialogKind::SaveAs : FileDialogKind::Open);
            QCOMPARE(asked.defaultExtension, QString("ipp"));
            QCOMPARE(asked.fileName, QString());
            QCOMPARE(asked.flags, 2);
            // The folder comes from the project directory set above.
            QCOMPARE(asked.initialFolder, QString("/start/"));
            QCOMPARE(asked.filter, QString(" (*.ipp)|*.ipp"));

            QTEST(bench.projects(), "list");
            QTEST(bench.window->projectIndex(), "selected");
            QTEST(bench.workbench().state().paths.projectFile, "projectFile");
            // A cancelled dialog must leave the directory and the remote name as they were, not
            // just the list.
            if (!chosen) {
                QCOMPARE(bench.workbench().state().paths.projectDir, before.projectDir);
                QCOMPARE(bench.workbench().state().paths.remoteProjectName, before.remoteProjectName);
            }
        }
    }

    // Text typed into the project box stays as typed: neither Return, nor leaving the box, nor a
    // Download control puts an entry in its place, also one that differs only in letter case.
    void typedProjectTextStays_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("before"); // what the user does before the Download control
        QTest::addColumn<QString>("control");
        // The first text differs from a listed path in one letter's case, the second is the start
        // of it: the two inputs that a box completing its text would replace. With 3 steps before
        // and 2 controls this makes 12 rows.
        for (const QString typed : {"/w/other.ipp", "/w/Oth"})
            for (const QString before : {"Return", "Tab", "nothing"})
                for (const QString control : {"BtHmi_Download", "ImgDload"})
                    QTest::addRow("%s, %s, %s", qPrintable(typed), qPrintable(before), qPrintable(control))
                        << typed << before << control;
    }

    void typedProjectTextStays()
    {
        QFETCH(QString, typed);
        QFETCH(QString, before);
        QFETCH(QString, control);
        ListsBench bench;
        bench.window->startUp();
        bench.window->workbench().projects().fill({"/w/Other.ipp", "/w/Line1.ipp"});
        bench.window->setControlEnabled(Control::Download, true);
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
        auto* box = bench.find<QComboBox>("List_ProgHMI");
        box->setFocus();
        // Removes the text of the current entry, so the box holds nothing but what is typed next.
        box->lineEdit()->clear();

        QTest::keyClicks(box->lineEdit(), typed);
        // The row "nothing" takes neither branch: the click comes while the box is still being
        // edited.
        if (before == "Return")
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        else if (before == "Tab")
            QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
        // Cancel ends the download at its question, which is as far as the test needs it.
        bench.dialogs().messageAnswers = {MsgAnswer::Cancel};
        bench.click(qPrintable(control));

        QCOMPARE(box->currentText(), typed);
        // The question must name the text as typed. No terminal is listed, so the place after
        // "into" stays empty and two spaces meet.
        QCOMPARE(bench.dialogs().messageTexts(), QStringList{"Download " + typed + " into  ?"});
        QCOMPARE(bench.projects(), (QStringList{"/w/Other.ipp", "/w/Line1.ipp"}));
    }

    void removingAProject()
    {
        ListsBench bench;
        bench.window->startUp();
        auto& projects = bench.window->workbench().projects();
        projects.fill({"/w/A.ipp", "/w/B.ipp", "/w/C.ipp"});
        QVERIFY(!bench.find("DeleteProg")->isHidden());
        // Removal takes the selected entry, so each one is selected before its click.
        projects.select(1);
        const ProjectPaths paths = bench.workbench().state().paths;
        bench.click("DeleteProg");
        QCOMPARE(bench.projects(), (QStringList{"/w/A.ipp", "/w/C.ipp"}));
        QCOMPARE(bench.workbench().state().paths.projectFile, paths.projectFile); // the paths stay

        // Text typed into the box selects nothing: nothing is removed.
        bench.window->setProjectText("/typed/T.ipp");
        // An index of -1 means that no entry is selected, although the box shows text.
        QCOMPARE(bench.window->projectIndex(), -1);
        bench.click("DeleteProg");
        QCOMPARE(bench.projects().size(), 2);

        projects.select(0);
        bench.click("DeleteProg");
        projects.select(0);
        bench.click("DeleteProg");
        QCOMPARE(bench.projects(), QStringList{});
        // The image goes with the last entry, so it is not offered for an empty list.
        QVERIFY(bench.find("DeleteProg")->isHidden());
    }

    void removeOnAnEmptyListHidesTheImage()
    {
        ListsBench bench;
        bench.window->startUp();
        // Shown by hand, because with an empty list it would be hidden already and the test would
        // prove nothing.
        bench.window->setControlVisible(Control::DeleteProject, true);
        bench.click("DeleteProg");
        QVERIFY(bench.find("DeleteProg")->isHidden());
    }
};

QTEST_MAIN(ListsTest)
#include "test_lists.moc"
