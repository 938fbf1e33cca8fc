// Damaged and unusual settings files through the whole start-up and shutdown: the real settings
// file under $XDG_CONFIG_HOME and the real key file, read by Workbench::load and written by
// Workbench::unload. The program starts, says what it could not read, and keeps the other values.
#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "support/FakeServices.h"
#include "support/TestFiles.h"
#include "workbench/StoredSettings.h"
#include "workbench/Workbench.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

const QString App = QStringLiteral("Tavorlin");
// Follows the [General] entries in most rows. Finding port 2121 and this password again shows that
// trouble in the first section does not cost the values of the second.
const QByteArray ConfigSection = "\n[Config]\nFtpPort=2121\nDefaultPassword=dflt\n";

// A missing file gives the same fallback text as one that may not be read, so a comparison with
// that text can also assert that a file does not exist.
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

// Bytes of every value, NUL and line ends among them, in an order that no INI file has.
QByteArray binaryJunk()
{
    QByteArray junk;
    // 7919 is odd, so 256 consecutive steps give each byte value once. The term i / 256 moves
    // every further block on by one: the first block starts with 0, the second with 1.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919 + i / 256) % 256);
    return junk;
}

// An array rather than a pointer, because the text holds a NUL and its length has to come from
// sizeof.
const char junkAmongValues[] =
    "[General]\nIdxHmi=1\nHmi0=10.0.0.1\nLogin0=op\nPW0=pw\n\x00\x01\xfe\xff no value\n";

QByteArray twelveTerminals()
{
    QByteArray file = "[General]\nIdxHmi=12\n";
    for (int n = 0; n < 12; ++n)
        file += QStringLiteral("Hmi%1=10.0.0.%1\nLogin%1=op%1\nPW%1=pw%1\n").arg(n).toUtf8();
    return file + ConfigSection;
}

// The program's start-up and shutdown over the real settings and key files, in a configuration
// folder of its own.
struct Run {
    FakeServices fakes;
    HeadlessView view;
    std::unique_ptr<IniSettingsStore> store;
    std::unique_ptr<SodiumPasswordProtector> passwords;
    // Built on the members above it; declared last, it is destroyed first.
    std::unique_ptr<Workbench> bench;

    // The paths come from XDG_CONFIG_HOME, so a ConfigHome has to exist before this is called. The
    // configuration is read from the store before the workbench is made, and load then brings in
    // the lists.
    void start()
    {
        store = std::make_unique<IniSettingsStore>(defaultSettingsPath());
        passwords = std::make_unique<SodiumPasswordProtector>(defaultKeyPath());
        bench = std::make_unique<Workbench>(
            view,
            Services{fakes.ftp, fakes.icmp, fakes.adapters, fakes.telnet, *store, *passwords, fakes.dialogs},
            loadConfig(*store), QStringLiteral("/opt/tavorlin/bin"));
        // The first terminal's check must not stop at the adapter question.
        bench->reachability().setAdapterChosen(true);
        bench->load();
    }

    // unload saves, so it needs the store; the workbench goes before the store it was given. bench
    // is null afterwards, so passwordsRead and the configuration must be looked at before the
    // close.
    void close()
    {
        bench->unload();
        bench.reset();
        store.reset();
    }

    QStringList reportLines() const
    {
        // Every report line ends with CR LF, so the split leaves an empty last piece that is
        // dropped. An empty report splits into one empty piece and thus becomes an empty list.
        QStringList lines = view.reportText().split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }
    QStringList terminals() const
    {
        QStringList list;
        for (int i = 0; i < view.terminalCount(); ++i)
            list << view.terminalAt(i);
        return list;
    }
    QStringList projects() const
    {
        QStringList list;
        for (int i = 0; i < view.projectCount(); ++i)
            list << view.projectAt(i);
        return list;
    }
    // Takes the number of terminals from the view and the passwords from the workbench's state, so
    // the two have to agree in length and order. A password that could not be recovered shows as
    // an empty string.
    QStringList passwordsRead() const
    {
        QStringList list;
        for (int i = 0; i < view.terminalCount(); ++i)
            list << bench->state().terminals.logins[i].password;
        return list;
    }
};

