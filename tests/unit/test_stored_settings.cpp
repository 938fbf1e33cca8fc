#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "support/TestFiles.h"
#include "workbench/StoredSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

#include <sys/stat.h>

using namespace tav;

Q_DECLARE_METATYPE(tav::FtpPipelining)

namespace {

const QString ProgramFolder = QStringLiteral("/opt/tavorlin/bin");

// A settings file and a key file of their own in a temporary folder.
struct Bench {
    QTemporaryDir dir;
    QString iniPath() const { return dir.filePath("Tavorlin.ini"); }
    QString keyPath() const { return dir.filePath("key"); }

    bool writeIni(const QByteArray& text) const
    {
        QFile file(iniPath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }
    QByteArray ini() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The value of a [General] key as the file holds it.
    QString rawValue(const QString& key) const
    {
        const QStringList lines = QString::fromUtf8(ini()).split(u'\n');
        for (const QString& line : lines) {
            if (line.startsWith(key + u'='))
                return line.mid(key.size() + 1);
        }
        return QStringLiteral("<missing>");
    }

    StoredLists load() const
    {
        IniSettingsStore store(iniPath());
        SodiumPasswordProtector passwords(keyPath());
        return loadStoredLists(store, passwords, ProgramFolder);
    }
    // Saves the way the program closes: write the lists, then flush.
    QString save(const StoredLists& lists) const
    {
        IniSettingsStore store(iniPath());
        SodiumPasswordProtector passwords(keyPath());
        saveStoredLists(store, passwords, lists);
        return store.flush();
    }
};

QStringList passwordsOf(const StoredLists& lists)
{
    QStringList result;
    for (const TerminalLogin& login : lists.logins)
        result.append(login.password);
    return result;
}

QStringList loginsOf(const StoredLists& lists)
{
    QStringList result;
    for (const TerminalLogin& login : lists.logins)
        result.append(login.user);
    return result;
}

// Sets an environment variable for one test and puts it back afterwards.
struct EnvironmentGuard {
    QByteArray name;
    QByteArray old;
    bool hadOld;
    EnvironmentGuard(const char* variable, const QString& value)
        : name(variable)
        , old(qgetenv(variable))
        , hadOld(qEnvironmentVariableIsSet(variable))
    {
        qputenv(variable, QFile::encodeName(value));
    }
    ~EnvironmentGuard()
    {
        if (hadOld)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

} // namespace

class StoredSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // An unwritable program folder is unwritable only for a user who is not root.
    void initTestCase() { QVERIFY(dropRootForFileModes()); }

    void emptyStore_data()
    {
        QTest::addColumn<QString>("programFolder"); // {tmp}: a folder of the test's own
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("documents");     // the user has an XDG documents folder
        QTest::addColumn<QString>("projectDir"); // {documents}, {home} or {tmp}
        QTest::newRow("writable program folder") << "{tmp}/bin" << true << true << "{tmp}/bin/";
        QTest::newRow("writable, with separator") << "{tmp}/bin/" << true << true << "{tmp}/bin/";
        QTest::newRow("program folder not writable") << "{tmp}/bin" << false << true << "{documents}/";
        QTest::newRow("nor a documents folder") << "{tmp}/bin" << false << false << "{home}/";
        QTest::newRow("system folder") << "/usr/bin" << false << true << "{documents}/";
    }

    void emptyStore()
    {
        QFETCH(QString, programFolder);
        QFETCH(bool, programWritable);
        QFETCH(bool, documents);
        QFETCH(QString, projectDir);
        Bench bench;
        const QString home = bench.dir.filePath("home");
        const QString documentsFolder = home + "/Eigene Dokumente";
        QVERIFY(QDir().mkpath(home + "/.config"));
        QFile userDirs(home + "/.config/user-dirs.dirs");
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Eigene Dokumente\"\n");
        userDirs.close();
        if (documents)
            QVERIFY(QDir().mkpath(documentsFolder));
        for (QString* text : {&programFolder, &projectDir}) {
            text->replace("{tmp}", bench.dir.path());
            text->replace("{documents}", documentsFolder);
            text->replace("{home}", home);
        }
        if (programFolder.startsWith(bench.dir.path())) {
            QVERIFY(QDir().mkpath(programFolder));
            QVERIFY(::chmod(QFile::encodeName(programFolder).constData(), programWritable ? 0755 : 0555) ==
                    0);
        }
        const EnvironmentGuard homeVariable("HOME", home);
        const EnvironmentGuard configVariable("XDG_CONFIG_HOME", home + "/.config");
        IniSettingsStore store(bench.iniPath());
        SodiumPasswordProtector passwords(bench.keyPath());

