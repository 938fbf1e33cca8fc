/*
 * Follows a fleet file from its text to the terminals a command would work on. A test writes the
 * text into a temporary folder and has readFleetFile turn it into entries or an error. The entries
 * then go to selectGroups, which narrows them by group, or to fleetTargets, which settles
 * addresses and fetches passwords from a file, an environment variable or the stored lists. Faults
 * are split the same way: refusesFaults covers what reading refuses, credentialsMissing what shows
 * only when credentials are fetched. The tests share the sample text kFleet but no files on disk.
 */
#include "cli/CliCommand.h"
#include "cli/FleetFile.h"

#include "workbench/StoredSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tav;
using namespace tav::cli;

namespace {

// The size is compared rather than the text, so content with NUL bytes is written and counted in
// full. An existing file is truncated, and the data reaches the disk at the latest when file is
// destroyed on return, before the caller reads it back.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The spellings vary on purpose: a key in lower case with blanks around the equals sign, both
// comment signs, and groups parted by a comma with a blank, a blank alone or a comma alone. The
// three terminals also differ in their password source: a file, the stored lists (press-2 gives no
// Login) and a variable. Several tests count on these names and groups, so a change here has to be
// carried through their expected values.
const QByteArray kFleet = "# north plant\n"
                          "[press-1]\n"
                          "Address=10.0.2.11\n"
                          "FtpPort=2121\n"
                          "telnetport = 2323\n"
                          "Login=admin\n"
                          "PasswordFile=secrets/press.pw\n"
                          "Groups=north, line-1\n"
                          "\n"
                          "; stored credentials\n"
                          "[press-2]\n"
                          "Address=10.0.2.12\n"
                          "Groups=north line-2\n"
                          "[oven.3]\n"
                          "Address=localhost\n"
                          "FtpPort=21\n"
                          "Login=service\n"
                          "PasswordVariable=OVEN_PASSWORD\n"
                          "Groups=south,line-1\n";

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class FleetFileTest : public QObject {
    Q_OBJECT
private slots:
    void readsEveryKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plant.fleet"));
        QVERIFY(writeFile(path, kFleet));

        const FleetFile fleet = readFleetFile(path);

        // The error goes first, so that a failed reading prints its message instead of a bare
        // mismatch in the number of entries.
        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        QCOMPARE(fleet.entries.size(), 3);
        const FleetEntry& press = fleet.entries[0];
        QCOMPARE(press.name, QStringLiteral("press-1"));
        QCOMPARE(press.host, QStringLiteral("10.0.2.11"));
        // Ports are optional values, so a port that was written can be told from one left out.
        QCOMPARE(press.ftpPort, std::optional<quint16>(2121));
        QCOMPARE(press.telnetPort, std::optional<quint16>(2323));
        QCOMPARE(press.login, QStringLiteral("admin"));
        // Relative to the fleet file, not to where the program runs.
        QCOMPARE(press.passwordFile, dir.filePath(QStringLiteral("secrets/press.pw")));
        QCOMPARE(press.groups, QStringList({"north", "line-1"}));
        QCOMPARE(fleet.entries[1].groups, QStringList({"north", "line-2"}));
        // A port left out stays unset instead of becoming 21, and a missing Login stays empty.
        // fleetTargets relies on this difference: it writes the port into the address just where
        // the file gave one, and turns to the stored lists where no login is given.
        QVERIFY(!fleet.entries[1].ftpPort && fleet.entries[1].login.isEmpty());
        QCOMPARE(fleet.entries[2].passwordVariable, QStringLiteral("OVEN_PASSWORD"));
    }

