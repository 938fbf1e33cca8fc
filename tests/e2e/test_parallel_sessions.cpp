// Several FTP sessions to one terminal (--connections N, FtpConnections): tavorlin-cli against the
// simulated terminal, which logs every file it kept whole with the login that sent it. Each case
// checks the bytes on both sides, that no file went twice, and the lines that tell the sessions.
#include "support/CliProcess.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("secret");
const QString kTakesOne = QStringLiteral("The terminal takes 1 FTP sessions at once: going on with 1");

// A project of files of many sizes (the largest cut across several data packets) and an INI file,
// with its settings on a folder of its own.
struct Bench {
    QTemporaryDir config;
    QTemporaryDir local;
    QTemporaryDir data;
    QMap<QString, QByteArray> files; // name in the project's folder -> content

    QString project() const { return local.filePath(QStringLiteral("Line1.ipp")); }

    bool writeProject()
    {
        if (!writeFile(project(), "project body\r\n"))
            return false;
        for (int i = 0; i < 40; ++i) {
            QByteArray content;
            // Sizes from a few bytes to 600 KB, each file's bytes its own.
            const int size = (i * i * 397) % 600000 + i;
            content.reserve(size);
            quint32 seed = quint32(i + 1) * 2654435761u;
            for (int b = 0; b < size; ++b) {
                seed = seed * 1103515245u + 12345u;
                content.append(char(seed >> 24));
            }
            files.insert(QStringLiteral("F%1.BIN").arg(i), content);
        }
        // Several INI files, so that they too go over several sessions, each in /fr0/ETC.
        for (int i = 0; i < 6; ++i)
            files.insert(QStringLiteral("S%1.INI").arg(i), "[S]\r\nKey=" + QByteArray::number(i) + "\r\n");
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (!writeFile(local.filePath(QStringLiteral("Line1/") + it.key()), it.value()))
                return false;
        return true;
    }

    qint64 projectBytes() const
    {
        qint64 bytes = QByteArray("project body\r\n").size();
        for (const QByteArray& content : files)
            bytes += content.size();
        return bytes;
    }

    bool writeSettings(const SimTerminal& sim, const QByteArray& extra = {})
    {
        const QByteArray ini =
            "[General]\nIdxHMI=1\nHmi0=127.0.0.1\nLogin0=default\nPW0=" + kPassword.toUtf8() +
            "\n[Config]\nFtpPort=" + QByteArray::number(sim.ftpPort()) +
            "\nTelnetPort=" + QByteArray::number(sim.telnetPort()) + "\nFtpConnectTimeout=5\nFtpTimeout=5\n" +
            extra;
        return writeFile(config.filePath(QStringLiteral("Tavorlin/Tavorlin.ini")), ini);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.remove(QStringLiteral("TAVORLIN_PASSWORD"));
        return environment;
    }
};

// The files the terminal kept whole, each with the logins that sent it ("FTP KEPT N NAME"); the same
// for the files it gave whole ("FTP GAVE N NAME").
QMap<QString, QList<int>> wholeFiles(const SimTerminal& sim, const QString& verb)
{
    QMap<QString, QList<int>> found;
    static const QRegularExpression line(QStringLiteral("^FTP (KEPT|GAVE) (\\d+) (.+)$"));
    for (const QString& entry : sim.log()) {
        const QRegularExpressionMatch match = line.match(entry);
        if (match.hasMatch() && match.captured(1) == verb)
            found[match.captured(3)] << match.captured(2).toInt();
    }
    return found;
}

bool startSim(SimTerminal& sim, const QStringList& faults)
{
    SimTerminal::Options options;
    options.password = kPassword;
    options.extraArguments = QStringList{QStringLiteral("--log-kept")} + faults;
    if (!sim.start(options)) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    return true;
}

} // namespace