        const StoredLists lists = loadStoredLists(store, passwords, programFolder);

        QCOMPARE(lists.projects, QStringList());
        QCOMPARE(lists.terminals, QStringList());
        QCOMPARE(lists.logins.size(), 0);
        QCOMPARE(lists.projectDir, projectDir);
        QCOMPARE(lists.reportLines, QStringList());
    }

    void missingEntriesReadAsPlaceholder()
    {
        Bench bench;
        QVERIFY(bench.writeIni("[General]\nIdxProgHmi=3\nProgHmi0=/w/A.ipp\nProgHmi1=/w/B.ipp\n"
                               "IdxHmi=2\nHmi0=10.0.0.1\nLogin0=admin\nPW0=pw\n"));

        const StoredLists lists = bench.load();
        QCOMPARE(lists.projects, (QStringList{"/w/A.ipp", "/w/B.ipp", "???"}));
        QCOMPARE(lists.terminals, (QStringList{"10.0.0.1", "???"}));
        QCOMPARE(loginsOf(lists), (QStringList{"admin", "???"}));
        QCOMPARE(passwordsOf(lists), (QStringList{"pw", "???"}));

        QCOMPARE(bench.save(lists), QString());
        QCOMPARE(bench.rawValue("ProgHmi2"), "???");
        QCOMPARE(bench.rawValue("Hmi1"), "???");
        QCOMPARE(bench.rawValue("Login1"), "???");
        QCOMPARE(passwordsOf(bench.load()), (QStringList{"pw", "???"}));
    }

    void countsWrittenInCapitalsAreRead()
    {
        Bench bench;
        QVERIFY(bench.writeIni("[General]\nIdxProgHMI=1\nProgHmi0=/w/A.ipp\nIdxHMI=1\nHmi0=10.0.0.1\n"));
        const StoredLists lists = bench.load();
        QCOMPARE(lists.projects, QStringList{"/w/A.ipp"});
        QCOMPARE(lists.terminals, QStringList{"10.0.0.1"});
    }

    void listsAreStoredInOrder()
    {
        Bench bench;
        StoredLists lists;
        lists.projects = {"/w/First.ipp", "/w/Second.ipp", "/w/Third.ipp"};
        lists.terminals = {"10.0.0.3", "10.0.0.1", "10.0.0.2"};
        lists.logins = {{"c", "pc"}, {"a", "pa"}, {"b", "pb"}};
        lists.projectDir = "/w/";

        QCOMPARE(bench.save(lists), QString());

        QCOMPARE(bench.rawValue("IdxProgHMI"), "3");
        QCOMPARE(bench.rawValue("ProgHmi0"), "/w/First.ipp");
        QCOMPARE(bench.rawValue("ProgHmi2"), "/w/Third.ipp");
        QCOMPARE(bench.rawValue("IdxHMI"), "3");
        QCOMPARE(bench.rawValue("Hmi0"), "10.0.0.3");
        QCOMPARE(bench.rawValue("Login2"), "b");
        QCOMPARE(bench.rawValue("ProjectPath"), "/w/");
        const StoredLists loaded = bench.load();
        QCOMPARE(loaded.projects, lists.projects);
        QCOMPARE(loaded.terminals, lists.terminals);
        QCOMPARE(loginsOf(loaded), (QStringList{"c", "a", "b"}));
        QCOMPARE(passwordsOf(loaded), (QStringList{"pc", "pa", "pb"}));
        QCOMPARE(loaded.projectDir, "/w/");
        QCOMPARE(loaded.reportLines, QStringList());
    }

