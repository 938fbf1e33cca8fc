#include "support/CliProcess.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The collection tavorlin.terminal, built from ansible/ and installed as its users install it, with
// its module and sample rolling playbook run by ansible-playbook against three simulated terminals
// on 127.0.0.2-4. The first slots build on each other in their order: check mode
// on fresh terminals, a first run, a second one, then a project that one terminal refuses. The last
// ones hand the module a stand-in tavorlin-cli with set answers, for what a terminal cannot be made
// to say.
namespace {

const QString kCli = QStringLiteral(TAVORLIN_CLI);
const QString kSource = QStringLiteral(TAVORLIN_SOURCE_DIR);
const QString kModule = QStringLiteral("tavorlin.terminal.tavorlin_project");
const QString kRollout = QStringLiteral("tavorlin.terminal.rollout"); // the collection's playbook
const QString kInstalled = QStringLiteral("collections/ansible_collections/tavorlin/terminal");
const QStringList kHosts{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
const QStringList kNames{"press-1", "press-2", "oven-3"};
const QByteArray kPassword = "Line-Pw 7;x";
constexpr int kPlaybookTimeoutMs = 200000;

struct PlaybookRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QMap<QString, QJsonObject> results; // the module's result by host, as the tree callback wrote it

    // Empty where the module never ran on that host.
    QJsonObject resultOn(const QString& host) const { return results.value(host); }
    bool ran(const QString& host) const { return results.contains(host); }
    bool changed(const QString& host) const
    {
        return resultOn(host).value(QStringLiteral("changed")).toBool();
    }
    // The tree callback leaves out "failed": the play's recap line says it ("HOST : ok=0 ... failed=1").
    bool failed(const QString& host) const
    {
        const QRegularExpression recap(
            QStringLiteral("^%1\\s+:\\s+ok=\\d+\\s+changed=\\d+\\s+unreachable=\\d+\\s+failed=(\\d+)")
                .arg(QRegularExpression::escape(host)),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = recap.match(QString::fromUtf8(out));
        return match.hasMatch() && match.captured(1).toInt() > 0;
    }
    QString message(const QString& host) const
    {
        return resultOn(host).value(QStringLiteral("msg")).toString();
    }
    QString text() const { return QString::fromUtf8(out + '\n' + err); }
};

// The commands that change a terminal.
QStringList changes(const SimTerminal& sim)
{
    return logLines(sim, QStringLiteral("FTP DELE")) + logLines(sim, QStringLiteral("FTP STOR")) +
           logLines(sim, QStringLiteral("TELNET"));
}

const QByteArray kOtherIni = "[Old]\r\n";

// The terminal's files as a download leaves them: the project in the login directory, its INI
// files in /fr0/ETC beside the INI file there that is no project's.
FileMap placed(const FileMap& project)
{
    FileMap files{{QStringLiteral("fr0/"), {}},
                  {QStringLiteral("fr0/APP/"), {}},
                  {QStringLiteral("fr0/ETC/"), {}},
                  {QStringLiteral("fr0/ETC/OLD.INI"), kOtherIni}};
    for (auto it = project.begin(); it != project.end(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        files[(name.endsWith(QStringLiteral(".INI")) ? QStringLiteral("fr0/ETC/")
                                                     : QStringLiteral("fr0/APP/")) +
              name] = it.value();
    }
    return files;
}

} // namespace

class AnsibleRolloutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_scratch;
    std::vector<std::unique_ptr<SimTerminal>> m_sims;
    FileMap m_first;  // the project of the first runs, relative to the project's folder's parent
    FileMap m_second; // the next version, which the second terminal refuses

    QString scratch(const QString& relative) const { return m_scratch->filePath(relative); }

    bool writeProject(const FileMap& files)
    {
        QDir(scratch(QStringLiteral("project"))).removeRecursively();
        return writeTree(scratch(QStringLiteral("project")), files);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Ansible's own files, and the settings and backups of tavorlin-cli, stay in the scratch folder.
        environment.insert(QStringLiteral("HOME"), scratch(QStringLiteral("home")));
        environment.insert(QStringLiteral("ANSIBLE_HOME"), scratch(QStringLiteral("ansible-home")));
        environment.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), scratch(QStringLiteral("ansible-tmp")));
        environment.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), scratch(QStringLiteral("ansible-tmp")));
        environment.insert(QStringLiteral("ANSIBLE_CONFIG"), scratch(QStringLiteral("ansible.cfg")));
        // The installed collection alone: nothing of the source tree is on Ansible's paths.
        environment.insert(QStringLiteral("ANSIBLE_COLLECTIONS_PATH"),
                           scratch(QStringLiteral("collections")));
        environment.remove(QStringLiteral("ANSIBLE_LIBRARY"));
        // Ansible's own callback that writes each host's result as a JSON file.
        environment.insert(QStringLiteral("ANSIBLE_CALLBACKS_ENABLED"), QStringLiteral("tree"));
        environment.insert(QStringLiteral("ANSIBLE_CALLBACK_TREE_DIR"), scratch(QStringLiteral("results")));
        environment.insert(QStringLiteral("ANSIBLE_PYTHON_INTERPRETER"), QStringLiteral("/usr/bin/python3"));
        environment.insert(QStringLiteral("ANSIBLE_RETRY_FILES_ENABLED"), QStringLiteral("0"));
        environment.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch(QStringLiteral("data")));
        environment.insert(QStringLiteral("TAVORLIN_LINE_PASSWORD"), QString::fromUtf8(kPassword));
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        // The module's default: tavorlin-cli found on PATH.
        environment.insert(QStringLiteral("PATH"),
                           QFileInfo(kCli).absolutePath() + u':' + environment.value(QStringLiteral("PATH")));
        return environment;
    }

    PlaybookRun runPlaybook(const QStringList& arguments)
    {
        PlaybookRun run;
        const QString results = scratch(QStringLiteral("results"));
        QDir(results).removeRecursively();
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(m_scratch->path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("ansible-playbook"), arguments);
        if (!process.waitForFinished(kPlaybookTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        if (process.exitStatus() == QProcess::NormalExit)
            run.exitCode = process.exitCode();
        for (const QFileInfo& file : QDir(results).entryInfoList(QDir::Files))
            run.results.insert(file.fileName(), QJsonDocument::fromJson(readFile(file.filePath())).object());
        return run;
    }

    PlaybookRun rollout(const QStringList& extra = {}, const QString& playbook = kRollout)
    {
        return runPlaybook(
            QStringList{QStringLiteral("-i"), scratch(QStringLiteral("inventory.ini")), playbook,
                        QStringLiteral("-e"),
                        QStringLiteral("tavorlin_project=") + scratch(QStringLiteral("project/Line1.ipp"))} +
            extra);
    }

    struct FakeAnswer {
        QByteArray out;
        int exitCode = 0;
    };

    // A tavorlin-cli that answers each command with a set output and exit status, and notes each
    // call's arguments (one line per call) and what it got on standard input. The task runs with the
    // password of the bench and the given further parameters (YAML lines of the task).
    PlaybookRun runWithFakeCli(const QMap<QByteArray, FakeAnswer>& answers, const QByteArray& parameters,
                               bool checkMode)
    {
        const QString fake = scratch(QStringLiteral("fake"));
        QDir(fake).removeRecursively();
        const QByteArray dir = fake.toUtf8();
        for (auto it = answers.begin(); it != answers.end(); ++it)
            if (!writeFile(fake + QStringLiteral("/answer-") + QString::fromUtf8(it.key()), it->out) ||
                !writeFile(fake + QStringLiteral("/exit-") + QString::fromUtf8(it.key()),
                           QByteArray::number(it->exitCode)))
                return {};
        const QByteArray script = "#!/bin/sh\ndir='" + dir +
                                  "'\necho \"$*\" >>\"$dir/calls\"\ncat >>\"$dir/stdin\"\n"
                                  "[ -f \"$dir/answer-$1\" ] || exit 99\ncat \"$dir/answer-$1\"\n"
                                  "exit \"$(cat \"$dir/exit-$1\")\"\n";
        const QString cli = fake + QStringLiteral("/tavorlin-cli");
        if (!writeFile(cli, script) ||
            !QFile::setPermissions(cli, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return {};
        QByteArray task =
            "    - tavorlin.terminal.tavorlin_project:\n        terminal: 127.0.0.1\n        login: default\n"
            "        password: \"{{ lookup('ansible.builtin.env', 'TAVORLIN_LINE_PASSWORD') }}\"\n"
            "        project: /srv/projects/Line1.ipp\n        tavorlin_cli: " +
            cli.toUtf8() + '\n';
        for (const QByteArray& line : parameters.split('\n'))
            if (!line.isEmpty())
                task += "        " + line + '\n';
        const QString playbook = fake + QStringLiteral("/one.yml");
        if (!writeFile(playbook,
                       "- hosts: localhost\n  connection: local\n  gather_facts: false\n  tasks:\n" + task))
            return {};
        QStringList arguments{QStringLiteral("-i"), QStringLiteral("localhost,"), playbook};
        if (checkMode)
            arguments << QStringLiteral("--check");
        return runPlaybook(arguments);
    }
    QStringList fakeCalls() const { return splitLines(readFile(scratch(QStringLiteral("fake/calls")))); }

    // ansible-galaxy with the test's environment; false (and the reason in *error) when it failed.
    bool galaxy(const QStringList& arguments, QString* error)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(m_scratch->path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("ansible-galaxy"), arguments);
        if (!process.waitForFinished(kPlaybookTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            *error = QStringLiteral("ansible-galaxy %1 did not end").arg(arguments.join(u' '));
            return false;
        }
        *error = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    void clearLogs()
    {
        for (const auto& sim : m_sims)
            sim->clearLog();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ansible-playbook")).isEmpty())
            QSKIP(
                "ansible-playbook is not installed (scripts/bootstrap --dev installs Debian's ansible-core)");
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        m_scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(m_scratch->isValid());
        for (const char* folder : {"home", "ansible-home", "ansible-tmp", "data"})
            QVERIFY(QDir().mkpath(scratch(QString::fromLatin1(folder))));
        QVERIFY(writeFile(scratch(QStringLiteral("ansible.cfg")), "[defaults]\n"));
        // The collection's tarball, built from the source and installed from that file.
        QString error;
        QVERIFY2(galaxy({QStringLiteral("collection"), QStringLiteral("build"),
                         kSource + QStringLiteral("/ansible"), QStringLiteral("--output-path"),
                         scratch(QStringLiteral("built"))},
                        &error),
                 qPrintable(error));
        const QStringList tarballs =
            QDir(scratch(QStringLiteral("built"))).entryList({QStringLiteral("tavorlin-terminal-*.tar.gz")});
        QVERIFY2(tarballs.size() == 1, qPrintable(tarballs.join(u' ')));
        // Offline: the tarball alone, no server asked about anything.
        QVERIFY2(galaxy({QStringLiteral("collection"), QStringLiteral("install"), QStringLiteral("--offline"),
                         scratch(QStringLiteral("built/")) + tarballs.first(), QStringLiteral("-p"),
                         scratch(QStringLiteral("collections"))},
                        &error),
                 qPrintable(error));
        QVERIFY(
            QFileInfo(scratch(kInstalled + QStringLiteral("/plugins/modules/tavorlin_project.py"))).isFile());
        QVERIFY(writeFile(scratch(QStringLiteral("config/Tavorlin/Tavorlin.ini")),
                          "[Config]\nFtpConnectTimeout=5\nFtpTimeout=5\n"));

        QByteArray inventory = "[terminals]\n";
        for (qsizetype i = 0; i < kHosts.size(); ++i) {
            auto sim = std::make_unique<SimTerminal>();
            SimTerminal::Options options;
            options.host = kHosts[i];
            options.password = QString::fromUtf8(kPassword);
            // The second terminal takes the first project, and refuses the second's new file.
            if (i == 1)
                options.extraArguments = QStringList{QStringLiteral("--fail-stor"), QStringLiteral("c.bin")};
            QVERIFY2(sim->start(options), qPrintable(sim->errorText()));
            sim->putFile(QStringLiteral("/fr0/APP/Old.ipp"), "old project");
            sim->putFile(QStringLiteral("/fr0/ETC/OLD.INI"), kOtherIni);
            inventory += kNames[i].toUtf8() + " tavorlin_terminal=" + kHosts[i].toUtf8() + ':' +
                         QByteArray::number(sim->ftpPort()) +
                         " tavorlin_telnet_port=" + QByteArray::number(sim->telnetPort()) + '\n';
            m_sims.push_back(std::move(sim));
        }
        // As the example inventory has it: the password from the controller's environment.
        inventory += "[terminals:vars]\ntavorlin_login=default\n"
                     "tavorlin_password=\"{{ lookup('ansible.builtin.env', 'TAVORLIN_LINE_PASSWORD') }}\"\n";
        QVERIFY(writeFile(scratch(QStringLiteral("inventory.ini")), inventory));

        m_first = {{QStringLiteral("Line1.ipp"), "project body\r\n"},
                   {QStringLiteral("Line1/a.bin"), binaryContent("a")},
                   {QStringLiteral("Line1/B.INI"), "[B]\r\nKey=1\r\n"}};
        m_second = m_first;
        m_second[QStringLiteral("Line1/a.bin")] = binaryContent("a, second");
        m_second[QStringLiteral("Line1/c.bin")] = binaryContent("c");
        QVERIFY(writeProject(m_first));
    }
    void cleanupTestCase() { m_sims.clear(); }

    // Check mode reports every terminal as one a run would change, and sends nothing.
    void checkModeChangesNothing()
    {
        QList<FileMap> before;
        for (const auto& sim : m_sims)
            before << treeOf(sim->root());
        clearLogs();
        const PlaybookRun run = rollout({QStringLiteral("--check")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
        for (qsizetype i = 0; i < kNames.size(); ++i) {
            QVERIFY2(run.changed(kNames[i]), qPrintable(kNames[i]));
            QVERIFY(!run.failed(kNames[i]));
            QCOMPARE(treeOf(m_sims[i]->root()), before[i]);
            QCOMPARE(changes(*m_sims[i]), QStringList());
        }
        QVERIFY(!run.text().contains(QString::fromUtf8(kPassword)));
    }

    // The first run, staged (tavorlin_staged), puts the project on every terminal, byte for byte, the
    // old one gone, each file through a rename.
    void firstRunChangesAll()
    {
        clearLogs();
        const PlaybookRun run = rollout({QStringLiteral("-e"), QStringLiteral("tavorlin_staged=true")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
        for (qsizetype i = 0; i < kNames.size(); ++i) {
            QVERIFY2(run.changed(kNames[i]), qPrintable(kNames[i]));
            QCOMPARE(run.resultOn(kNames[i]).value(QStringLiteral("result")).toString(),
                     QStringLiteral("download completed"));
            QCOMPARE(treeOf(m_sims[i]->root()), placed(m_first));
            QVERIFY2(logLines(*m_sims[i], QStringLiteral("TELNET reset")).size() == 1, qPrintable(kNames[i]));
            QVERIFY2(logLines(*m_sims[i], QStringLiteral("FTP RNTO Line1.ipp")).size() == 1,
                     qPrintable(kNames[i]));
        }
        QVERIFY(!run.text().contains(QString::fromUtf8(kPassword)));
    }

    // Terminals that hold the project are left alone: no backup, no DELE or STOR, no restart.
    void secondRunChangesNone()
    {
        clearLogs();
        const PlaybookRun run = rollout();
        QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
        for (qsizetype i = 0; i < kNames.size(); ++i) {
            QVERIFY2(run.ran(kNames[i]), qPrintable(kNames[i]));
            QVERIFY2(!run.changed(kNames[i]), qPrintable(kNames[i]));
            QCOMPARE(run.resultOn(kNames[i]).value(QStringLiteral("result")).toString(),
                     QStringLiteral("unchanged"));
            QCOMPARE(changes(*m_sims[i]), QStringList());
            QVERIFY(run.resultOn(kNames[i])
                        .value(QStringLiteral("download"))
                        .toObject()
                        .value(QStringLiteral("backupFolder"))
                        .isNull());
            QCOMPARE(treeOf(m_sims[i]->root()), placed(m_first));
        }
    }

    // The second terminal refuses a file of the next project: the run ends after its batch, the
    // third terminal is never served, and the second gets back what it held before.
    void failingTerminalStopsRolloutAndIsPutBack()
    {
        QVERIFY(writeProject(m_second));
        const FileMap secondBefore = treeOf(m_sims[1]->root());
        const FileMap thirdBefore = treeOf(m_sims[2]->root());
        clearLogs();
        const PlaybookRun run = rollout();
        QVERIFY2(run.exitCode != 0, qPrintable(run.text()));

        QVERIFY2(run.changed(kNames[0]) && !run.failed(kNames[0]), qPrintable(run.text()));
        QCOMPARE(treeOf(m_sims[0]->root()), placed(m_second));
        // Not staged unless the inventory or the command line says so.
        QCOMPARE(logLines(*m_sims[0], QStringLiteral("FTP RNFR")), QStringList());

        QVERIFY2(run.failed(kNames[1]), qPrintable(run.text()));
        const QString message = run.message(kNames[1]);
        // The module knows the terminal by the address it was given, not by its inventory name.
        QVERIFY2(message.startsWith(kHosts[1] + u':' + QString::number(m_sims[1]->ftpPort()) +
                                    QStringLiteral(": ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Not sent: c.bin")) ||
                     message.contains(QStringLiteral("could not be sent")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("put back from")), qPrintable(message));
        QVERIFY(run.resultOn(kNames[1]).value(QStringLiteral("restore")).isObject());
        QCOMPARE(treeOf(m_sims[1]->root()), secondBefore);

        QVERIFY2(!run.ran(kNames[2]), qPrintable(run.text()));
        QCOMPARE(m_sims[2]->log(), QStringList());
        QCOMPARE(treeOf(m_sims[2]->root()), thirdBefore);
        QVERIFY(!run.text().contains(QString::fromUtf8(kPassword)));
    }

    // With batches of two, the failed terminal's batch still finishes (the first terminal gets the
    // project), and it is max_fail_percentage that keeps the later batch from starting. Three
    // terminals make batches of one under the playbook's own sizes, so a copy sets them.
    void failureInABatchLetsItFinishAndStopsTheNext()
    {
        QByteArray playbook = readFile(scratch(kInstalled + QStringLiteral("/playbooks/rollout.yml")));
        const QByteArray batches = "  serial:\n    - 1\n    - \"25%\"\n";
        QVERIFY2(playbook.contains(batches), playbook.constData());
        playbook.replace(batches, "  serial: [2, 1]\n");
        const QString pairs = scratch(QStringLiteral("rollout-pairs.yml"));
        QVERIFY(writeFile(pairs, playbook));

        FileMap third = m_second;
        third[QStringLiteral("Line1/a.bin")] = binaryContent("a, third");
        QVERIFY(writeProject(third));
        const FileMap secondBefore = treeOf(m_sims[1]->root());
        const FileMap thirdBefore = treeOf(m_sims[2]->root());
        clearLogs();
        const PlaybookRun run = rollout({}, pairs);
        QVERIFY2(run.exitCode != 0, qPrintable(run.text()));
        QVERIFY2(run.changed(kNames[0]) && !run.failed(kNames[0]), qPrintable(run.text()));
        QCOMPARE(treeOf(m_sims[0]->root()), placed(third));
        QVERIFY2(run.failed(kNames[1]), qPrintable(run.text()));
        QCOMPARE(treeOf(m_sims[1]->root()), secondBefore);
        QVERIFY2(!run.ran(kNames[2]), qPrintable(run.text()));
        QCOMPARE(m_sims[2]->log(), QStringList());
        QCOMPARE(treeOf(m_sims[2]->root()), thirdBefore);
    }

    // ansible-doc reads the installed module's documentation by its full name, and it names exactly
    // the parameters that the module takes (which the module lists itself when given one it does
    // not know).
    void documentationNamesEveryParameter()
    {
        QProcess doc;
        doc.setProcessEnvironment(environment());
        doc.start(QStringLiteral("ansible-doc"), {QStringLiteral("--json"), kModule});
        QVERIFY(doc.waitForFinished(kPlaybookTimeoutMs));
        const QByteArray docOut = doc.readAllStandardOutput();
        QVERIFY2(doc.exitCode() == 0, doc.readAllStandardError().constData());
        const QJsonObject module = QJsonDocument::fromJson(docOut).object().value(kModule).toObject();
        QStringList documented =
            module.value(QStringLiteral("doc")).toObject().value(QStringLiteral("options")).toObject().keys();
        QVERIFY(!module.value(QStringLiteral("examples")).toString().isEmpty());
        QVERIFY(module.value(QStringLiteral("return")).toObject().contains(QStringLiteral("download")));

        const QString fake = scratch(QStringLiteral("unknown.yml"));
        QVERIFY(writeFile(fake, "- hosts: localhost\n  connection: local\n  gather_facts: false\n  tasks:\n"
                                "    - tavorlin.terminal.tavorlin_project:\n        terminal: 127.0.0.1\n"
                                "        project: /srv/projects/Line1.ipp\n        no_such_parameter: 1\n"));
        const PlaybookRun run = runPlaybook({QStringLiteral("-i"), QStringLiteral("localhost,"), fake});
        const QString message = run.message(QStringLiteral("localhost"));
        const QString marker = QStringLiteral("Supported parameters include: ");
        QVERIFY2(message.contains(marker), qPrintable(run.text()));
        QStringList accepted = message.mid(message.indexOf(marker) + marker.size())
                                   .remove(QRegularExpression(QStringLiteral("\\.$")))
                                   .split(QStringLiteral(", "));
        documented.sort();
        accepted.sort();
        QCOMPARE(documented, accepted);
    }

    // A password that tavorlin-cli could not read as one line is refused before anything runs, with
    // the variable to set. The task names the module as a playbook written before the collection
    // did, found through the play's collections list.
    void unusablePasswordNamesTheVariable_data()
    {
        QTest::addColumn<QByteArray>("password"); // as it stands in the task's YAML
        QTest::newRow("empty, as from an unset variable") << QByteArray("\"\"");
        QTest::newRow("a line break") << QByteArray("\"first\\nsecond\"");
    }
    void unusablePasswordNamesTheVariable()
    {
        QFETCH(QByteArray, password);
        const QString playbook = scratch(QStringLiteral("password.yml"));
        QVERIFY(writeFile(playbook,
                          "- hosts: localhost\n  connection: local\n  gather_facts: false\n"
                          "  collections: [tavorlin.terminal]\n  tasks:\n"
                          "    - tavorlin_project:\n        terminal: 127.0.0.1\n        login: default\n"
                          "        password: " +
                              password +
                              "\n        project: /srv/projects/Line1.ipp\n"
                              "        tavorlin_cli: /nonexistent/tavorlin-cli\n"));
        const PlaybookRun run = runPlaybook({QStringLiteral("-i"), QStringLiteral("localhost,"), playbook});
        QVERIFY2(run.failed(QStringLiteral("localhost")), qPrintable(run.text()));
        const QString message = run.message(QStringLiteral("localhost"));
        QVERIFY2(
            message.startsWith(QStringLiteral("the password is empty or holds a line break: set the task's "
                                              "password (in the sample playbook tavorlin_password, which "
                                              "its inventory takes from TAVORLIN_LINE_PASSWORD)")),
            qPrintable(message));
    }

    // A failed download goes back to the backup that it named, with the same Telnet port, unless the
    // task says not to or there is none; a failed put-back says so too.
    void failedDownloadPutBackUnlessToldNot_data()
    {
        QTest::addColumn<QByteArray>("download"); // the download's object (exit status 1 when it failed)
        QTest::addColumn<QByteArray>("restore");  // the restore's object, exit status as its own says
        QTest::addColumn<QByteArray>("parameters");
        QTest::addColumn<QStringList>("calls"); // the commands run, with the arguments that matter
        QTest::addColumn<QString>("message");   // a part of the failure's message; empty: no failure

        const QByteArray files =
            R"("files":{"sent":1,"received":0,"deleted":2,"failed":1,"verified":1,"bytes":9})";
        const QByteArray failed =
            R"({"terminal":"127.0.0.1","command":"download","result":)"
            R"("download completed with errors: 1 file(s) could not be sent","exitStatus":1,)" +
            files + R"(,"backupFolder":"/b/20261225-101010","errors":["Not sent: c.bin"]})";
        const QByteArray restored = R"({"terminal":"127.0.0.1","command":"restore","result":)"
                                    R"("restore completed from /b/20261225-101010","exitStatus":0,)" +
                                    files + R"(,"backupFolder":"/b/20261225-101011","errors":[]})";
        QTest::newRow("put back") << failed << restored << QByteArray("telnet_port: 2323")
                                  << QStringList{"download --project",
                                                 "restore --backup /b/20261225-101010 --yes "
                                                 "--telnet-port 2323"}
                                  << QStringLiteral(
                                         "could not be sent; the terminal's files were put back from "
                                         "/b/20261225-101010");
        // Staged, the download alone: the put-back is a plain restore.
        QTest::newRow("staged")
            << failed << restored << QByteArray("staged: true")
            << QStringList{"download --project /srv/projects/Line1.ipp --if-changed --yes "
                           "--staged --terminal",
                           "restore --backup /b/20261225-101010 --yes --terminal"}
            << QStringLiteral("the terminal's files were put back from /b/20261225-101010");
        QTest::newRow("told not to") << failed << restored << QByteArray("restore_on_failure: false")
                                     << QStringList{"download --project"}
                                     << QStringLiteral("(left as it is: restore_on_failure is off)");
        QTest::newRow("no backup taken") << QByteArray(failed).replace(R"("/b/20261225-101010")", "null")
                                         << restored << QByteArray() << QStringList{"download --project"}
                                         << QStringLiteral("(no backup was taken, so none was put back)");
        QTest::newRow("the put-back fails too")
            << failed
            << QByteArray(restored)
                   .replace(R"("restore completed from /b/20261225-101010")",
                            R"("failed: no FTP connection")")
                   .replace(R"("exitStatus":0)", R"("exitStatus":1)")
            << QByteArray() << QStringList{"download --project", "restore --backup /b/20261225-101010"}
            << QStringLiteral("; putting back /b/20261225-101010 failed: failed: no FTP connection");
        QTest::newRow("no backup, no restart")
            << QByteArray(
                   R"({"terminal":"127.0.0.1","command":"download","result":"download completed, restart )"
                   R"(left out","exitStatus":0,)" +
                   files + R"(,"backupFolder":null,"errors":[]})")
            << QByteArray() << QByteArray("backup: false\nrestart: false")
            << QStringList{"download --project /srv/projects/Line1.ipp --if-changed --yes --no-restart "
                           "--no-backup"}
            << QString();
    }
    void failedDownloadPutBackUnlessToldNot()
    {
        QFETCH(QByteArray, download);
        QFETCH(QByteArray, restore);
        QFETCH(QByteArray, parameters);
        QFETCH(QStringList, calls);
        QFETCH(QString, message);

        const int downloadExit =
            QJsonDocument::fromJson(download).object().value(QStringLiteral("exitStatus")).toInt();
        QMap<QByteArray, FakeAnswer> answers{{"download", {download, downloadExit}}};
        if (!restore.isEmpty())
            answers.insert(
                "restore",
                {restore,
                 QJsonDocument::fromJson(restore).object().value(QStringLiteral("exitStatus")).toInt()});
        const PlaybookRun run = runWithFakeCli(answers, parameters, false);
        QVERIFY2(run.ran(QStringLiteral("localhost")), qPrintable(run.text()));
        QCOMPARE(run.failed(QStringLiteral("localhost")), !message.isEmpty());
        QVERIFY(run.changed(QStringLiteral("localhost")));
        QVERIFY2(run.message(QStringLiteral("localhost")).contains(message),
                 qPrintable(run.message(QStringLiteral("localhost"))));

        const QStringList made = fakeCalls();
        QCOMPARE(made.size(), calls.size());
        for (qsizetype i = 0; i < calls.size(); ++i)
            QVERIFY2(made[i].startsWith(calls[i]), qPrintable(made[i]));
        QVERIFY(!made.join(u'\n').contains(QString::fromUtf8(kPassword)));
    }

    // Whatever tavorlin-cli prints that is not its documented object fails the host with a message
    // that says what is wrong; it is never taken for "unchanged". The password goes in on standard
    // input alone.
    void oddAnswersFailTheHost_data()
    {
        QTest::addColumn<QByteArray>("answer"); // the fake tavorlin-cli's standard output
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("checkMode");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message"); // a part of the failure's message

        const QByteArray files =
            R"("files":{"sent":0,"received":0,"deleted":0,"failed":0,"verified":0,"bytes":0})";
        const QByteArray unchanged = R"({"terminal":"127.0.0.1","command":"download","result":"unchanged",)"
                                     R"("exitStatus":0,)" +
                                     files + R"(,"backupFolder":null,"errors":[]})";
        QTest::newRow("no output") << QByteArray() << 0 << false << true
                                   << QStringLiteral("printed 0 terminal objects");
        QTest::newRow("report lines instead of JSON")
            << QByteArray("Result: unchanged\n") << 0 << false << true << QStringLiteral("is no JSON");
        QTest::newRow("two terminals' objects")
            << unchanged + '\n' + unchanged + '\n'
            << 0 << false << true << QStringLiteral("printed 2 terminal objects");
        QTest::newRow("no result") << QByteArray(
                                          R"({"terminal":"127.0.0.1","command":"download","exitStatus":0,)" +
                                          files + R"(,"errors":[]})")
                                   << 0 << false << true << QStringLiteral(R"(has no "result")");
        QTest::newRow("exit status as text")
            << QByteArray(unchanged).replace(R"("exitStatus":0)", R"("exitStatus":"0")") << 0 << false << true
            << QStringLiteral(R"("exitStatus" is no int)");
        QTest::newRow("files counted as text")
            << QByteArray(unchanged).replace(R"("sent":0)", R"("sent":"none")") << 0 << false << true
            << QStringLiteral(R"("files.sent" is no count)");
        QTest::newRow("another command's object")
            << QByteArray(unchanged).replace(R"("command":"download")", R"("command":"diff")") << 0 << false
            << true << QStringLiteral(R"(not of "download")");
        QTest::newRow("unchanged, yet files sent")
            << QByteArray(unchanged).replace(R"("sent":0)", R"("sent":2)") << 0 << false << true
            << QStringLiteral(R"(reported "unchanged" but counted files sent)");
        QTest::newRow("the exit status and the object disagree")
            << unchanged << 1 << false << true << QStringLiteral("127.0.0.1: unchanged");
        QTest::newRow("check mode: a result it does not know")
            << QByteArray(unchanged).replace("\"unchanged\"", "\"maybe\"") << 0 << true << true
            << QStringLiteral(R"(unknown result: "maybe")");
        // The closing summary of a rollout belongs to no terminal and is passed over.
        QTest::newRow("unchanged with a summary") << unchanged + "\n{\"summary\":{\"unchanged\":1}}\n"
                                                  << 0 << false << false << QString();
    }
    void oddAnswersFailTheHost()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        QFETCH(bool, checkMode);
        QFETCH(bool, fails);
        QFETCH(QString, message);

        const PlaybookRun run = runWithFakeCli({{"download", {answer, exitCode}}}, {}, checkMode);
        QVERIFY2(run.ran(QStringLiteral("localhost")), qPrintable(run.text()));
        const QByteArray result = QJsonDocument(run.resultOn(QStringLiteral("localhost"))).toJson();
        QVERIFY2(run.failed(QStringLiteral("localhost")) == fails, result.constData());
        QCOMPARE(run.exitCode == 0, !fails);
        if (fails)
            QVERIFY2(run.message(QStringLiteral("localhost")).contains(message),
                     qPrintable(run.message(QStringLiteral("localhost"))));
        else
            QVERIFY(!run.changed(QStringLiteral("localhost")));

        const QStringList calls = fakeCalls();
        QCOMPARE(calls.size(), 1);
        const QStringList passed = calls.first().split(u' ');
        QCOMPARE(passed.first(), QStringLiteral("download"));
        QVERIFY(passed.contains(QStringLiteral("--json")));
        QVERIFY(passed.contains(QStringLiteral("--if-changed")));
        QCOMPARE(passed.contains(QStringLiteral("--dry-run")), checkMode);
        QVERIFY(!calls.first().contains(QString::fromUtf8(kPassword)));
        QCOMPARE(readFile(scratch(QStringLiteral("fake/stdin"))), kPassword + '\n');
        QVERIFY(!run.text().contains(QString::fromUtf8(kPassword)));
    }
};

QTEST_GUILESS_MAIN(AnsibleRolloutTest)
#include "test_ansible_rollout.moc"
