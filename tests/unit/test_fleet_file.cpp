#include "cli/CliCommand.h"
#include "cli/FleetFile.h"

#include "workbench/StoredSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tav;
using namespace tav::cli;

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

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
                          "Address=fe80::3\n"
                          "FtpPort=21\n"
                          "Login=service\n"
                          "PasswordVariable=OVEN_PASSWORD\n"
                          "Groups=south,line-1\n";

} // namespace

class FleetFileTest : public QObject {
    Q_OBJECT
private slots:
    void readsEveryKey()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plant.fleet"));
        QVERIFY(writeFile(path, kFleet));

        const FleetFile fleet = readFleetFile(path);

        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        QCOMPARE(fleet.entries.size(), 3);
        const FleetEntry& press = fleet.entries[0];
        QCOMPARE(press.name, QStringLiteral("press-1"));
        QCOMPARE(press.host, QStringLiteral("10.0.2.11"));
        QCOMPARE(press.ftpPort, std::optional<quint16>(2121));
        QCOMPARE(press.telnetPort, std::optional<quint16>(2323));
        QCOMPARE(press.login, QStringLiteral("admin"));
        // Relative to the fleet file, not to where the program runs.
        QCOMPARE(press.passwordFile, dir.filePath(QStringLiteral("secrets/press.pw")));
        QCOMPARE(press.groups, QStringList({"north", "line-1"}));
        QCOMPARE(fleet.entries[1].groups, QStringList({"north", "line-2"}));
        QVERIFY(!fleet.entries[1].ftpPort && fleet.entries[1].login.isEmpty());
        QCOMPARE(fleet.entries[2].passwordVariable, QStringLiteral("OVEN_PASSWORD"));
    }

    // Each fault names its line; nothing of a faulty file is served, and a password written into
    // the file shows nowhere.
    void refusesFaults_data()
    {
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
            << QByteArray("[a]\nAddress=h:21\n") << ":2: Address is a host name or an IP address, no port";
        QTest::newRow("address with a slash") << QByteArray("[a]\nAddress=10.0.0.0/24\n") << ":2: Address is";
        QTest::newRow("unknown key") << QByteArray("[a]\nAddress=h\nPort=21\n") << ":3: unknown key Port";
        QTest::newRow("key twice") << QByteArray("[a]\nAddress=h\naddress=g\n")
                                   << ":3: address is given twice";
        QTest::newRow("name twice") << QByteArray("[a]\nAddress=h\n[A]\nAddress=g\n")
                                    << ":3: terminal A is named twice";
        QTest::newRow("same address twice") << QByteArray("[a]\nAddress=h\n[b]\nAddress=h\n")
                                            << ":3: terminals a and b have the same address h";
        QTest::newRow("bad name") << QByteArray("[../x]\nAddress=h\n") << ":1: a terminal's name";
        QTest::newRow("key before a section") << QByteArray("Address=h\n") << ":1: KEY=VALUE before";
        QTest::newRow("no key") << QByteArray("[a]\nAddress\n") << ":2: a line is";
        QTest::newRow("both password sources")
            << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordFile=f\nPasswordVariable=V\n")
            << ":1: terminal a has both";
        QTest::newRow("password source without login")
            << QByteArray("[a]\nAddress=h\nPasswordVariable=V\n") << ":1: terminal a: a password from a file";
        QTest::newRow("bad variable") << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordVariable=A-B\n")
                                      << ":4: PasswordVariable is the name";
        QTest::newRow("empty value") << QByteArray("[a]\nAddress=\n") << ":2: Address needs a value";
        QTest::newRow("no terminal") << QByteArray("# nothing yet\n") << "names no terminal";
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

        QVERIFY2(fleet.error.contains(path) && fleet.error.contains(message), qPrintable(fleet.error));
        QVERIFY(fleet.entries.isEmpty());
        QVERIFY(!fleet.error.contains(QStringLiteral("Hunter2pw")));
    }

    // A file saved by a Windows editor: a byte order mark and CR LF line ends.
    void windowsText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.fleet"));
        QVERIFY(writeFile(path, "\xef\xbb\xbf[a]\r\nAddress=h\r\nGroups=x\r\n"));

        const FleetFile fleet = readFleetFile(path);

        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        QCOMPARE(fleet.entries.value(0).name, QStringLiteral("a"));
        QCOMPARE(fleet.entries.value(0).groups, QStringList{"x"});
    }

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
        QTest::newRow("letter case") << QStringList({"NORTH"}) << QStringList({"press-1", "press-2"});
        // In the file's order, each terminal once.
        QTest::newRow("two overlapping")
            << QStringList({"south", "north"}) << QStringList({"press-1", "press-2", "oven.3"});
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
        qputenv("OVEN_PASSWORD", "from-variable");
        StoredLists stored;
        stored.terminals = {"10.0.2.12", "10.0.2.12"};
        stored.logins = {{"first", "stored-1"}, {"second", "stored-2"}};
        QString error;

        const std::optional<QList<Target>> targets = fleetTargets(readFleetFile(path).entries, stored, error);

        QVERIFY2(targets, qPrintable(error));
        QCOMPARE(targets->size(), 3);
        QCOMPARE((*targets)[0].address, QStringLiteral("10.0.2.11:2121"));
        QCOMPARE((*targets)[0].telnetPort, std::optional<quint16>(2323));
        QCOMPARE((*targets)[0].login.user, QStringLiteral("admin"));
        QCOMPARE((*targets)[0].login.password, QStringLiteral("from-file"));
        QCOMPARE((*targets)[1].address, QStringLiteral("10.0.2.12"));
        QCOMPARE((*targets)[1].login.user, QStringLiteral("first"));
        QCOMPARE((*targets)[1].login.password, QStringLiteral("stored-1"));
        QCOMPARE((*targets)[2].address, QStringLiteral("[fe80::3]:21"));
        QCOMPARE((*targets)[2].host, QStringLiteral("fe80::3"));
        QCOMPARE((*targets)[2].name, QStringLiteral("oven.3"));
        QCOMPARE((*targets)[2].login.password, QStringLiteral("from-variable"));
    }

    void credentialsMissing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not stored") << QByteArray("[a]\nAddress=10.9.9.9\n")
                                    << "terminal a: 10.9.9.9 is not stored: give Login and PasswordFile";
        QTest::newRow("stored with another login")
            << QByteArray("[a]\nAddress=10.0.2.12\nLogin=third\n") << "is not stored with the login third";
        QTest::newRow("empty stored password")
            << QByteArray("[a]\nAddress=10.0.2.13\n") << "the stored password of 10.0.2.13 is empty";
        QTest::newRow("variable unset")
            << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordVariable=FLEET_UNSET_PW\n")
            << "the environment variable FLEET_UNSET_PW is not set or empty";
        QTest::newRow("file missing") << QByteArray("[a]\nAddress=h\nLogin=x\nPasswordFile=none.pw\n")
                                      << "terminal a: cannot read the password file";
    }
    void credentialsMissing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.fleet"));
        QVERIFY(writeFile(path, content));
        qunsetenv("FLEET_UNSET_PW");
        StoredLists stored;
        stored.terminals = {"10.0.2.12", "10.0.2.13"};
        stored.logins = {{"first", "stored-1"}, {"x", ""}};
        QString error;

        const FleetFile fleet = readFleetFile(path);
        QVERIFY2(fleet.error.isEmpty(), qPrintable(fleet.error));
        QVERIFY(!fleetTargets(fleet.entries, stored, error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(FleetFileTest)
#include "test_fleet_file.moc"