    void shorterListLeavesHigherKeys()
    {
        Bench bench;
        QVERIFY(bench.writeIni("[General]\nIdxHMI=4\nHmi0=A\nLogin0=a\nPW0=pa\nHmi1=B\nLogin1=b\nPW1=pb\n"
                               "Hmi2=C\nLogin2=c\nPW2=pc\nHmi3=D\nLogin3=d\nPW3=pd\n"));
        StoredLists lists = bench.load();
        QCOMPARE(lists.terminals.size(), 4);
        lists.terminals.removeAt(1);
        lists.logins.removeAt(1);

        QCOMPARE(bench.save(lists), QString());

        QCOMPARE(bench.rawValue("IdxHMI"), "3");
        QCOMPARE(bench.rawValue("Hmi1"), "C");
        QCOMPARE(bench.rawValue("Hmi3"), "D");
        QCOMPARE(bench.rawValue("Login3"), "d");
        QCOMPARE(bench.rawValue("PW3"), "pd");
        const StoredLists loaded = bench.load();
        QCOMPARE(loaded.terminals, (QStringList{"A", "C", "D"}));
        QCOMPARE(passwordsOf(loaded), (QStringList{"pa", "pc", "pd"}));
    }

    void clearPasswordIsStoredProtected()
    {
        Bench bench;
        QVERIFY(bench.writeIni("[General]\nIdxHmi=1\nHmi0=10.0.0.1\nLogin0=admin\nPW0=hunter2\n"));
        const StoredLists lists = bench.load();
        QCOMPARE(passwordsOf(lists), QStringList{"hunter2"});

        QCOMPARE(bench.save(lists), QString());

        QVERIFY2(!bench.ini().contains("hunter2"), bench.ini().constData());
        QVERIFY(SodiumPasswordProtector(bench.keyPath()).isProtected(bench.rawValue("PW0")));
        QCOMPARE(passwordsOf(bench.load()), QStringList{"hunter2"});
    }

    void unusableKeyNeverStoresClearText()
    {
        Bench bench;
        QVERIFY(QDir().mkdir(bench.keyPath()));
        StoredLists lists;
        lists.terminals = {"10.0.0.1"};
        lists.logins = {{"admin", "hunter2"}};

        IniSettingsStore store(bench.iniPath());
        SodiumPasswordProtector passwords(bench.keyPath());
        const QStringList problems = saveStoredLists(store, passwords, lists);
        QCOMPARE(store.flush(), QString());

        QCOMPARE(problems, QStringList{"The password of terminal 10.0.0.1 could not be stored: the key file "
                                       "cannot be used"});
        QVERIFY2(!bench.ini().contains("hunter2"), bench.ini().constData());
        QCOMPARE(bench.rawValue("PW0"), "");
        QCOMPARE(bench.rawValue("Login0"), "admin");
    }

    // The file's value goes back byte for byte wherever the password could not be read from it.
    void unreadPasswordKeepsItsStoredValue()
    {
        Bench bench;
        const QString mine = SodiumPasswordProtector(bench.keyPath()).protect("mine").value_or("?");
        const QString theirs =
            SodiumPasswordProtector(bench.dir.filePath("other/key")).protect("theirs").value_or("?");
        const QString damaged = "sbx1:AAAA";
        QVERIFY(
            bench.writeIni(QStringLiteral("[General]\nIdxHmi=3\nHmi0=a\nLogin0=l\nPW0=%1\nHmi1=b\nLogin1=l\n"
                                          "PW1=%2\nHmi2=c\nLogin2=l\nPW2=%3\n")
                               .arg(mine, theirs, damaged)
                               .toUtf8()));

        StoredLists lists = bench.load();
        QCOMPARE(passwordsOf(lists), (QStringList{"mine", "", ""}));
        QCOMPARE(bench.save(lists), QString());

        // Unchanged passwords keep their value; the next run reads the same.
        QCOMPARE(bench.rawValue("PW0"), mine);
        QCOMPARE(bench.rawValue("PW1"), theirs);
        QCOMPARE(bench.rawValue("PW2"), damaged);
        QCOMPARE(SodiumPasswordProtector(bench.dir.filePath("other/key")).recover(bench.rawValue("PW1")),
                 std::optional<QString>("theirs"));
    }

