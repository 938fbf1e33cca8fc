/*
 * Runs the text and address logic of a terminal search on fixed tables of inputs, with the hosts'
 * greetings written out as bytes in the rows. Between them the tests cover a network text that
 * becomes the list of hosts to try, a host's greeting that is judged complete or not, FTP or not,
 * and made printable, and found addresses that are sorted into added, already stored and without
 * room. The test class has no fields, so a row depends on nothing but its own values.
 */
#include "link/Discovery.h"
#include "net/LinuxDiscoveryService.h"

#include <QTest>

using tav::FoundHost;

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once per row. Renaming one without the other breaks the pair.
    void searchedAddresses_data();
    void searchedAddresses();
    void shownGreeting_data();
    void shownGreeting();
    void greetingEnds_data();
    void greetingEnds();
    void additions_data();
    void additions();
};

void TestDiscovery::searchedAddresses_data()
{
    // The names and types here must match the QFETCH lines of the test, which look a column up by
    // its name at run time.
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("searched"); // as text
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("count");

    QTest::newRow("a /24 less network and broadcast") << "192.168.7.0/24"
                                                      << "192.168.7.0/24"
                                                      << "192.168.7.1"
                                                      << "192.168.7.254" << 254;
    QTest::newRow("host bits are cleared") << "192.168.7.99/24"
                                           << "192.168.7.0/24"
                                           << "192.168.7.1"
                                           << "192.168.7.254" << 254;
    QTest::newRow("the widest: a /22") << "10.1.4.0/22"
                                       << "10.1.4.0/22"
                                       << "10.1.4.1"
                                       << "10.1.7.254" << 1022;
    QTest::newRow("a /30") << "10.0.0.8/30"
                           << "10.0.0.8/30"
                           << "10.0.0.9"
                           << "10.0.0.10" << 2;
    // Two addresses less network and broadcast would leave none, so a /31 keeps both.
    QTest::newRow("a /31 link: both ends") << "10.0.0.8/31"
                                           << "10.0.0.8/31"
                                           << "10.0.0.8"
                                           << "10.0.0.9" << 2;
    QTest::newRow("a /32: the one host") << "10.0.0.8/32"
                                         << "10.0.0.8/32"
                                         << "10.0.0.8"
                                         << "10.0.0.8" << 1;
    // The broadcast is the largest 32-bit value here: a loop bound of one past it would wrap to 0.
    QTest::newRow("at the top of the space") << "255.255.255.252/30"
                                             << "255.255.255.252/30"
                                             << "255.255.255.253"
                                             << "255.255.255.254" << 2;
}

void TestDiscovery::searchedAddresses()
{
    QFETCH(QString, network);
    QFETCH(QString, searched);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, count);

    QString error;
    const std::optional<tav::SearchNetwork> parsed = tav::parseSearchNetwork(network, error);
    // A failed check leaves the test function, so the optional is not dereferenced below when the
    // parse failed.
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(parsed->text(), searched);
    const QList<std::uint32_t> hosts = parsed->hosts();
    // Checked before first() and last(), which must not be called on an empty list.
    QCOMPARE(hosts.size(), count);
    QCOMPARE(tav::ipv4Text(hosts.first()), first);
    QCOMPARE(tav::ipv4Text(hosts.last()), last);
}

void TestDiscovery::shownGreeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one line") << QByteArray("220 ready\r\n") << QStringLiteral("220 ready");
    QTest::newRow("lines joined") << QByteArray("220-Panel\r\n220 ready\r\n")
                                  << QStringLiteral("220-Panel | 220 ready");
    QTest::newRow("bare line feeds") << QByteArray("220-a\n220 b\n") << QStringLiteral("220-a | 220 b");
    // What follows the first reply is no part of the greeting, whatever it holds.
    QTest::newRow("text after a one-line reply")
        << QByteArray("220 ok\r\n[General]\r\nHmi0=6.6.6.6\r\n") << QStringLiteral("220 ok");
    // A reply opened by "220-" ends at the line that starts with "220 ". The indented line starts
    // with a blank, so it does not end it, and keeping that blank gives the two after the bar.
    QTest::newRow("text after a reply of lines")
        << QByteArray("220-a\r\n 220 not the end\r\n220 b\r\n221 more\r\n")
        << QStringLiteral("220-a |  220 not the end | 220 b");
    QTest::newRow("reply of lines cut short") << QByteArray("220-a\r\nb") << QStringLiteral("220-a | b");
    QTest::newRow("terminal escape") << QByteArray("220 \x1b[2J\x1b]0;x\x07\r\n")
                                     << QStringLiteral("220 \\x1b[2J\\x1b]0;x\\x07");
    // The length is given because the text holds a NUL, at which the constructor would otherwise
    // stop. The CR has no line feed after it, so it is escaped and does not split the line.
    QTest::newRow("NUL, DEL, a lone CR")
        << QByteArray("220 a\0b\x7f\rc", 10) << QStringLiteral("220 a\\x00b\\x7f\\x0dc");
    // Beyond ASCII could be a C1 control (0x9b starts an escape on some terminals).
    QTest::newRow("bytes beyond ASCII")
        << QByteArray("220 \x9b\xc3\xa4") << QStringLiteral("220 \\x9b\\xc3\\xa4");
    // Else "\x1b" sent as text would read as the escape it names.
    QTest::newRow("backslash") << QByteArray("220 \\x1b") << QStringLiteral("220 \\\\x1b");
}