    // Each fault names its line; nothing of a faulty file is served, and a password written into
    // the file shows nowhere.
    void refusesFaults_data()
    {
        // The message is a fragment that the error must contain. Where a line is at fault it
        // starts with that line's number between colons, counted from 1 with comments and blank
        // lines included.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("inline password") << QByteArray("[a]\nAddress=h\nLogin=x\nPassword=Hunter2pw\n")
                                         << ":4: a password is never read from the fleet file";
        QTest::newRow("no address") << QByteArray("[a]\nLogin=x\n[b]\nAddress=h\n")
                                    << ":1: terminal a has no Address";
        QTest::newRow("no address at the end")
            << QByteArray("[a]\nAddress=h\n\n[b]\nGroups=x\n") << ":4: terminal b has no Address";
        QTest::newRow("port zero") << QByteArray("[a]\nAddress=h\nFtpPort=0\n")
                                   << ":3: FtpPort must be a number";
        QTest::newRow("port no number")
            << QByteArray("[a]\nAddress=h\nTelnetPort=telnet\n") << ":3: TelnetPort must be a number";
        QTest::newRow("address with a port")
            << QByteArray("[a]\nAddress=h:21\n") << ":2: Address is a host name or an IPv4 address, no port";
        QTest::newRow("address with a slash") << QByteArray("[a]\nAddress=10.0.0.0/24\n") << ":2: Address is";
        QTest::newRow("unknown key") << QByteArray("[a]\nAddress=h\nPort=21\n") << ":3: unknown key Port";
        // Keys are compared without regard to letter case, and the message repeats the spelling of
        // the second one.
        QTest::newRow("key twice") << QByteArray("[a]\nAddress=h\naddress=g\n")
                                   << ":3: address is given twice";
        QTest::newRow("name twice") << QByteArray("[a]\nAddress=h\n[A]\nAddress=g\n")
                                    << ":3: terminal A is named twice";
        QTest::newRow("same address twice") << QByteArray("[a]\nAddress=h\n[b]\nAddress=h\n")
                                            << ":3: terminals a and b have the same address h";
        // The same terminal however it is spelt: a host name in any letter case, the default port
        // written out or left out.
        QTest::newRow("same name in another case")
            << QByteArray("[a]\nAddress=Plc1.local\n[b]\nAddress=plc1.local\n")
            << ":3: terminals a and b have the same address plc1.local";
        // Terminal a leaves the port out and b writes 21, yet both mean the same terminal. The
        // message shows the address as b gives it, with the port.
        QTest::newRow("default port written out")
            << QByteArray("[a]\nAddress=127.0.0.1\n[b]\nAddress=127.0.0.1\nFtpPort=21\n")
            << ":3: terminals a and b have the same address 127.0.0.1:21";
        // The length is given because a QByteArray made from a plain literal would end at the NUL.
        // It counts 4 bytes for the header line, 10 for the address line and 15 for the login
        // line, 29 together.
        QTest::newRow("NUL in a value")
            << QByteArray("[a]\nAddress=h\nLogin=def\0ault\n", 29) << ":3: the line holds a NUL character";
        // The NUL is reported ahead of the forbidden Password key, and this message too must keep
        // the password out. The length is 14 bytes for the first two lines and 20 for the third.
        QTest::newRow("NUL beside a password")
            << QByteArray("[a]\nAddress=h\nPassword=Hunter2pw\0\n", 34) << ":3: the line holds a NUL";
        // The escape character is 0x1b, decimal 27. The message gives the code as a number, so
        // that printing the error does not send the character to the user's screen.
        QTest::newRow("escape in a value") << QByteArray("[a]\nAddress=h\nLogin=x\x1b[2J\n")
                                           << ":3: the line holds a control character (code 27)";
        // Both this address and h:21 hold a colon, but they get different messages: here the kind
        // of address is refused, there the added port.
        QTest::newRow("IPv6 address")
            << QByteArray("[a]\nAddress=fd00::23\n") << ":2: Address fd00::23 is an IPv6 address";
        // Four numbers with dots are judged as an IPv4 address, and 300 is above 255. Without that
        // check the text could pass for a host name and fail much later, at the lookup.
        QTest::newRow("no IPv4 address")
            << QByteArray("[a]\nAddress=192.168.1.300\n") << ":2: Address 192.168.1.300 is no IPv4 address";
        QTest::newRow("neither address nor name")
            << QByteArray("[a]\nAddress=plc_1!\n") << ":2: Address plc_1! is neither an IPv4 address";
        // A path that climbs out by its spelling is refused while reading, before a file is
        // touched. A link that leads out can be found only on the disk, which credentialsMissing
        // covers.
        QTest::newRow("password file outside the folder")
            << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordFile=../outside-secret\n")
            << ":4: PasswordFile ../outside-secret lies outside the fleet file's folder";
        QTest::newRow("bad name") << QByteArray("[../x]\nAddress=h\n") << ":1: a terminal's name";
        QTest::newRow("key before a section") << QByteArray("Address=h\n") << ":1: KEY=VALUE before";
        QTest::newRow("no key") << QByteArray("[a]\nAddress\n") << ":2: a line is";
        // Neither source is wrong by itself, so the section's header is named instead of one of
        // the two lines.
        QTest::newRow("both password sources")
            << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordFile=f\nPasswordVariable=V\n")
            << ":1: terminal a has both";
        QTest::newRow("password source without login")
            << QByteArray("[a]\nAddress=h\nPasswordVariable=V\n") << ":1: terminal a: a password from a file";
        QTest::newRow("bad variable") << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordVariable=A-B\n")
                                      << ":4: PasswordVariable is the name";
        QTest::newRow("empty value") << QByteArray("[a]\nAddress=\n") << ":2: Address needs a value";
        QTest::newRow("no terminal") << QByteArray("# nothing yet\n") << "names no terminal";
        // The byte 0xff occurs in no valid UTF-8 text. This fault concerns the file as a whole, so
        // the expected message carries no line number.
        QTest::newRow("no UTF-8") << QByteArray("[a]\nAddress=h\xff\n") << "is no UTF-8 text";
    }
    void refusesFaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.fleet"));
        QVERIFY(writeFile(path, content));

