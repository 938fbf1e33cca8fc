/*
 * Checks the settings store against real files in temporary folders: what it reads, the exact
 * bytes it writes, and what it leaves untouched when a file cannot be used. A typical test writes
 * raw bytes, opens a store on them, sets values that stay in memory until flush, then compares the
 * file and what a second store reads from it. Problems come back as text from openProblem and
 * flush, where an empty string means success. Permission tests depend on root being given up
 * first, after the one file that needs root has been prepared.
 */
#include "storage/IniSettingsStore.h"
#include "storage/SodiumPasswordProtector.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tav;

namespace {

const QString App = QStringLiteral("Tavorlin");

// A file that cannot be opened gives a marker text, so a failed read shows up in a comparison
// instead of passing for an empty file.
QByteArray readRaw(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Rewrites an existing file in place, so its mode and owner stay as a test has set them. It also
// follows a symbolic link, so it must not be used on a path that a test has turned into one.
bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The mask 07777 drops the file type and keeps the permission bits together with setuid, setgid
// and sticky, so a stray special bit fails a comparison with 0600 too. A path that cannot be
// examined gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Lines of the raw file whose key is `key` in any letter case.
QStringList linesWithKey(const QByteArray& raw, const QString& key)
{
    // Sections are not told apart, and every spelling of the key is collected. Comparing the
    // result with a one-element list therefore proves both the spelling that was written and that
    // no second line in another case was left behind.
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
    // Runs on an early return from a failed check as well. Declare it after the QTemporaryDir:
    // locals are destroyed in reverse order, so the mode is back before the folder is removed.
    ~ModeRestorer() { ::chmod(QFile::encodeName(path).constData(), mode_t(mode)); }
};

// The umask belongs to the whole process, so it has to be put back even when a check ends the test
// early; otherwise later tests would create their files under the wrong mask.
struct UmaskGuard {
    mode_t old;
    explicit UmaskGuard(mode_t mask)
        : old(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(old); }
};

// The starting content for tests that expect the file to stay byte for byte the same. Its IdxHmi
// is 1, so a store that used the file can be told from one that fell back to a default of 0.
const QByteArray SavedFile = "[General]\nIdxHmi=1\nHmi0=10.0.0.1\n\n[Config]\nFtpPort=2121\n";

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the ending _data. Apart
// from m_foreign, which initTestCase fills, the tests share no files: each makes its own temporary
// folder.
class SettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Only root can give a file to another user: done before the tests give up root.
        if (::geteuid() == 0) {
            m_foreign = std::make_unique<QTemporaryDir>();
            const QString path = m_foreign->filePath("Tavorlin.ini");
            QVERIFY(writeRaw(path, SavedFile));
            QVERIFY(::chown(QFile::encodeName(m_foreign->path()).constData(), 65534, 65534) == 0);
            QVERIFY(::chown(QFile::encodeName(path).constData(), 4242, 4242) == 0);
            // Readable by everyone, so that the refusal expected later can only come from the
            // owner and not from a missing read permission.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        // Permission bits do not hold root back, so as root the files of mode 0 or 0400 could
        // still be read or written and the tests on them would prove nothing.
        QVERIFY(dropRootForFileModes());
    }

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
        // Both lines match KEY when case is ignored; the one spelled exactly so must win, although
        // it is not the first.
        QTest::newRow("exact case wins over another") << QByteArray("[General]\nKey=a\nKEY=b\n") << "General"
                                                      << "KEY"
                                                      << "b";
        QTest::newRow("missing key") << QByteArray("[General]\nIdxHmi=2\n") << "General"
                                     << "IdxProgHmi"
                                     << "default";
        // QSettings uses this header for a group that is itself named General, as distinct from
        // the keys without a group. It must not be mixed with [General], so the key is not found
        // and the default comes back.
        QTest::newRow("[%General] is another section")
            << QByteArray("[%General]\nProjectPath=/x/\n") << "General"
            << "ProjectPath"
            << "default";
        // QSettings would split an unquoted value at the comma into a list. Here the path has to
        // stay one text.
        QTest::newRow("commas in a hand-written value")
            << QByteArray("[General]\nProgHmi0=/p/a, b.ipp\n") << "General"
            << "ProgHmi0"
            << "/p/a, b.ipp";
        // Left in place, the mark would become part of the first line, which would then no longer
        // be the header [General].
        QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[General]\nIdxHmi=2\n") << "General"
                                               << "IdxHmi"
                                               << "2";
        // The CR belongs to the line end. Kept in the value, it would give "2\r" instead of "2".
        QTest::newRow("CR LF line ends")
            << QByteArray("[General]\r\nIdxHmi=2\r\n[Config]\r\nFtpPort=21\r\n") << "General"
            << "IdxHmi"
            << "2";
        // Only the key is trimmed. A blank after the equals sign may be part of a password, so the
        // result is " 2" with its blank.
        QTest::newRow("blanks around the key, not the value")
            << QByteArray("[General]\n  IdxHmi\t= 2\n") << "General"
            << "IdxHmi"
            << " 2";
        // Lines above the first header count as section General.
        QTest::newRow("keys before any section")
            << QByteArray("IdxHmi=2\n[Config]\nFtpPort=21\n") << "General"
            << "IdxHmi"
            << "2";
        QTest::newRow("comments") << QByteArray("; written by hand\n[General]\n# IdxHmi=9\nIdxHmi=2\n")
                                  << "General"
                                  << "IdxHmi"
                                  << "2";
    }