class ParallelSessionsTest : public QObject {
    Q_OBJECT
private slots:
    // A download over up to four sessions: every file whole on the terminal and sent once, over as
    // many sessions as the terminal takes; a session that the terminal refuses, cuts or serves
    // badly costs that session only, said in one line.
    void download_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("connections"); // empty: FtpConnections=4 of the settings
        QTest::addColumn<int>("sessions");        // the most that sent files
        QTest::addColumn<QString>("line");        // told once; empty: no session line at all
        QTest::newRow("four sessions") << QStringList() << "4" << 4 << QString();
        QTest::newRow("four from the settings") << QStringList() << QString() << 4 << QString();
        QTest::newRow("one session only, 421") << QStringList{"--max-sessions", "1"} << "4" << 1 << kTakesOne;
        QTest::newRow("two sessions only, 530")
            << QStringList{"--max-sessions", "2", "--max-sessions-code", "530"} << "4" << 2
            << "The terminal takes 2 FTP sessions at once: going on with 2";
        QTest::newRow("a session cut in a file") << QStringList{"--cut-session", "3"} << "4" << 4
                                                 << "An FTP session to the terminal failed: going on with 3";
        QTest::newRow("the first session cut in a file")
            << QStringList{"--cut-session", "1"} << "4" << 4
            << "An FTP session to the terminal failed: going on with 3";
        QTest::newRow("a session refusing every STOR")
            << QStringList{"--refuse-stor-session", "2"} << "4" << 4
            << "An FTP session to the terminal failed: going on with 3";
    }
    void download()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, connections);
        QFETCH(int, sessions);
        QFETCH(QString, line);
        Bench bench;
        QVERIFY(bench.writeProject());
        SimTerminal sim;
        QVERIFY(startSim(sim, faults));
        sim.putFile(QStringLiteral("/fr0/APP/OLD.BIN"), "old");
        QVERIFY(bench.writeSettings(sim, connections.isEmpty() ? "FtpConnections=4\n" : QByteArray()));
        QStringList arguments{
            QStringLiteral("download"),     QStringLiteral("--project"),  bench.project(),
            QStringLiteral("--terminal"),   QStringLiteral("127.0.0.1"),  QStringLiteral("--yes"),
            QStringLiteral("--no-restart"), QStringLiteral("--no-backup")};
        if (!connections.isEmpty())
            arguments << QStringLiteral("--connections") << connections;

        const CliOutput run = runCliProcess(arguments, bench.environment());
        const QStringList out = splitLines(run.out);
        const QString all = QString::fromUtf8(run.out + run.err);

        QVERIFY2(run.exitCode == 0, qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("Result: download completed")), qPrintable(all));
        // The bytes of all sessions in the summary.
        QVERIFY2(all.contains(QStringLiteral("%1 files, %2 bytes transferred")
                                  .arg(bench.files.size() + 1)
                                  .arg(bench.projectBytes())),
                 qPrintable(all));
        if (line.isEmpty())
            QVERIFY2(!all.contains(QStringLiteral("FTP session")), qPrintable(all));
        else
            QCOMPARE(all.count(line), 1);
        // One line per file, whatever session sent it.
        for (const QString& name : bench.files.keys())
            if (!name.endsWith(QStringLiteral(".INI")))
                QVERIFY2(out.count(name) == 1, qPrintable(name + u'\n' + all));

        QCOMPARE(sim.filesIn(QStringLiteral("/fr0/APP")).contains(QStringLiteral("OLD.BIN")), false);
        QCOMPARE(sim.fileContent(QStringLiteral("/fr0/APP/Line1.ipp")), QByteArray("project body\r\n"));
        const QMap<QString, QList<int>> kept = wholeFiles(sim, QStringLiteral("KEPT"));
        QSet<int> senders;
        for (auto it = bench.files.cbegin(); it != bench.files.cend(); ++it) {
            const bool ini = it.key().endsWith(QStringLiteral(".INI"));
            const QString remote =
                (ini ? QStringLiteral("/fr0/ETC/") : QStringLiteral("/fr0/APP/")) + it.key();
            QVERIFY2(sim.fileContent(remote) == it.value(), qPrintable(remote));
            // Sent once, whole: a file of a session that went is sent again by another only when
            // the terminal did not keep it.
            QVERIFY2(kept.value(it.key()).size() == 1, qPrintable(it.key()));
            senders.insert(kept.value(it.key()).value(0));
        }
        QVERIFY2(senders.size() <= sessions && (sessions == 1 || senders.size() > 1),
                 qPrintable(QStringLiteral("%1 sessions sent").arg(senders.size())));
        if (faults.contains(QStringLiteral("--refuse-stor-session")))
            QVERIFY(!senders.contains(2));
    }
    // A backup and an upload over up to four sessions: every file of the terminal fetched once,
    // whole, into the backup folder or the project.
    void fetch_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("sessions");
        QTest::newRow("backup over four") << "backup" << QStringList() << 4;
        QTest::newRow("upload over four") << "upload" << QStringList() << 4;
        QTest::newRow("upload, one session only") << "upload" << QStringList{"--max-sessions", "1"} << 1;
    }
    void fetch()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, faults);
        QFETCH(int, sessions);
        Bench bench;
        QVERIFY(bench.writeProject());
        SimTerminal sim;
        QVERIFY(startSim(sim, faults));
        sim.putFile(QStringLiteral("/fr0/APP/Line1.ipp"), "project body\r\n");
        for (auto it = bench.files.cbegin(); it != bench.files.cend(); ++it)
            sim.putFile((it.key().endsWith(QStringLiteral(".INI")) ? QStringLiteral("/fr0/ETC/")
                                                                   : QStringLiteral("/fr0/APP/")) +
                            it.key(),
                        it.value());
        QVERIFY(bench.writeSettings(sim));
        QTemporaryDir into;
        const QString fetched = into.filePath(QStringLiteral("Got.ipp"));
        QStringList arguments{command, QStringLiteral("--terminal"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--connections"), QStringLiteral("4")};
        if (command == u"upload")
            arguments << QStringLiteral("--project") << fetched << QStringLiteral("--yes")
                      << QStringLiteral("--no-backup");

        const CliOutput run = runCliProcess(arguments, bench.environment());
        const QString all = QString::fromUtf8(run.out + run.err);

        QVERIFY2(run.exitCode == 0, qPrintable(all));
        QCOMPARE(all.count(kTakesOne), sessions == 1 ? 1 : 0);
        QString folder = into.filePath(QStringLiteral("Got"));
        QString projectFile = fetched;
        if (command == u"backup") {
            const QRegularExpressionMatch saved =
                QRegularExpression(QStringLiteral("Backup saved in (.+) \\(")).match(all);
            QVERIFY2(saved.hasMatch(), qPrintable(all));
            folder = saved.captured(1);
            projectFile = folder + QStringLiteral("/APP/Line1.ipp");
        }
        QFile project(projectFile);
        QVERIFY(project.open(QIODevice::ReadOnly));
        QCOMPARE(project.readAll(), QByteArray("project body\r\n"));
        const QMap<QString, QList<int>> gave = wholeFiles(sim, QStringLiteral("GAVE"));
        QSet<int> senders;
        for (auto it = bench.files.cbegin(); it != bench.files.cend(); ++it) {
            const bool ini = it.key().endsWith(QStringLiteral(".INI"));
            const QString local =
                folder + (command == u"backup" ? (ini ? "/ETC/" : "/APP/") : "/") + it.key();
            QFile file(local);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(local));
            QVERIFY2(file.readAll() == it.value(), qPrintable(local));
            QVERIFY2(gave.value(it.key()).size() == 1, qPrintable(it.key()));
            if (!ini)
                senders.insert(gave.value(it.key()).value(0));
        }
        QVERIFY2(senders.size() <= sessions && (sessions == 1 || senders.size() > 1),
                 qPrintable(QStringLiteral("%1 sessions fetched").arg(senders.size())));
    }
};

QTEST_GUILESS_MAIN(ParallelSessionsTest)
#include "test_parallel_sessions.moc"