    void counts_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("projects");
        QTest::addColumn<int>("terminals");
        QTest::addColumn<int>("reportLines");
        QTest::newRow("3") << "3" << 3 << 3 << 0;
        QTest::newRow("3x") << "3x" << 3 << 3 << 0;
        QTest::newRow("leading zeros") << "007" << 7 << 7 << 0;
        // A count that holds no number is said once per list.
        QTest::newRow("-1") << "-1" << 0 << 0 << 2;
        QTest::newRow("empty") << "" << 0 << 0 << 2;
        QTest::newRow("abc") << "abc" << 0 << 0 << 2;
        QTest::newRow("leading blank") << " 3" << 0 << 0 << 2;
        QTest::newRow("12: terminals stop at 11") << "12" << 12 << 11 << 1;
        // The file holds 20 project entries: the count reads on beyond them, up to the bound.
        QTest::newRow("more than the file holds") << "23" << 23 << 11 << 1;
        QTest::newRow("the bound") << "100000" << 100000 << 11 << 1;
        QTest::newRow("beyond the bound") << "100001" << 100000 << 11 << 2;
        QTest::newRow("beyond int") << "99999999999" << 100000 << 11 << 2;
    }

    void counts()
    {
        QFETCH(QString, count);
        QFETCH(int, projects);
        QFETCH(int, terminals);
        QFETCH(int, reportLines);
        Bench bench;
        QByteArray file = QStringLiteral("[General]\nIdxProgHmi=%1\nIdxHmi=%1\n").arg(count).toUtf8();
        for (int n = 0; n < 20; ++n)
            file += QStringLiteral("ProgHmi%1=/w/%1.ipp\n").arg(n).toUtf8();
        QVERIFY(bench.writeIni(file));

        const StoredLists lists = bench.load();

        QCOMPARE(lists.projects.size(), projects);
        QCOMPARE(lists.terminals.size(), terminals);
        QCOMPARE(lists.logins.size(), terminals);
        QCOMPARE(lists.reportLines.size(), reportLines);
    }

    void leadingCountSaturates()
    {
        QCOMPARE(leadingCount("2147483647"), INT_MAX);
        QCOMPARE(leadingCount("2147483648"), INT_MAX);
        QCOMPARE(leadingCount("2147483646x"), INT_MAX - 1);
    }