    // Values typed into the file by hand are taken exactly as they stand, and a save that sets
    // other keys writes their lines back byte for byte.
    void handWrittenValuesReadAsHeld_data()
    {
        // The column raw holds the bytes after the equals sign, and value the text that getSetting
        // must give for them.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("value");
        QTest::newRow("semicolon") << QByteArray("ab;cd") << "ab;cd";
        QTest::newRow("backslash") << QByteArray("p\\w") << "p\\w";
        QTest::newRow("quotes inside") << QByteArray("\"x\"y") << "\"x\"y";
        // The quotes are part of the value. QSettings puts quotes around a text only where it
        // needs them, for a semicolon for instance, so a plain word in quotes is not its way of
        // writing. Compare the row "looks quoted" in valuesKeptAsHeld_data, where the text does
        // contain a semicolon.
        QTest::newRow("quotes around") << QByteArray("\"quoted\"") << "\"quoted\"";
        QTest::newRow("equals sign") << QByteArray("a=b=c") << "a=b=c";
        QTest::newRow("hash") << QByteArray("#1 line") << "#1 line";
        QTest::newRow("blanks around") << QByteArray("  pass word \t") << "  pass word \t";
        QTest::newRow("trailing backslash") << QByteArray("C:\\Work\\") << "C:\\Work\\";
        QTest::newRow("non-ASCII") << QByteArray("p\xC3\xA4ss\xE2\x82\xAC \xF0\x9F\x94\x91") << "päss€ 🔑";
        QTest::newRow("comma and brackets") << QByteArray("[a], b") << "[a], b";
        // QSettings marks stored objects with this prefix; here it is plain text and nothing is
        // decoded.
        QTest::newRow("at sign") << QByteArray("@Variant(x)") << "@Variant(x)";
        // Decoded as an escape, this would become half of a surrogate pair, a text that cannot be
        // written back. It therefore stays the six characters that were typed.
        QTest::newRow("escape of a lone surrogate") << QByteArray("\\xd800") << "\\xd800";
        // A key with nothing after the equals sign is present and empty, so the default "missing"
        // must not come back.
        QTest::newRow("empty") << QByteArray("") << "";
    }

