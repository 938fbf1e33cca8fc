#include "cli/CommandTable.h"
#include "cli/TerminalProcesses.h"

#include <QtTest>

using namespace tav::cli;

namespace {

// A command that holds every option, each with a value of its own.
Command everything(Action action)
{
    Command command;
    command.action = action;
    command.project = QStringLiteral("/p/Line1.ipp");
    command.terminals = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
    command.all = true;
    command.login = QStringLiteral("parent-login");
    command.passwordFile = QStringLiteral("/p/parent.pw");
    command.yes = true;
    command.noRestart = true;
    command.noBackup = true;
    command.dryRun = true;
    command.json = true;
    command.backupFolder = QStringLiteral("/b/20261225-101010");
    command.pc = true;
    command.timestamps = true;
    command.jobs = 7;
    command.verbose = true; // quiet and verbose exclude each other on a command line, not here
    command.quiet = true;
    command.telnetPort = 2323;
    command.configFile = QStringLiteral("/p/other.ini");
    command.fleetFile = QStringLiteral("/p/plant.fleet");
    command.groups = {QStringLiteral("north")};
    command.ifChanged = true;
    command.staged = true;
    command.add = true;
    command.ftpPort = 2121;
    command.canary = 2;
    command.wave = 3;
    command.noRestoreFailed = true;
    command.stopOnFailure = true;
    command.connections = 3;
    return command;
}

} // namespace

class ChildArgumentsTest : public QObject {
    Q_OBJECT
private slots:
    // Every option says how it reaches a child: a new one without a rule fails here.
    void everyOptionHasARule()
    {
        for (const OptionEntry& option : optionTable())
            QVERIFY2(childUse(option.name).has_value(), qPrintable(option.name));
    }

    // Each command served in processes: every option of its own that a child must receive is on
    // the child's command line with the parent's value, in the child's form where it has one, and
    // none of those that pick or pace the terminals.
    void everyOptionOfEachCommand_data()
    {
        QTest::addColumn<int>("action");
        for (const Action action :
             {Action::Check, Action::Download, Action::Upload, Action::Restore, Action::Backup, Action::Diff})
            QTest::newRow(qPrintable(commandFor(action)->name)) << int(action);
    }
    void everyOptionOfEachCommand()
    {
        QFETCH(int, action);
        const Command command = everything(Action(action));
        Target target{QStringLiteral("10.0.0.2:2121"),
                      {QStringLiteral("own-login"), QStringLiteral("own-pw")},
                      QStringLiteral("10.0.0.2"),
                      2121,
                      4242,
                      QStringLiteral("press-2"),
                      {}};

        const QStringList arguments = childArguments(command, target, QStringLiteral("/p/press-2.ipp"));

        QCOMPARE(arguments.first(), commandFor(Action(action))->name);
        QVERIFY2(arguments.contains(target.address), qPrintable(arguments.join(u' ')));
        // The password never goes on a command line: the child reads it from its standard input.
        QVERIFY(!arguments.join(u' ').contains(QStringLiteral("own-pw")));
        QVERIFY(!arguments.contains(QStringLiteral("/p/parent.pw")));
        for (const QString& option : commandFor(Action(action))->options) {
            const QString name = QStringLiteral("--") + option;
            const qsizetype at = arguments.indexOf(name);
            const QString given = at >= 0 ? arguments.value(at + 1) : QString();
            switch (*childUse(option)) {
            case ChildUse::Passed: {
                const QStringList expected = optionArguments(option, command);
                QVERIFY2(!expected.isEmpty(), qPrintable(option));
                QVERIFY2(at >= 0 && arguments.mid(at, expected.size()) == expected,
                         qPrintable(option + QStringLiteral(": ") + arguments.join(u' ')));
                break;
            }
            case ChildUse::Replaced:
                if (option == u"terminal")
                    QCOMPARE(given, target.address);
                else if (option == u"project")
                    QCOMPARE(given, QStringLiteral("/p/press-2.ipp"));
                else if (option == u"login")
                    QCOMPARE(given, QStringLiteral("own-login"));
                else if (option == u"password-file")
                    QCOMPARE(given, QStringLiteral("-"));
                else if (option == u"telnet-port")
                    QCOMPARE(given, QStringLiteral("2323")); // the command line's wins over the fleet's
                else if (option == u"yes")
                    QVERIFY(at >= 0);
                else
                    QFAIL(qPrintable(QStringLiteral("no check for ") + option));
                break;
            case ChildUse::ParentOnly:
                QVERIFY2(at < 0, qPrintable(option + QStringLiteral(": ") + arguments.join(u' ')));
                break;
            }
        }
        if (Action(action) == Action::Check)
            QCOMPARE(arguments.value(1), target.address);
    }

    // Without the command line's --telnet-port, the fleet's own port of the terminal goes.
    void fleetTelnetPort()
    {
        Command command;
        command.action = Action::Download;
        command.project = QStringLiteral("/p/Line1.ipp");
        const Target target{QStringLiteral("10.0.0.2"),
                            {QStringLiteral("u"), QStringLiteral("p")},
                            QStringLiteral("10.0.0.2"),
                            std::nullopt,
                            4242,
                            QStringLiteral("10.0.0.2"),
                            {}};

        const QStringList arguments = childArguments(command, target, command.project);

        QCOMPARE(arguments.value(arguments.indexOf(QStringLiteral("--telnet-port")) + 1),
                 QStringLiteral("4242"));
        QVERIFY(!arguments.contains(QStringLiteral("--no-restart")));
        QVERIFY(!arguments.contains(QStringLiteral("--json")));
    }
};

QTEST_GUILESS_MAIN(ChildArgumentsTest)
#include "test_child_arguments.moc"
