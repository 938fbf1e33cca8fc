#include "platform/QtSettingsStore.h"
#include "platform/SodiumPasswordProtector.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

const QString App = QStringLiteral("Tavorlin");

QByteArray readRaw(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Lines of the raw file whose key is `key` in any letter case.
QStringList linesWithKey(const QByteArray& raw, const QString& key)
{
    QStringList found;
    const QStringList lines = QString::fromUtf8(raw).split(u'\n');
    for (const QString& line : lines) {
        if (line.section(u'=', 0, 0).compare(key, Qt::CaseInsensitive) == 0)
            found.append(line);
    }
    return found;
}

// Puts a path's mode back when the test ends, so the temporary folder can be removed.
struct ModeRestorer {
    QString path;
    int mode;
    ~ModeRestorer() { ::chmod(QFile::encodeName(path).constData(), mode_t(mode)); }
};

struct UmaskGuard {
    mode_t old;
    explicit UmaskGuard(mode_t mask)
        : old(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(old); }
};

const QByteArray SavedFile = "[General]\nIdxHmi=1\nHmi0=10.0.0.1\n\n[Config]\nFtpPort=2121\n";

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dropRootForFileModes()); }

    void readsKeysInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("count written in capitals") << QByteArray("[General]\nIdxProgHMI=3\n") << "General"
                                                   << "IdxProgHmi"
                                                   << "3";
        QTest::newRow("key in lower case") << QByteArray("[General]\nidxhmi=2\n") << "General"
                                           << "IdxHmi"
                                           << "2";
        QTest::newRow("section in other case") << QByteArray("[config]\nFtpPort=2121\n") << "Config"
                                               << "ftpport"
                                               << "2121";
        QTest::newRow("exact case wins over another") << QByteArray("[General]\nKey=a\nKEY=b\n") << "General"
                                                      << "KEY"
                                                      << "b";
        QTest::newRow("missing key") << QByteArray("[General]\nIdxHmi=2\n") << "General"
                                     << "IdxProgHmi"
                                     << "default";
        QTest::newRow("[%General] is another section")
            << QByteArray("[%General]\nProjectPath=/x/\n") << "General"
            << "ProjectPath"
            << "default";
        QTest::newRow("commas in a hand-written value")
            << QByteArray("[General]\nProgHmi0=/p/a, b.ipp\n") << "General"
            << "ProgHmi0"
            << "/p/a, b.ipp";
    }

    void readsKeysInAnyCase()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, file));

        QtSettingsStore store(path);

        QCOMPARE(store.openProblem(), QString());
        QCOMPARE(store.GetSetting(App, section, key, "default"), expected);
    }

    void writeReplacesKeyOfOtherCase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path,
                         "[General]\nIdxProgHmi=2\nidxprogHMI=7\nProgHmi0=/a.ipp\n[Config]\nFtpPort=2121\n"));
        {
            QtSettingsStore store(path);
            store.SaveSetting(App, "General", "IdxProgHMI", "5");
            QCOMPARE(store.GetSetting(App, "General", "IdxProgHmi", "0"), "5");
            QCOMPARE(store.flush(), QString());
        }
        const QByteArray raw = readRaw(path);
        QCOMPARE(linesWithKey(raw, "IdxProgHMI"), QStringList{"IdxProgHMI=5"});
        QCOMPARE(linesWithKey(raw, "ProgHmi0"), QStringList{"ProgHmi0=/a.ipp"});

        QtSettingsStore reopened(path);
        QCOMPARE(reopened.GetSetting(App, "General", "IdxProgHmi", "0"), "5");
        QCOMPARE(reopened.GetSetting(App, "Config", "FtpPort", ""), "2121");
    }

    void generalIsTheFilesGeneralSection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("not/yet/Tavorlin.ini");
        QtSettingsStore store(path);
        store.SaveSetting(App, "General", "ProjectPath", "/home/u/");
        store.SaveSetting(App, "Config", "FtpPort", "2121");
        QVERIFY(!QFile::exists(path)); // nothing is written before the flush

        QCOMPARE(store.flush(), QString());

        const QByteArray raw = readRaw(path);
        QVERIFY2(raw.startsWith("[General]\nProjectPath=/home/u/\n"), raw.constData());
        QVERIFY2(!raw.contains("%General"), raw.constData());
        QVERIFY2(raw.contains("[Config]\nFtpPort=2121\n"), raw.constData());
    }

    void valuesKeptAsHeld_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma in a path") << "/home/u/a, b/x.ipp";
        QTest::newRow("leading at sign") << "@Variant(x)";
        QTest::newRow("blanks around") << "  padded  ";
        QTest::newRow("ini syntax") << "a=b;c [d] \"e\"";
        QTest::newRow("backslashes") << "C:\\Work\\Line1.ipp";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Projekte/Überdruck €.ipp");
        QTest::newRow("empty") << "";
    }

    void valuesKeptAsHeld()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        {
            QtSettingsStore store(path);
            store.SaveSetting(App, "General", "ProgHmi0", value);
            QCOMPARE(store.flush(), QString());
        }
        QtSettingsStore reopened(path);
        QCOMPARE(reopened.GetSetting(App, "General", "ProgHmi0", "missing"), value);
    }

    void filesAreOwnerOnly()
    {
        // With no umask to narrow them, any wider creation mode would show.
        UmaskGuard umask(0);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Tavorlin");
        const QString path = folder + "/Tavorlin.ini";
        QtSettingsStore store(path);
        store.SaveSetting(App, "General", "IdxHMI", "0");
        QCOMPARE(store.flush(), QString());
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder), 0700);

        // A mode widened by hand is narrowed again by the next write.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        store.SaveSetting(App, "General", "IdxHMI", "1");
        QCOMPARE(store.flush(), QString());
        QCOMPARE(modeOf(path), 0600);

        SodiumPasswordProtector protector(folder + "/key");
        QVERIFY(!protector.protect("secret").isEmpty());
        QCOMPARE(modeOf(folder + "/key"), 0600);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{"key", "Tavorlin.ini"}));
    }

    void unreadableFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder in its place") << "folder";
        QTest::newRow("no read permission") << "mode";
        QTest::newRow("pipe in its place") << "pipe";
    }

    void unreadableFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "pipe") {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else {
            QVERIFY(writeRaw(path, SavedFile));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        }
        ModeRestorer restore{path, 0700};

        QtSettingsStore store(path);
        QVERIFY(!store.openProblem().isEmpty());
        QVERIFY2(store.openProblem().contains(path), qPrintable(store.openProblem()));
        QCOMPARE(store.GetSetting(App, "General", "IdxHmi", "0"), "0");

        store.SaveSetting(App, "General", "IdxHMI", "2");
        const QString problem = store.flush();
        QVERIFY2(problem.contains(path), qPrintable(problem));
        if (kind == "mode") {
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
            QCOMPARE(readRaw(path), SavedFile);
        } else {
            QCOMPARE(QFileInfo(path).isFile(), false);
        }
    }

    void damagedFileKeepsWhatCanBeRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        const QByteArray junk = QByteArray("[General]\nIdxHmi=2\n") +
                                QByteArray("\x00\x01\xfe\xff\x7f garbage\n", 13) + "[broken\n\x80\x81\n";
        QVERIFY(writeRaw(path, junk));

        QtSettingsStore store(path);
        QVERIFY2(store.openProblem().contains(path), qPrintable(store.openProblem()));
        QCOMPARE(store.GetSetting(App, "General", "IdxHmi", "0"), "2");

        store.SaveSetting(App, "General", "ProjectPath", "/w/");
        QCOMPARE(store.flush(), QString());
        QCOMPARE(readRaw(path + ".bad"), junk);
        QCOMPARE(modeOf(path + ".bad"), 0600);
        QtSettingsStore reopened(path);
        QCOMPARE(reopened.openProblem(), QString());
        QCOMPARE(reopened.GetSetting(App, "General", "IdxHmi", "0"), "2");
        QCOMPARE(reopened.GetSetting(App, "General", "ProjectPath", ""), "/w/");
    }

    void unwritableFileStaysIntact_data()
    {
        QTest::addColumn<bool>("lockFolder"); // else the file itself is read-only
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }

    void unwritableFileStaysIntact()
    {
        QFETCH(bool, lockFolder);
        QTemporaryDir dir;
        const QString folder = dir.filePath("cfg");
        const QString path = folder + "/Tavorlin.ini";
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeRaw(path, SavedFile));
        const QString locked = lockFolder ? folder : path;
        ModeRestorer restore{locked, 0700};
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), lockFolder ? 0500 : 0400) == 0);

        QtSettingsStore store(path);
        QCOMPARE(store.openProblem(), QString());
        store.SaveSetting(App, "General", "IdxHMI", "2");
        const QString problem = store.flush();

        QVERIFY2(problem.contains(path), qPrintable(problem));
        QCOMPARE(readRaw(path), SavedFile);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"Tavorlin.ini"});

        // What could not be written stays pending and goes out once the file can be written.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0700) == 0);
        QCOMPARE(store.flush(), QString());
        QCOMPARE(linesWithKey(readRaw(path), "IdxHmi"), QStringList{"IdxHMI=2"});
    }

    void sectionsEditedByHandSurvive()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, "[General]\nIdxHmi=0\n\n[Config]\nDefaultPassword=abc\n"));
        QtSettingsStore store(path);
        // The user edits the file while the program runs.
        QVERIFY(writeRaw(path, "[General]\nIdxHmi=0\n\n[Config]\nDefaultPassword=abc\nTelnetPort=2323\n"));

        store.SaveSetting(App, "General", "IdxHMI", "1");
        store.SaveSetting(App, "General", "Hmi0", "10.0.0.9");
        QCOMPARE(store.flush(), QString());

        QtSettingsStore reopened(path);
        QCOMPARE(reopened.GetSetting(App, "Config", "DefaultPassword", ""), "abc");
        QCOMPARE(reopened.GetSetting(App, "Config", "TelnetPort", ""), "2323");
        QCOMPARE(reopened.GetSetting(App, "General", "Hmi0", ""), "10.0.0.9");
        QCOMPARE(linesWithKey(readRaw(path), "IdxHmi"), QStringList{"IdxHMI=1"});
    }

    void otherApplicationIsNotKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, SavedFile));
        QtSettingsStore store(path);
        QCOMPARE(store.GetSetting("Other", "General", "IdxHmi", "none"), "none");
        QCOMPARE(store.GetSetting("tavorlin", "General", "IdxHmi", "none"), "1");

        store.SaveSetting("Other", "General", "IdxHmi", "5");
        QVERIFY(store.flush().contains("Other"));
        QCOMPARE(readRaw(path), SavedFile);
    }

    void defaultPaths_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("set") << QByteArray("/srv/cfg") << "/srv/cfg/Tavorlin";
        QTest::newRow("empty") << QByteArray("") << QDir::homePath() + "/.config/Tavorlin";
        QTest::newRow("relative, so ignored") << QByteArray("cfg") << QDir::homePath() + "/.config/Tavorlin";
    }

    void defaultPaths()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, folder);
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        const bool hadOld = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);

        const QString settings = defaultSettingsPath();
        const QString key = defaultKeyPath();

        if (hadOld)
            qputenv("XDG_CONFIG_HOME", old);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(settings, folder + "/Tavorlin.ini");
        QCOMPARE(key, folder + "/key");
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "test_settings_store.moc"