    void handWrittenValuesReadAsHeld()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        // The value stands in both sections, and in General another key follows it, so a value
        // that swallowed its line end would be noticed.
        const QByteArray general = "[General]\nPW0=" + raw + "\nIdxHmi=1\n";
        const QByteArray config = "\n[Config]\nDefaultPassword=" + raw + "\n";
        QVERIFY(writeRaw(path, general + config));
        {
            IniSettingsStore store(path);
            QCOMPARE(store.openProblem(), QString());
            QCOMPARE(store.getSetting(App, "General", "PW0", "missing"), value);
            QCOMPARE(store.getSetting(App, "Config", "DefaultPassword", "missing"), value);
            // A trailing backslash continues no line: the next key is there.
            QCOMPARE(store.getSetting(App, "General", "IdxHmi", "missing"), "1");
            store.saveSetting(App, "General", "ProjectPath", "/w/");
            QCOMPARE(store.flush(), QString());
        }
        // The new key goes after the last line of its section and before the blank line that
        // separates it from [Config], which is why config begins with that line break. Everything
        // else must match byte for byte, including the hand-written values.
        QCOMPARE(readRaw(path), general + "ProjectPath=/w/\n" + config);
    }

    // What earlier versions wrote (Qt's INI dialect: quotes, backslash escapes, "@@") reads as the
    // text they were given, and keeps doing so through our saves.
    void filesOfEarlierVersionsRead_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("protected password with padding") << "sbx1:q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQ==";
        QTest::newRow("semicolon") << "ab;cd";
        QTest::newRow("comma") << "/p/a, b.ipp";
        QTest::newRow("blanks around") << "  padded  ";
        // QSettings doubles a leading at sign, so this value stands in the file as "@@x" and one
        // sign has to be taken off again. The next row stands there as "@@@x".
        QTest::newRow("leading at sign") << "@x";
        QTest::newRow("two at signs") << "@@x";
        QTest::newRow("backslashes") << "C:\\Work\\";
        QTest::newRow("quotes") << "\"x\"y";
        // The literal is split so that the compiler does not read "1c" as part of \x01. The value
        // sets the same trap for a reader of the file: the hex digits after an escaped control
        // character must not be drawn into its number.
        QTest::newRow("control characters") << "a\tb\x01"
                                               "1c";
        QTest::newRow("line break") << "a\nb\rc";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Projekte/Überdruck €.ipp");
        QTest::newRow("empty") << "";
    }

    void filesOfEarlierVersionsRead()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        {
            // QSettings itself produces the old format. The block matters, because its destructor
            // writes the file before the store opens it. A key without a group lands in [General],
            // one with "Config/" in front in [Config].
            QSettings earlier(path, QSettings::IniFormat);
            earlier.setValue("PW0", value);
            earlier.setValue("Config/DefaultPassword", value);
        }
        {
            IniSettingsStore store(path);
            QCOMPARE(store.openProblem(), QString());
            QCOMPARE(store.getSetting(App, "General", "PW0", "missing"), value);
            QCOMPARE(store.getSetting(App, "Config", "DefaultPassword", "missing"), value);
            store.saveSetting(App, "General", "IdxHMI", "1");
            // The same text is now written by the store too, so the file holds it once as the old
            // format had it and once in the store's own form. Both must read alike after
            // reopening.
            store.saveSetting(App, "General", "Hmi0", value);
            QCOMPARE(store.flush(), QString());
        }
        IniSettingsStore reopened(path);
        QCOMPARE(reopened.getSetting(App, "General", "PW0", "missing"), value);
        QCOMPARE(reopened.getSetting(App, "General", "Hmi0", "missing"), value);
        QCOMPARE(reopened.getSetting(App, "Config", "DefaultPassword", "missing"), value);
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

        IniSettingsStore store(path);

        // None of these forms counts as damage: a byte order mark, CR LF or keys without a header
        // raise no message.
        QCOMPARE(store.openProblem(), QString());
        QCOMPARE(store.getSetting(App, section, key, "default"), expected);
    }

    void writeReplacesKeyOfOtherCase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        // Two lines hold the key in different spellings, and neither is the spelling that is saved
        // below.
        QVERIFY(writeRaw(path,
                         "[General]\nIdxProgHmi=2\nidxprogHMI=7\nProgHmi0=/a.ipp\n[Config]\nFtpPort=2121\n"));
        {
            IniSettingsStore store(path);
            store.saveSetting(App, "General", "IdxProgHMI", "5");
            // A saved value is visible at once, before the flush and under another letter case.
            QCOMPARE(store.getSetting(App, "General", "IdxProgHmi", "0"), "5");
            QCOMPARE(store.flush(), QString());
        }
        const QByteArray raw = readRaw(path);
        // One line is left, in the spelling given to saveSetting. Had either old line stayed, a
        // later lookup in that exact case would have found the outdated number.
        QCOMPARE(linesWithKey(raw, "IdxProgHMI"), QStringList{"IdxProgHMI=5"});
        QCOMPARE(linesWithKey(raw, "ProgHmi0"), QStringList{"ProgHmi0=/a.ipp"});

        IniSettingsStore reopened(path);
        QCOMPARE(reopened.getSetting(App, "General", "IdxProgHmi", "0"), "5");
        QCOMPARE(reopened.getSetting(App, "Config", "FtpPort", ""), "2121");
    }

    void generalIsTheFilesGeneralSection()
    {
        QTemporaryDir dir;
        // Neither folder of this path exists; the flush has to create them.
        const QString path = dir.filePath("not/yet/Tavorlin.ini");
        IniSettingsStore store(path);
        store.saveSetting(App, "General", "ProjectPath", "/home/u/");
        store.saveSetting(App, "Config", "FtpPort", "2121");
        QVERIFY(!QFile::exists(path)); // nothing is written before the flush

        QCOMPARE(store.flush(), QString());

        const QByteArray raw = readRaw(path);
        QVERIFY2(raw.startsWith("[General]\nProjectPath=/home/u/\n"), raw.constData());
        // QSettings would write a group named General under this header, which the store reads as
        // a different section.
        QVERIFY2(!raw.contains("%General"), raw.constData());
        QVERIFY2(raw.contains("[Config]\nFtpPort=2121\n"), raw.constData());
    }

    // Every text is written so that it reads back unchanged: as it is wherever that reads back,
    // else in the form of earlier versions.
    void valuesKeptAsHeld_data()
    {
        // The column line holds the bytes expected after "ProgHmi0=", to be compared with the file
        // itself and not only with what the store reads back.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("comma in a path") << "/home/u/a, b/x.ipp" << QByteArray("/home/u/a, b/x.ipp");
        QTest::newRow("leading at sign") << "@Variant(x)" << QByteArray("@Variant(x)");
        QTest::newRow("blanks around") << "  padded  " << QByteArray("  padded  ");
        QTest::newRow("ini syntax") << "a=b;c [d] \"e\"" << QByteArray("a=b;c [d] \"e\"");
        QTest::newRow("backslashes") << "C:\\Work\\Line1.ipp" << QByteArray("C:\\Work\\Line1.ipp");
        QTest::newRow("trailing backslash") << "C:\\Work\\" << QByteArray("C:\\Work\\");
        // The literal is broken after \x9C because the "b" that follows is a hex digit and would
        // be taken into the escape.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Projekte/Überdruck €.ipp")
                                   << QByteArray("Projekte/\xC3\x9C"
                                                 "berdruck \xE2\x82\xAC.ipp");
        QTest::newRow("empty") << "" << QByteArray("");
        // Written as it is, this would read back as a;b, since it looks like a value that
        // QSettings put in quotes. So its own quotes are escaped and an outer pair is added:
        // "\"a;b\"".
        QTest::newRow("looks quoted") << "\"a;b\"" << QByteArray("\"\\\"a;b\\\"\"");
        QTest::newRow("looks escaped") << "a\\\\b" << QByteArray("a\\\\\\\\b");
        // Unchanged, this would read back as "@x", because a doubled sign at the start stands for
        // one. A third sign is put in front.
        QTest::newRow("two at signs") << "@@x" << QByteArray("@@@x");
        // A real line break would end the entry, so it is written as a backslash and the letter n.
        QTest::newRow("line break") << "a\nb" << QByteArray("a\\nb");
        // A bare CR before the line feed would pass for a CR LF line end and be lost on reading,
        // so it is escaped.
        QTest::newRow("carriage return at the end") << "ab\r" << QByteArray("ab\\r");
    }

    void valuesKeptAsHeld()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        {
            IniSettingsStore store(path);
            store.saveSetting(App, "General", "ProgHmi0", value);
            QCOMPARE(store.flush(), QString());
        }
        // The whole file is compared, so an added header, blank line or second key would fail as
        // well.
        QCOMPARE(readRaw(path), "[General]\nProgHmi0=" + line + "\n");
        IniSettingsStore reopened(path);
        QCOMPARE(reopened.getSetting(App, "General", "ProgHmi0", "missing"), value);
    }

    void textThatNoFileHoldsIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, SavedFile));
        IniSettingsStore store(path);
        // U+D800 is the first half of a surrogate pair without its second half, and UTF-8 has no
        // form for it.
        store.saveSetting(App, "General", "Hmi0", QString(QChar(0xD800)));
        store.saveSetting(App, "General", "IdxHMI", "2");

        QCOMPARE(store.flush(),
                 "The setting Hmi0 of section General holds a character that is no text (a lone "
                 "UTF-16 surrogate) and is not stored.");
        // The refused value is dropped and the one from the file applies again, while the other
        // setting of the same flush was written. One bad value does not hold back the rest.
        QCOMPARE(store.getSetting(App, "General", "Hmi0", ""), "10.0.0.1");
        QCOMPARE(IniSettingsStore(path).getSetting(App, "General", "IdxHmi", ""), "2");
    }

    void filesAreOwnerOnly()
    {
        // With no umask to narrow them, any wider creation mode would show.
        UmaskGuard umask(0);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Tavorlin");
        const QString path = folder + "/Tavorlin.ini";
        IniSettingsStore store(path);
        store.saveSetting(App, "General", "IdxHMI", "0");
        QCOMPARE(store.flush(), QString());
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder), 0700);

        // A mode widened by hand is narrowed again by the next write.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        // The chmod alone changes nothing in the store; a new value gives the next flush something
        // to write, and that write brings the mode back to 0600.
        store.saveSetting(App, "General", "IdxHMI", "1");
        QCOMPARE(store.flush(), QString());
        QCOMPARE(modeOf(path), 0600);

        SodiumPasswordProtector protector(folder + "/key");
        // The first use of protect creates the key file, which must be as private as the settings
        // beside it.
        QVERIFY(protector.protect("secret"));
        QCOMPARE(modeOf(folder + "/key"), 0600);
        // The full listing, hidden files included, shows that no temporary file was left over.
        // QDir sorts without regard to case, so "key" comes before "Tavorlin.ini". The extra
        // parentheses keep the comma in the list from splitting the macro's arguments.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{"key", "Tavorlin.ini"}));
    }

    void unreadableFileIsLeftAlone_data()
    {
        // The column kind tells the test which obstacle to set up, and reason is the part of the
        // message that both openProblem and flush must give.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder in its place") << "folder"
                                             << "a folder is in its place";
        QTest::newRow("no read permission") << "mode"
                                            << "it cannot be read (Permission denied)";
        QTest::newRow("pipe in its place") << "pipe"
                                           << "it is not a regular file";
        QTest::newRow("symbolic link to a good file") << "link"
                                                      << "it is a symbolic link";
        QTest::newRow("another user's file") << "owner"
                                             << "it belongs to another user (user id 4242)";
    }

    void unreadableFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath("Tavorlin.ini");
        const QString target = dir.filePath("elsewhere.ini");
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "pipe") {
            // Opening a pipe for reading normally waits until someone writes to it, so a store
            // that simply opened the path would hang here. The kind of file has to be found out
            // without such a wait.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == "link") {
            QVERIFY(writeRaw(target, SavedFile));
            QVERIFY(QFile::link(target, path));
        } else if (kind == "owner") {
            // Set only when the run began as root, since nobody else can give files away.
            if (!m_foreign)
                QSKIP("giving a file to another user needs root");
            path = m_foreign->filePath("Tavorlin.ini");
        } else {
            QVERIFY(writeRaw(path, SavedFile));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        }
        // For a link, chmod acts on its target. The 0644 is what the other user's file already
        // has; 0700 lets the test remove a folder as well as a file.
        ModeRestorer restore{path, kind == "owner" ? 0644 : 0700};

        IniSettingsStore store(path);
        QCOMPARE(
            store.openProblem(),
            QStringLiteral("The settings file %1 is not used because %2; the program starts with default "
                           "settings and leaves the file as it is.")
                .arg(path, reason));
        // Behind the link, in the other user's file and in the one without read permission, IdxHmi
        // is 1. Getting 0 shows that nothing from a refused file is used.
        QCOMPARE(store.getSetting(App, "General", "IdxHmi", "0"), "0");

        store.saveSetting(App, "General", "IdxHMI", "2");
        // The refusal holds for writing too: a flush must not put a new file in the place of one
        // the store would not read.
        QCOMPARE(store.flush(),
                 QStringLiteral("The settings could not be saved to %1: %2.").arg(path, reason));
        if (kind == "mode") {
            // With mode 0 the test could not read the file either, so it opens it up before
            // comparing.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
            QCOMPARE(readRaw(path), SavedFile);
        } else if (kind == "link") {
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(readRaw(target), SavedFile);
        } else if (kind == "owner") {
            QCOMPARE(readRaw(path), SavedFile);
            // Equal content alone would not rule out a copy moved into place; the owner shows that
            // it is still the same user's file.
            QCOMPARE(QFileInfo(path).ownerId(), 4242u);
        } else {
            QCOMPARE(QFileInfo(path).isFile(), false);
        }
        // The pattern would also catch a ".bad" copy or a leftover with a longer name. The System
        // filter is needed for the pipe to be listed. A folder does not count as a file, so that
        // row expects an empty list.
        QCOMPARE(QDir(QFileInfo(path).path())
                     .entryList({"Tavorlin.ini*"}, QDir::Files | QDir::Hidden | QDir::System),
                 kind == "folder" ? QStringList() : QStringList{"Tavorlin.ini"});
    }

    // A file that was fine at the start but is a link by the time of the save is not written.
    void linkPlantedWhileRunningIsNotFollowed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        const QString victim = dir.filePath("victim");
        QVERIFY(writeRaw(path, SavedFile));
        QVERIFY(writeRaw(victim, "not a settings file\n"));
        IniSettingsStore store(path);
        // The swap comes after the store has read a regular file, so the check made at opening is
        // out of date. The flush has to look at the path again before it writes.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(victim, path));

        store.saveSetting(App, "General", "IdxHMI", "2");
        QVERIFY2(store.flush().contains("it is a symbolic link"), "");
        QCOMPARE(readRaw(victim), "not a settings file\n");
        QVERIFY(QFileInfo(path).isSymLink());
    }

    void damagedFileKeepsWhatCanBeRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        // The size is given because the garbage starts with a zero byte. FE and FF never occur in
        // UTF-8, and 80 and 81 cannot begin a character, so the file is damaged as text and not
        // only as INI.
        const QByteArray junk = QByteArray("[General]\nIdxHmi=2\n") +
                                QByteArray("\x00\x01\xfe\xff\x7f garbage\n", 13) + "[broken\n\x80\x81\n";
        QVERIFY(writeRaw(path, junk));

        IniSettingsStore store(path);
        // Damage is reported but, unlike the obstacles in unreadableFileIsLeftAlone, does not rule
        // the file out: the lines that can be read still count.
        QVERIFY2(store.openProblem().contains(path), qPrintable(store.openProblem()));
        QCOMPARE(store.getSetting(App, "General", "IdxHmi", "0"), "2");

        store.saveSetting(App, "General", "ProjectPath", "/w/");
        QCOMPARE(store.flush(), QString());
        // The save keeps the damaged bytes unchanged under ".bad", so nothing is lost when the
        // file is rewritten. The copy may hold passwords as well and is therefore just as private.
        QCOMPARE(readRaw(path + ".bad"), junk);
        QCOMPARE(modeOf(path + ".bad"), 0600);
        IniSettingsStore reopened(path);
        // No message on reopening: the rewritten file no longer contains the garbage.
        QCOMPARE(reopened.openProblem(), QString());
        QCOMPARE(reopened.getSetting(App, "General", "IdxHmi", "0"), "2");
        QCOMPARE(reopened.getSetting(App, "General", "ProjectPath", ""), "/w/");
    }

    // A byte order mark that is not the file's first is text of the line it stands in (as where two
    // files were joined); what was read through it reads back the same after a save.
    void byteOrderMarkInsideSurvivesASave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key"); // of section General
        QTest::addColumn<QString>("value");
        // The bytes EF BB BF are this one character in UTF-8.
        const QString mark(QChar(0xFEFF));
        // The key is the mark itself, with an empty value. Were a save to drop the line "2" and
        // leave this one first in the file, the mark would be taken for the file's own and the key
        // would be lost.
        QTest::newRow("after a line that is no INI line") << QByteArray("2\n\xEF\xBB\xBF=") << mark << "";
        // Only the first mark belongs to the file; the second is the first character of the key.
        // It too must not end up at the very start after a save.
        QTest::newRow("two at the start")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFIdxHmi=3\n") << mark + "IdxHmi"
            << "3";
        QTest::newRow("in a value") << QByteArray("[General]\nHmi0=\xEF\xBB\xBF"
                                                  "10.0.0.1\n")
                                    << "Hmi0" << mark + "10.0.0.1";
        QTest::newRow("before a key in a section")
            << QByteArray("[General]\n\xEF\xBB\xBFHmi0=10.0.0.1\n") << mark + "Hmi0"
            << "10.0.0.1";
    }

    void byteOrderMarkInsideSurvivesASave()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, file));
        {
            IniSettingsStore store(path);
            QCOMPARE(store.getSetting(App, "General", key, "<missing>"), value);
            // The change is in another section, yet the flush writes the file, so the line with
            // the mark has to survive being written again.
            store.saveSetting(App, "Config", "FtpPort", "2121");
            QCOMPARE(store.flush(), QString());
        }
        IniSettingsStore reopened(path);
        QCOMPARE(reopened.openProblem(), QString());
        QCOMPARE(reopened.getSetting(App, "General", key, "<missing>"), value);
        QCOMPARE(reopened.getSetting(App, "Config", "FtpPort", ""), "2121");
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
        // Set up before the lock, so that the folder can be removed whichever check fails.
        ModeRestorer restore{locked, 0700};
        // Mode 0400 forbids writing the file, 0500 forbids creating or renaming files in the
        // folder. Renaming a new file over a read-only one needs only a writable folder, so the
        // first row also demands that the store respects the mode of the file itself.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), lockFolder ? 0500 : 0400) == 0);

        IniSettingsStore store(path);
        // Reading is still possible in both rows, so opening has nothing to report; the trouble
        // shows only at the flush.
        QCOMPARE(store.openProblem(), QString());
        store.saveSetting(App, "General", "IdxHMI", "2");
        const QString problem = store.flush();

        QVERIFY2(problem.contains(path), qPrintable(problem));
        QCOMPARE(readRaw(path), SavedFile);
        // The failed attempt must not leave a half-written or temporary file beside the settings.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"Tavorlin.ini"});

        // What could not be written stays pending and goes out once the file can be written.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0700) == 0);
        // Nothing is saved anew before this second flush, so the value can only come from what the
        // first one kept.
        QCOMPARE(store.flush(), QString());
        QCOMPARE(linesWithKey(readRaw(path), "IdxHmi"), QStringList{"IdxHMI=2"});
    }

    void sectionsEditedByHandSurvive()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, "[General]\nIdxHmi=0\n\n[Config]\nDefaultPassword=abc\n"));
        IniSettingsStore store(path);
        // The user edits the file while the program runs.
        QVERIFY(writeRaw(path, "[General]\nIdxHmi=0\n\n[Config]\nDefaultPassword=abc\nTelnetPort=2323\n"));

        store.saveSetting(App, "General", "IdxHMI", "1");
        store.saveSetting(App, "General", "Hmi0", "10.0.0.9");
        QCOMPARE(store.flush(), QString());

        IniSettingsStore reopened(path);
        QCOMPARE(reopened.getSetting(App, "Config", "DefaultPassword", ""), "abc");
        QCOMPARE(reopened.getSetting(App, "Config", "TelnetPort", ""), "2323");
        QCOMPARE(reopened.getSetting(App, "General", "Hmi0", ""), "10.0.0.9");
        // The key is replaced in the file as edited, not added a second time in its new spelling.
        QCOMPARE(linesWithKey(readRaw(path), "IdxHmi"), QStringList{"IdxHMI=1"});
    }

    void otherApplicationIsNotKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Tavorlin.ini");
        QVERIFY(writeRaw(path, SavedFile));
        IniSettingsStore store(path);
        // The key exists in the file with the value 1, yet another application gets its own
        // default. The next check shows that letter case in the application's name does not
        // matter.
        QCOMPARE(store.getSetting("Other", "General", "IdxHmi", "none"), "none");
        QCOMPARE(store.getSetting("tavorlin", "General", "IdxHmi", "none"), "1");

        store.saveSetting("Other", "General", "IdxHmi", "5");
        // The value is not dropped silently: the flush names the application it refused, and the
        // file stays as it was.
        QVERIFY(store.flush().contains("Other"));
        QCOMPARE(readRaw(path), SavedFile);
    }

    void defaultPaths_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("set") << QByteArray("/srv/cfg") << "/srv/cfg/Tavorlin";
        // A variable that is set but empty counts as not set, so the path falls back to .config in
        // the home folder.
        QTest::newRow("empty") << QByteArray("") << QDir::homePath() + "/.config/Tavorlin";
        // The XDG rules accept absolute paths only; a relative one would depend on the folder the
        // program was started from.
        QTest::newRow("relative, so ignored") << QByteArray("cfg") << QDir::homePath() + "/.config/Tavorlin";
    }

    void defaultPaths()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, folder);
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives an empty result both for an unset and for an empty variable, so this flag
        // is needed to put back the right one of the two.
        const bool hadOld = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);

        // Both paths are fetched while the variable is changed but compared only after it has been
        // put back: a failed QCOMPARE leaves the function at once and would pass the changed
        // environment on to the next test.
        const QString settings = defaultSettingsPath();
        const QString key = defaultKeyPath();

        if (hadOld)
            qputenv("XDG_CONFIG_HOME", old);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(settings, folder + "/Tavorlin.ini");
        QCOMPARE(key, folder + "/key");
    }

private:
    std::unique_ptr<QTemporaryDir> m_foreign; // holds a settings file of user 4242 (as root only)
};

// Creates a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "test_settings_store.moc"