    void unrecoverablePassword_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("another user's key") << "other key";
        QTest::newRow("damaged value") << "damaged";
    }

    void unrecoverablePassword()
    {
        QFETCH(QString, damage);
        Bench bench;
        QVERIFY(SodiumPasswordProtector(bench.keyPath()).protect("x")); // a key of our own
        QString stored = "sbx1:AAAA";
        if (damage == "other key")
            stored =
                SodiumPasswordProtector(bench.dir.filePath("other/key")).protect("hunter2").value_or("?");
        QVERIFY(bench.writeIni(QStringLiteral("[General]\nIdxHmi=2\nHmi0=10.0.0.7\nLogin0=admin\nPW0=%1\n"
                                              "Hmi1=10.0.0.8\nLogin1=op\nPW1=ok\n")
                                   .arg(stored)
                                   .toUtf8()));

        const StoredLists lists = bench.load();

        QCOMPARE(passwordsOf(lists), (QStringList{"", "ok"}));
        QCOMPARE(loginsOf(lists), (QStringList{"admin", "op"}));
        QCOMPARE(lists.reportLines, QStringList{"Stored password of terminal 10.0.0.7 could not be read"});
    }

    void storeProblemIsReported()
    {
        Bench bench;
        QVERIFY(QDir().mkdir(bench.iniPath()));
        IniSettingsStore store(bench.iniPath());
        SodiumPasswordProtector passwords(bench.keyPath());
        QVERIFY(!store.openProblem().isEmpty());

        const StoredLists lists = loadStoredLists(store, passwords, ProgramFolder);

        QCOMPARE(lists.reportLines, QStringList{store.openProblem()});
        QCOMPARE(lists.projectDir, defaultProjectDir(ProgramFolder));
    }

    void config_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("defaultPassword");
        QTest::addColumn<QString>("supportUrl");
        QTest::addColumn<int>("ftpPort");
        QTest::addColumn<int>("telnetPort");
        QTest::addColumn<int>("connectTimeout");
        QTest::addColumn<int>("timeout");
        const QString defaultUrl = Config{}.supportUrl;
        QTest::newRow("no section") << QByteArray("[General]\nFtpPort=2121\n") << "" << defaultUrl << 21 << 23
                                    << 10 << 30;
        QTest::newRow("all set")
            << QByteArray("[Config]\nDefaultPassword=pw\nSupportUrl=https://help.example.org/z\n"
                          "FtpPort=2121\nTelnetPort=2323\nFtpConnectTimeout=5\nFtpTimeout=60\n")
            << "pw"
            << "https://help.example.org/z" << 2121 << 2323 << 5 << 60;
        QTest::newRow("keys in other case") << QByteArray("[config]\ndefaultpassword=pw\nFTPPORT=2121\n")
                                            << "pw" << defaultUrl << 2121 << 23 << 10 << 30;
        QTest::newRow("bounds") << QByteArray("[Config]\nFtpPort=1\nTelnetPort=65535\nFtpConnectTimeout=1\n"
                                              "FtpTimeout=3600\n")
                                << "" << defaultUrl << 1 << 65535 << 1 << 3600;
        QTest::newRow("out of range")
            << QByteArray("[Config]\nFtpPort=0\nTelnetPort=65536\nFtpConnectTimeout=0\n"
                          "FtpTimeout=3601\n")
            << "" << defaultUrl << 21 << 23 << 10 << 30;
        QTest::newRow("not numbers") << QByteArray(
                                            "[Config]\nFtpPort=21x\nTelnetPort=abc\nFtpConnectTimeout=-5\n"
                                            "FtpTimeout=1.5\n")
                                     << "" << defaultUrl << 21 << 23 << 10 << 30;
        QTest::newRow("file address") << QByteArray("[Config]\nSupportUrl=file:///etc/passwd\n") << ""
                                      << defaultUrl << 21 << 23 << 10 << 30;
        QTest::newRow("script address") << QByteArray("[Config]\nSupportUrl=javascript:alert(1)\n") << ""
                                        << defaultUrl << 21 << 23 << 10 << 30;
    }

    void config()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, defaultPassword);
        QFETCH(QString, supportUrl);
        QFETCH(int, ftpPort);
        QFETCH(int, telnetPort);
        QFETCH(int, connectTimeout);
        QFETCH(int, timeout);
        Bench bench;
        QVERIFY(bench.writeIni(file));

        const Config config = loadConfig(IniSettingsStore(bench.iniPath()));

        QCOMPARE(config.defaultPassword, defaultPassword);
        QCOMPARE(config.supportUrl, supportUrl);
        QCOMPARE(int(config.ftpPort), ftpPort);
        QCOMPARE(int(config.telnetPort), telnetPort);
        QCOMPARE(config.ftpConnectTimeoutSeconds, connectTimeout);
        QCOMPARE(config.ftpTimeoutSeconds, timeout);
    }

    // FtpConnections: 1 to 8 sessions; any other value keeps the one session and names itself.
    void ftpConnections_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not set") << QByteArray("[Config]\n") << 1 << QString();
        QTest::newRow("four") << QByteArray("[Config]\nFtpConnections=4\n") << 4 << QString();
        QTest::newRow("the most, other case") << QByteArray("[Config]\nftpconnections=8\n") << 8 << QString();
        QTest::newRow("empty") << QByteArray("[Config]\nFtpConnections=\n") << 1 << QString();
        const QString line = QStringLiteral("FtpConnections=%1 in [Config] is no number from 1 to 8: 1 is used");
        QTest::newRow("zero") << QByteArray("[Config]\nFtpConnections=0\n") << 1 << line.arg(u"0");
        QTest::newRow("nine") << QByteArray("[Config]\nFtpConnections=9\n") << 1 << line.arg(u"9");
        QTest::newRow("negative") << QByteArray("[Config]\nFtpConnections=-2\n") << 1 << line.arg(u"-2");
        QTest::newRow("a word") << QByteArray("[Config]\nFtpConnections=four\n") << 1 << line.arg(u"four");
        QTest::newRow("a fraction") << QByteArray("[Config]\nFtpConnections=2.5\n") << 1 << line.arg(u"2.5");
    }
    void ftpConnections()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, connections);
        QFETCH(QString, problem);
        Bench bench;
        QVERIFY(bench.writeIni(file));

        const Config config = loadConfig(IniSettingsStore(bench.iniPath()));

        QCOMPARE(config.ftpConnections, connections);
        QCOMPARE(config.problems, problem.isEmpty() ? QStringList() : QStringList{problem});
    }

    // The backup budget: a value that is no budget keeps the default and says so, where a default
    // taken silently would keep more backups, or remove more, than the user asked for.
    void backupBudget_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("megabytes");
        QTest::addColumn<bool>("reported");
        QTest::newRow("not set") << QByteArray("[Config]\n") << qint64(2048) << false;
        QTest::newRow("the least") << QByteArray("[Config]\nBackupMaxMB=1\n") << qint64(1) << false;
        QTest::newRow("the most") << QByteArray("[Config]\nbackupmaxmb=16777216\n") << qint64(16777216)
                                  << false;
        QTest::newRow("zero") << QByteArray("[Config]\nBackupMaxMB=0\n") << qint64(2048) << true;
        QTest::newRow("beyond") << QByteArray("[Config]\nBackupMaxMB=16777217\n") << qint64(2048) << true;
        QTest::newRow("with a unit") << QByteArray("[Config]\nBackupMaxMB=2GB\n") << qint64(2048) << true;
        QTest::newRow("empty") << QByteArray("[Config]\nBackupMaxMB=\n") << qint64(2048) << false;
    }
    void backupBudget()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, megabytes);
        QFETCH(bool, reported);
        Bench bench;
        QVERIFY(bench.writeIni(file));

        const Config config = loadConfig(IniSettingsStore(bench.iniPath()));
        const QStringList& problems = config.problems;

        QCOMPARE(config.backupMaxMegabytes, megabytes);
        QCOMPARE(problems.size(), reported ? 1 : 0);
        if (reported)
            QVERIFY2(problems.first().startsWith(u"BackupMaxMB=") &&
                         problems.first().endsWith(u"within 2048 MB"),
                     qPrintable(problems.first()));
    }

    // FtpPipelining: auto, on or off in any case and with blanks around; any other value is kept
    // as written, to be named in the report, and auto is used.
    void pipeliningSetting_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<FtpPipelining>("mode");
        QTest::addColumn<QString>("refused");
        QTest::newRow("none") << QByteArray("[Config]\n") << FtpPipelining::Auto << QString();
        QTest::newRow("auto") << QByteArray("[Config]\nFtpPipelining=auto\n") << FtpPipelining::Auto
                              << QString();
        QTest::newRow("on, capitals")
            << QByteArray("[Config]\nFtpPipelining=ON\n") << FtpPipelining::On << QString();
        QTest::newRow("off, blanks") << QByteArray("[Config]\nftppipelining= off \n") << FtpPipelining::Off
                                     << QString();
        QTest::newRow("a number") << QByteArray("[Config]\nFtpPipelining=1\n") << FtpPipelining::Auto << "1";
        QTest::newRow("a word") << QByteArray("[Config]\nFtpPipelining=always\n") << FtpPipelining::Auto
                                << "always";
    }
    void pipeliningSetting()
    {
        QFETCH(QByteArray, file);
        QFETCH(FtpPipelining, mode);
        QFETCH(QString, refused);
        Bench bench;
        QVERIFY(bench.writeIni(file));

        const Config config = loadConfig(IniSettingsStore(bench.iniPath()));

        QCOMPARE(config.ftpPipelining, mode);
        QCOMPARE(
            config.problems,
            refused.isEmpty()
                ? QStringList()
                : QStringList{QStringLiteral("FtpPipelining=%1 is none of auto, on and off: auto is used")
                                  .arg(refused)});
    }
};

QTEST_GUILESS_MAIN(StoredSettingsTest)
#include "test_stored_settings.moc"