void TestDiscovery::shownGreeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, shown);
    FoundHost host;
    host.greeting = greeting;
    QCOMPARE(host.shownGreeting(), shown);
}

void TestDiscovery::greetingEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("ftp"); // read whole, does it greet as an FTP server?

    QTest::newRow("one line") << QByteArray("220 ready\r\n") << true << true;
    // The two answers are independent: these bytes already greet as FTP, but more of the line may
    // still come.
    QTest::newRow("line not ended") << QByteArray("220 ready") << false << true;
    QTest::newRow("multi-line, ended") << QByteArray("220-a\r\n b\r\n220 c\r\n") << true << true;
    QTest::newRow("multi-line, its last line not ended") << QByteArray("220-a\r\n220 c") << false << true;
    // The code has to be the opening one: "221 c" has the blank but another number, so the reply
    // stays open.
    QTest::newRow("multi-line, only continuation lines")
        << QByteArray("220-a\r\n220-b\r\n221 c\r\n") << false << true;
    QTest::newRow("another reply") << QByteArray("421 too many users\r\n") << true << false;
    // A line that is no reply counts as complete, so there is no further line to wait for.
    QTest::newRow("no reply at all") << QByteArray("SSH-2.0-x\r\n") << true << false;
    QTest::newRow("a code alone") << QByteArray("220\r\n") << true << false;
}

void TestDiscovery::greetingEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(bool, ftp);
    QCOMPARE(tav::greetingComplete(bytes), complete);
    FoundHost host;
    host.greeting = bytes;
    QCOMPARE(host.isFtpServer(), ftp);
    // A greeting cut short is never taken for a server's.
    host.problem = QStringLiteral("the greeting did not end within 2 s");
    // The greeting is unchanged, so in the rows that expect FTP the problem text alone turns the
    // answer.
    QVERIFY(!host.isFtpServer());
}

void TestDiscovery::additions_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("already");
    QTest::addColumn<QStringList>("noRoom");

    QTest::newRow("new ones appended in order")
        << QStringList{"10.0.0.5"} << QStringList{"10.0.0.7", "10.0.0.6"} << 11
        << QStringList{"10.0.0.7", "10.0.0.6"} << QStringList() << QStringList();
    QTest::newRow("a stored one is left") << QStringList{"10.0.0.5", "10.0.0.6"} << QStringList{"10.0.0.6"}
                                          << 11 << QStringList() << QStringList{"10.0.0.6"} << QStringList();
    // The test passes 21 as the settings' port, so an address without a port equals the same one
    // with ":21".
    QTest::newRow("stored with the settings' port is the same terminal")
        << QStringList{"10.0.0.6:21"} << QStringList{"10.0.0.6"} << 11 << QStringList()
        << QStringList{"10.0.0.6"} << QStringList();
    QTest::newRow("another port is another terminal")
        << QStringList{"10.0.0.6"} << QStringList{"10.0.0.6:2121"} << 11 << QStringList{"10.0.0.6:2121"}
        << QStringList() << QStringList();
    // The repeat lands in none of the three lists: it was not stored before the search, and it
    // does not lack room.
    QTest::newRow("found twice, added once") << QStringList() << QStringList{"10.0.0.6", "10.0.0.6"} << 11
                                             << QStringList{"10.0.0.6"} << QStringList() << QStringList();
    QTest::newRow("the list full") << QStringList{"10.0.0.1", "10.0.0.2"}
                                   << QStringList{"10.0.0.3", "10.0.0.1", "10.0.0.4"} << 3
                                   << QStringList{"10.0.0.3"} << QStringList{"10.0.0.1"}
                                   << QStringList{"10.0.0.4"};
}

void TestDiscovery::additions()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, found);
    QFETCH(int, capacity);
    QFETCH(QStringList, added);
    QFETCH(QStringList, already);
    QFETCH(QStringList, noRoom);

    const tav::TerminalAdditions additions = tav::terminalAdditions(stored, found, capacity, 21);
    QCOMPARE(additions.added, added);
    QCOMPARE(additions.alreadyStored, already);
    QCOMPARE(additions.noRoom, noRoom);
}

// Makes a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