        const FleetFile fleet = readFleetFile(path);

        // The path has to be in the error too, since a user may have several fleet files.
        QVERIFY2(fleet.error.contains(path) && fleet.error.contains(message), qPrintable(fleet.error));
        QVERIFY(fleet.entries.isEmpty());
        // This matters for the rows that hold Hunter2pw. A new row with a password should use the
        // same text, or this check says nothing about it.
        QVERIFY(!fleet.error.contains(QStringLiteral("Hunter2pw")));
    }

    // A file saved by a Windows editor: a byte order mark and CR LF line ends.
    void windowsText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.fleet"));
        // A mark left in place would keep the first line from starting with a bracket, and a
        // carriage return left at a line's end would become part of the value, giving the group x
        // a different name.
        QVERIFY(writeFile(path, "\xef\xbb\xbf[a]\r\nAddress=h\r\nGroups=x\r\n"));

        const FleetFile fleet = readFleetFile(path);

        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        // value(0) gives a default entry when the list is empty, so a failure here shows as a
        // mismatch instead of an index out of range.
        QCOMPARE(fleet.entries.value(0).name, QStringLiteral("a"));
        QCOMPARE(fleet.entries.value(0).groups, QStringList{"x"});
    }

    // Just the start of the message is compared; what may follow, such as the system's reason, is
    // left open.
    void missingFile()
    {
        const FleetFile fleet = readFleetFile(QStringLiteral("/nonexistent/plant.fleet"));
        QVERIFY2(
            fleet.error.startsWith(QStringLiteral("cannot read the fleet file /nonexistent/plant.fleet")),
            qPrintable(fleet.error));
    }

    void groups_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("names"); // empty: refused
        QTest::newRow("none: all") << QStringList() << QStringList({"press-1", "press-2", "oven.3"});
        QTest::newRow("one") << QStringList({"line-1"}) << QStringList({"press-1", "oven.3"});
        // Group names are matched without regard to letter case: NORTH finds the terminals in
        // north.
        QTest::newRow("letter case") << QStringList({"NORTH"}) << QStringList({"press-1", "press-2"});
        // In the file's order, each terminal once.
        QTest::newRow("two overlapping")
            << QStringList({"south", "north"}) << QStringList({"press-1", "press-2", "oven.3"});
        // One unknown group refuses the whole choice, although line-1 exists. A mistyped name thus
        // cannot quietly leave terminals out.
        QTest::newRow("unknown") << QStringList({"line-1", "line-9"}) << QStringList();
    }
    void groups()
    {
        QFETCH(QStringList, groups);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plant.fleet"));
        QVERIFY(writeFile(path, kFleet));
        QString error;

        const std::optional<QList<FleetEntry>> chosen =
            selectGroups(readFleetFile(path).entries, groups, error);

        // The refusal's text is fixed to line-9, so another refused row would need that group as
        // its unknown one, or a column of its own for the message.
        if (names.isEmpty()) {
            QVERIFY(!chosen);
            QCOMPARE(error, QStringLiteral("--group line-9: no terminal of the fleet file is in it"));
            return;
        }
        QVERIFY(chosen);
        QStringList got;
        for (const FleetEntry& entry : *chosen)
            got << entry.name;
        QCOMPARE(got, names);
    }

    // Each password from where its entry says, the address written as --terminal would take it.
    void credentials()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plant.fleet"));
        QVERIFY(writeFile(path, kFleet));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("secrets")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("secrets/press.pw")), "from-file\n"));
        // The usual file creation mask leaves a new file readable by others, and such a password
        // file is refused. Owner-only rights are therefore set explicitly.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("secrets/press.pw")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        qputenv("OVEN_PASSWORD", "from-variable");
        StoredLists stored;
        // The two lists are read side by side: the login at an index belongs to the terminal at
        // the same index. The address is stored twice here, to show that the first login wins when
        // the entry names none.
        stored.terminals = {"10.0.2.12", "10.0.2.12"};
        stored.logins = {{"first", "stored-1"}, {"second", "stored-2"}};
        QString error;

        const std::optional<QList<Target>> targets = fleetTargets(readFleetFile(path).entries, stored, error);

        QVERIFY2(targets, qPrintable(error));
        QCOMPARE(targets->size(), 3);
        // The port is part of the address where the file gives one: 2121 here, and 21 for oven.3
        // although it is the default. press-2 has no FtpPort, so its address stays bare.
        QCOMPARE((*targets)[0].address, QStringLiteral("10.0.2.11:2121"));
        QCOMPARE((*targets)[0].telnetPort, std::optional<quint16>(2323));
        QCOMPARE((*targets)[0].login.user, QStringLiteral("admin"));
        // The password file ends in a line feed, which is not part of the password.
        QCOMPARE((*targets)[0].login.password, QStringLiteral("from-file"));
        QCOMPARE((*targets)[1].address, QStringLiteral("10.0.2.12"));
        QCOMPARE((*targets)[1].login.user, QStringLiteral("first"));
        QCOMPARE((*targets)[1].login.password, QStringLiteral("stored-1"));
        // A name is looked up, and the address it stands for is the one used.
        QCOMPARE((*targets)[2].address, QStringLiteral("localhost:21"));
        QCOMPARE((*targets)[2].host, QStringLiteral("127.0.0.1"));
        QCOMPARE((*targets)[2].hostName, QStringLiteral("localhost"));
        QCOMPARE((*targets)[2].name, QStringLiteral("oven.3"));
        QCOMPARE((*targets)[2].login.password, QStringLiteral("from-variable"));
    }

    // Every fault of a terminal's credentials names the fleet file's line, before any terminal is
    // touched; a password file is read only when it is a regular file of the user's own that no one
    // else can read.
    void credentialsMissing_data()
    {
        // DIR in a message is replaced by the temporary folder's path, which is known only once
        // the row runs.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not stored") << QByteArray("[a]\nAddress=10.9.9.9\n")
                                    << ":1: terminal a: 10.9.9.9 is not stored: give Login and PasswordFile";
        // The address is stored, but with the login first. A Login in the entry has to match, so
        // the stored password of another user is not taken instead.
        QTest::newRow("stored with another login")
            << QByteArray("[a]\nAddress=10.0.2.12\nLogin=third\n")
            << ":1: terminal a: 10.0.2.12 is not stored with the login third";
        QTest::newRow("empty stored password") << QByteArray("[a]\nAddress=10.0.2.13\n")
                                               << ":1: terminal a: the stored password of 10.0.2.13 is empty";
        QTest::newRow("variable unset")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordVariable=FLEET_UNSET_PW\n")
            << ":4: terminal a: the environment variable FLEET_UNSET_PW is not set or empty: set it";
        QTest::newRow("file missing") << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=none.pw\n")
                                      << ":4: terminal a: cannot read the password file";
        // Opening a FIFO for reading normally waits until something opens it for writing. The kind
        // of file has to be settled without such a wait, or this row would hang.
        QTest::newRow("FIFO") << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=fifo.pw\n")
                              << ":4: terminal a: the password file DIR/fifo.pw is no regular file";
        QTest::newRow("folder") << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=sub\n")
                                << ":4: terminal a: the password file DIR/sub is no regular file";
        QTest::newRow("readable by others")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=open.pw\n")
            << ":4: terminal a: the password file DIR/open.pw is open to group or others (mode 0644): chmod "
               "600";
        QTest::newRow("another user's")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=theirs.pw\n")
            << ":4: terminal a: the password file DIR/theirs.pw belongs to another user (uid 65534)";
        // The path itself lies in the folder and the link's target has the right owner and mode,
        // so the place it leads to is the one reason left to refuse it.
        QTest::newRow("link out of the folder")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=link.pw\n")
            << ":4: terminal a: the password file DIR/link.pw leads outside the fleet file's folder";
        // An absolute path is not refused for lying outside the folder; the file's permissions
        // decide. The row needs an /etc/shadow with some right for group or others.
        QTest::newRow("absolute path to a system file")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=/etc/shadow\n")
            << ":4: terminal a: the password file /etc/shadow is open to group or others";
        QTest::newRow("NUL in the password")
            << QByteArray("[a]\nAddress=10.0.2.14\nLogin=x\nPasswordFile=nul.pw\n")
            << ":4: terminal a: the first line of the password file DIR/nul.pw holds a control character";
    }
    // The files for all rows are made each time, and the row's text picks the one it needs. Both
    // folders are removed with their contents when the test function ends.
    void credentialsMissing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString path = dir.filePath(QStringLiteral("f.fleet"));
        QVERIFY(writeFile(path, content));
        QVERIFY(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.pw"))).constData(), 0600) == 0);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const auto secret = [&](const QString& name, QFileDevice::Permissions permissions,
                                const QByteArray& text) {
            const QString file = dir.filePath(name);
            return writeFile(file, text) && QFile::setPermissions(file, permissions);
        };
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(secret(QStringLiteral("open.pw"), own | QFileDevice::ReadGroup | QFileDevice::ReadOther,
                       "Hunter2pw\n"));
        QVERIFY(secret(QStringLiteral("theirs.pw"), own, "Hunter2pw\n"));
        // Giving a file to another user takes root's rights. Without them theirs.pw stays the test
        // user's own, and the row that needs it is skipped below.
        if (geteuid() == 0)
            QVERIFY(chown(QFile::encodeName(dir.filePath(QStringLiteral("theirs.pw"))).constData(), 65534,
                          65534) == 0);
        // The length keeps the bytes after the NUL: 7 for Hunter2, 1 for the NUL, 2 for pw and 1
        // for the line feed make 11.
        QVERIFY(secret(QStringLiteral("nul.pw"), own, QByteArray("Hunter2\0pw\n", 11)));
        const QString target = outside.filePath(QStringLiteral("elsewhere.pw"));
        QVERIFY(writeFile(target, "Hunter2pw\n") && QFile::setPermissions(target, own));
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("link.pw"))));
        if (geteuid() != 0 && QTest::currentDataTag() == QByteArray("another user's"))
            QSKIP("only root can give a file to another user");
        qunsetenv("FLEET_UNSET_PW");
        StoredLists stored;
        stored.terminals = {"10.0.2.12", "10.0.2.13"};
        stored.logins = {{"first", "stored-1"}, {"x", ""}};
        QString error;

        const FleetFile fleet = readFleetFile(path);
        // Reading must succeed in these rows, which shows that the fault comes from fetching the
        // credentials and not from the file's text.
        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        QVERIFY(!fleetTargets(fleet.entries, stored, error));

        // QString::replace changes the string it is called on, so it works on a copy of the
        // fetched message. The error must begin with the path and line, not merely contain them.
        QVERIFY2(error.startsWith(path + QString(message).replace(QStringLiteral("DIR"), dir.path())),
                 qPrintable(error));
        // The shorter text also catches a password cut off at its NUL, which the full Hunter2pw
        // would miss.
        QVERIFY(!error.contains(QStringLiteral("Hunter2")));
    }
};

// A QCoreApplication is enough, so the tests run without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FleetFileTest)
#include "test_fleet_file.moc"