// Sets XDG_CONFIG_HOME for one test and puts it back afterwards.
struct ConfigHome {
    QTemporaryDir dir;
    // old and hadOld are set before the constructor body changes the variable. hadOld is needed
    // because qgetenv gives an empty array both for an unset and for an empty variable.
    QByteArray old = qgetenv("XDG_CONFIG_HOME");
    bool hadOld = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    ConfigHome() { qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit()); }
    // The body runs before the temporary folder is destroyed, so the path is still valid. The
    // result of chmod is ignored, since a test may end before the file was written.
    ~ConfigHome()
    {
        ::chmod(QFile::encodeName(iniPath()).constData(), 0600);
        if (hadOld)
            qputenv("XDG_CONFIG_HOME", old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    // Has to be the place that defaultSettingsPath() arrives at under the changed variable,
    // otherwise the program would not find the prepared file.
    QString folder() const { return dir.path() + QStringLiteral("/Tavorlin"); }
    QString iniPath() const { return folder() + QStringLiteral("/Tavorlin.ini"); }
};

// The PW line of the file whose value is protected under another key.
QByteArray otherKeyValue(const QByteArray& file)
{
    // Returns the line with its line end, so that the later search matches the whole value and not
    // just its beginning. The fallback text stands in no settings file and makes that search fail.
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith("PW0=sbx1:"))
            return line + '\n';
    }
    return "<no such line>";
}

} // namespace

class BadSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Root may read and write files whatever their mode, so the rows with mode 0 and 0400 would
    // prove nothing under root. When this fails, QTest runs none of the other tests.
    void initTestCase() { QVERIFY(dropRootForFileModes()); }

    void startAndSave_data()
    {
        // The placeholders are filled in by startAndSave, because the protected text depends on
        // keys made while the test runs.
        QTest::addColumn<QByteArray>("file"); // {other} and {own}: a password protected under that key
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("projects");
        QTest::addColumn<QStringList>("terminals");
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QStringList>("report"); // @ stands for the settings file
        QTest::addColumn<int>("ftpPort");
        QTest::addColumn<QStringList>("kept"); // Section/Key=value after the save, passwords recovered
        QTest::addColumn<bool>("keptAside");   // the damaged file is kept as Tavorlin.ini.bad
        QTest::addColumn<bool>("untouched");   // the save cannot write, and says so

        const QStringList none;
        // Expected after the save wherever the file came with the second section and could be
        // rewritten.
        const QStringList config{"Config/FtpPort=2121", "Config/DefaultPassword=dflt"};
        const QString damaged =
            "The settings file @ is damaged; only the values that could be read are used.";

        // Neither "abc" nor "-3" counts as a number of entries, so both lists start empty and the
        // counts are saved as 0. The entries themselves must stay in the file, or a damaged count
        // would cost the user the whole list.
        QTest::newRow("counts that hold no number")
            << "[General]\nIdxProgHmi=abc\nProgHmi0=/w/A.ipp\nIdxHmi=-3\nHmi0=10.0.0.1\nLogin0=op\n"
               "PW0=pw\nProjectPath=/w/\n" +
                   ConfigSection
            << 0600 << none << none << none
            << QStringList{"The number of projects in the settings (\"abc\") could not be read; the project "
                           "list starts empty.",
                           "The number of terminals in the settings (\"-3\") could not be read; the terminal "
                           "list starts empty."}
            << 2121
            << QStringList{"General/ProgHmi0=/w/A.ipp", "General/Hmi0=10.0.0.1",
                           "General/Login0=op",         "General/PW0=pw",
                           "General/ProjectPath=/w/",   "General/IdxProgHMI=0",
                           "General/IdxHMI=0"} +
                   config
            << false << false;

        QStringList eleven;
        QStringList elevenPasswords;
        // The terminals 0 to 10 that are expected of the twelve.
        for (int n = 0; n < 11; ++n) {
            eleven << QStringLiteral("10.0.0.%1").arg(n);
            elevenPasswords << QStringLiteral("pw%1").arg(n);
        }
        // The twelfth terminal, with index 11, does not appear in the program, and the count is
        // saved as 11, but its three entries have to remain in the file.
        QTest::newRow("12 terminals")
            << twelveTerminals() << 0600 << none << eleven << elevenPasswords
            << QStringList{"The settings hold 12 terminals; only the first 11 are read."} << 2121
            << QStringList{"General/IdxHMI=11", "General/PW10=pw10", "General/Hmi11=10.0.0.11",
                           "General/Login11=op11", "General/PW11=pw11"} +
                   config
            << false << false;

        // The count is honoured: the entries it names that the file lacks read as "???", and are
        // stored so at the close.
        QTest::newRow("count beyond the stored entries")
            << "[General]\nIdxProgHmi=30\nProgHmi0=/w/A.ipp\nProgHmi1=/w/B.ipp\nIdxHmi=0\nProjectPath=/w/\n" +
                   ConfigSection
            << 0600 << QStringList{"/w/A.ipp", "/w/B.ipp"} + QStringList(28, "???") << none << none << none
            << 2121
            << QStringList{"General/IdxProgHMI=30", "General/ProgHmi1=/w/B.ipp", "General/ProgHmi2=???",
                           "General/ProgHmi29=???", "General/ProgHmi30=<missing>"} +
                   config
            << false << false;
        QTest::newRow("count beyond the bound")
            << "[General]\nIdxProgHmi=99999999999\nProgHmi0=/w/A.ipp\n" + ConfigSection << 0600
            << QStringList{"/w/A.ipp"} + QStringList(99999, "???") << none << none
            << QStringList{"The settings hold 99999999999 projects; only the first 100000 are read."} << 2121
            << QStringList{"General/IdxProgHMI=100000", "General/ProgHmi0=/w/A.ipp",
                           "General/ProgHmi99999=???", "General/ProgHmi100000=<missing>"} +
                   config
            << false << false;

        QTest::newRow("missing entries")
            << "[General]\nIdxProgHmi=2\nProgHmi0=/w/A.ipp\nIdxHmi=2\nHmi0=10.0.0.1\nLogin0=op\nPW0=pw\n" +
                   ConfigSection
            << 0600 << QStringList{"/w/A.ipp", "???"} << QStringList{"10.0.0.1", "???"}
            << QStringList{"pw", "???"} << none << 2121
            << QStringList{"General/ProgHmi1=???", "General/Hmi1=???", "General/Login1=???",
                           "General/PW1=???", "General/PW0=pw"} +
                   config
            << false << false;

        // Nothing can be used here, so the port is the default 21, both counts are saved as 0, and
        // the junk itself survives in the .bad copy.
        QTest::newRow("binary junk") << binaryJunk() << 0600 << none << none << none << QStringList{damaged}
                                     << 21 << QStringList{"General/IdxProgHMI=0", "General/IdxHMI=0"} << true
                                     << false;

        // sizeof counts the closing NUL of the literal, hence the minus 1; the NUL inside the text
        // stays. The readable values around the junk are still used.
        QTest::newRow("junk among the values")
            << QByteArray(junkAmongValues, sizeof junkAmongValues - 1) + ConfigSection << 0600 << none
            << QStringList{"10.0.0.1"} << QStringList{"pw"} << QStringList{damaged} << 2121
            << QStringList{"General/Hmi0=10.0.0.1", "General/PW0=pw"} + config << true << false;

        // One password that cannot be recovered must not affect the other. PW0 is missing from the
        // kept entries because no plain text can be expected for it; startAndSave compares its raw
        // line instead.
        QTest::newRow("password under another user's key")
            << "[General]\nIdxHmi=2\nHmi0=10.0.0.7\nLogin0=admin\nPW0={other}\nHmi1=10.0.0.8\nLogin1=op\n"
               "PW1={own}\n" +
                   ConfigSection
            << 0600 << none << QStringList{"10.0.0.7", "10.0.0.8"} << QStringList{"", "ok"}
            << QStringList{"Stored password of terminal 10.0.0.7 could not be read"} << 2121
            << QStringList{"General/Hmi0=10.0.0.7", "General/Login0=admin", "General/PW1=ok"} + config
            << false << false;

        const QByteArray saved = "[General]\nIdxHmi=1\nHmi0=10.0.0.1\nLogin0=op\nPW0=pw\n" + ConfigSection;
        // With mode 0 even the start fails to read, so the defaults apply, port 21 among them, and
        // the close must not replace the file with them.
        QTest::newRow("unreadable file")
            << saved << 0 << none << none << none
            << QStringList{"The settings file @ is not used because it cannot be read (Permission denied); "
                           "the "
                           "program starts with default settings and leaves the file as it is."}
            << 21 << none << false << true;
        // Reading works, so the start has nothing to report; the trouble comes with the save.
        QTest::newRow("read-only file") << saved << 0400 << none << QStringList{"10.0.0.1"}
                                        << QStringList{"pw"} << none << 2121 << none << false << true;
    }

    void startAndSave()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, mode);
        QFETCH(QStringList, projects);
        QFETCH(QStringList, terminals);
        QFETCH(QStringList, passwords);
        QFETCH(QStringList, report);
        QFETCH(int, ftpPort);
        QFETCH(QStringList, kept);
        QFETCH(bool, keptAside);
        QFETCH(bool, untouched);

        // setup: the raw file where the program looks for it
        ConfigHome home;
        QVERIFY(QDir().mkpath(home.folder()));
        QTemporaryDir otherUser;
        // Protected with a key in another folder, as for another user. This must happen before the
        // file is written, and file then holds the exact bytes that later comparisons use.
        file.replace(
            "{other}",
            SodiumPasswordProtector(otherUser.filePath("key")).protect("hunter2").value_or("?").toUtf8());
        // Uses the key file that the program itself will use, so this value can be recovered.
        // protect is called in every row, also where the text has no placeholder.
        file.replace("{own}", SodiumPasswordProtector(defaultKeyPath()).protect("ok").value_or("?").toUtf8());
        QVERIFY(writeRaw(home.iniPath(), file));
        // Comes after the writing, because mode 0 or 0400 would keep writeRaw from opening the
        // file.
        QVERIFY(::chmod(QFile::encodeName(home.iniPath()).constData(), mode_t(mode)) == 0);
        // The path lies in a temporary folder and is not known when the data rows are made.
        for (QString& line : report)
            line.replace(u'@', home.iniPath());

        // action: start-up
        Run run;
        run.start();

        // verify: what was read and what the report says
        QCOMPARE(run.projects(), projects);
        QCOMPARE(run.terminals(), terminals);
        QCOMPARE(run.passwordsRead(), passwords);
        QCOMPARE(run.reportLines(), report);
        QCOMPARE(int(run.bench->config().ftpPort), ftpPort);

        // action: shutdown
        if (untouched)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^The settings could not be saved to " +
                                                    QRegularExpression::escape(home.iniPath()) + ": "));
        // A message announced through ignoreMessage that does not arrive fails the test, so the
        // untouched rows also prove that the failed save is reported.
        run.close();

        // verify: what the file holds now
        QVERIFY(::chmod(QFile::encodeName(home.iniPath()).constData(), 0600) == 0);
        // For these rows the file must be identical to what was prepared, and the checks of saved
        // values below do not apply.
        if (untouched) {
            QCOMPARE(readRaw(home.iniPath()), file);
            return;
        }
        // For rows without damage the expected text is readRaw's fallback, which here means that
        // no .bad file was made.
        QCOMPARE(readRaw(home.iniPath() + ".bad"), keptAside ? file : QByteArray("<unreadable>"));
        // A password that could not be read goes back byte for byte.
        if (passwords.contains(QString()))
            QVERIFY2(readRaw(home.iniPath()).contains(otherKeyValue(file)),
                     readRaw(home.iniPath()).constData());
        // A new store reads from disk, so the values compared are those in the file and not some
        // held in memory. The saved file must also open without complaint.
        IniSettingsStore reopened(home.iniPath());
        SodiumPasswordProtector protector(defaultKeyPath());
        QCOMPARE(reopened.openProblem(), QString());
        for (const QString& entry : kept) {
            // "General/ProjectPath=/w/" gives the section General and the key ProjectPath. The key
            // ends at the first equals sign, so slashes in the value do no harm.
            const QString section = entry.section(u'/', 0, 0);
            const QString key = entry.section(u'/', 1).section(u'=', 0, 0);
            // The default text lets a row demand that an entry is absent, as with
            // "General/ProgHmi30=<missing>".
            QString value = reopened.getSetting(App, section, key, "<missing>");
            // Passwords are saved in protected form, while the rows list them in plain text, so
            // they are recovered before the comparison. Other values pass through unchanged.
            if (protector.isProtected(value))
                value = protector.recover(value).value_or("<unrecoverable>");
            QCOMPARE(section + u'/' + key + u'=' + value, entry);
        }
        // Every terminal that was read is stored with its password protected.
        for (int n = 0; n < terminals.size(); ++n)
            QVERIFY(protector.isProtected(
                reopened.getSetting(App, "General", QStringLiteral("PW%1").arg(n), "")));
    }

    // A key file that cannot be used loses no password: the close writes back every PW value
    // exactly as it was read, and the good key, put back, reads them all again.
    void unusableKeyFile_data()
    {
        // kind selects how unusableKeyFile spoils the key file, and has to match the words tested
        // there; reason is the first line the report must show.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // @ stands for the key file
        const QString damaged =
            "The key file @ is damaged, so passwords can neither be stored nor read; remove it "
            "to store passwords anew.";
        QTest::newRow("damaged") << "short" << damaged;
        QTest::newRow("truncated to nothing") << "empty" << damaged;
        QTest::newRow("unreadable")
            << "mode 0"
            << "The key file @ could not be read (Permission denied), so passwords can "
               "neither be stored nor read.";
        QTest::newRow("readable by others")
            << "mode 0644"
            << "The key file @ is not used because other users have rights to it "
               "(mode 0644), so passwords can neither be stored nor read.";
        QTest::newRow("symbolic link")
            << "link"
            << "The key file @ is not used because it is a symbolic link, so passwords "
               "can neither be stored nor read.";
    }

    void unusableKeyFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ConfigHome home;
        QVERIFY(QDir().mkpath(home.folder()));
        const QString keyPath = defaultKeyPath();
        const QString goodKey = home.dir.filePath("good-key");
        // protect has to run first: the key file must exist for the rename that follows, and the
        // value must belong to the good key so that it can be read again at the end.
        const QString stored = SodiumPasswordProtector(keyPath).protect("ok").value_or("?");
        // The good key waits outside the program's folder but inside the same temporary folder, so
        // it is removed with it.
        QVERIFY(QFile::rename(keyPath, goodKey));
        if (kind == "link") {
            // The link leads to the good key, so the content would be right and the link alone is
            // the reason for refusing it.
            QVERIFY(QFile::link(goodKey, keyPath));
        } else {
            // "short" gets the first 31 bytes of the key and "empty" none. The two mode cases get
            // the complete key, so that nothing but the mode is wrong with them.
            QVERIFY(writeRaw(keyPath, kind == "short"   ? readRaw(goodKey).left(31)
                                      : kind == "empty" ? ""
                                                        : readRaw(goodKey)));
            const mode_t mode = kind == "mode 0" ? 0 : kind == "mode 0644" ? 0644 : 0600;
            // Set after the writing, since a file of mode 0 could not be opened for it.
            QVERIFY(::chmod(QFile::encodeName(keyPath).constData(), mode) == 0);
        }
        // In the form the program writes, so that the close must give the same bytes.
        const QByteArray file =
            "[General]\nIdxProgHMI=1\nProgHmi0=/w/A.ipp\nIdxHMI=2\nHmi0=10.0.0.1\nLogin0=op\nPW0=" +
            stored.toUtf8() + "\nHmi1=10.0.0.2\nLogin1=op\nPW1=hunter2\nProjectPath=/w/\n" + ConfigSection;
        QVERIFY(writeRaw(home.iniPath(), file));
        QVERIFY(::chmod(QFile::encodeName(home.iniPath()).constData(), 0600) == 0);

        Run run;
        run.start();
        // The protected password comes out empty while the plain one is read without any key. The
        // extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(run.passwordsRead(), (QStringList{"", "hunter2"}));
        QCOMPARE(run.reportLines(), (QStringList{QString(reason).replace(u'@', keyPath),
                                                 "Stored password of terminal 10.0.0.1 could not be read"}));
        run.close();

        // Without a usable key the plain password cannot be protected either, so both PW lines
        // have to return unchanged, and the rest of the file with them.
        QCOMPARE(readRaw(home.iniPath()), file);
        ::chmod(QFile::encodeName(keyPath).constData(), 0600);
        // In the link case this removes the link and not the key behind it. It must come before
        // the rename, because QFile::rename does not overwrite an existing file.
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(QFile::rename(goodKey, keyPath));
        // A second start over the file the first one saved: with the good key back, both passwords
        // are there and the report is empty, so nothing was lost in between.
        Run again;
        again.start();
        QCOMPARE(again.passwordsRead(), (QStringList{"ok", "hunter2"}));
        QCOMPARE(again.reportLines(), QStringList());
    }
};

QTEST_GUILESS_MAIN(BadSettingsTest)
#include "test_bad_settings.moc"
