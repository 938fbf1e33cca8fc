// The simulated terminal as the FTP and Telnet layers see it, driven over raw sockets so that a
// fault in the simulator is not hidden (or copied) by the program's own client code.

#include "support/SimTerminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

namespace {

constexpr int kWaitMs = 5000;

struct Reply {
    int code = 0;
    QByteArray text;
};

// A minimal FTP client: control connection plus active-mode (PORT) data connections.
class FtpProbe {
public:
    bool open(quint16 port)
    {
        m_control.connectToHost(QHostAddress::LocalHost, port);
        return m_control.waitForConnected(kWaitMs) && reply().code == 220;
    }

    Reply command(const QByteArray& line)
    {
        m_control.write(line + "\r\n");
        m_control.flush();
        return reply();
    }

    bool login(const QByteArray& user, const QByteArray& password)
    {
        return command("USER " + user).code == 331 && command("PASS " + password).code == 230;
    }

    // LIST or RETR over a PORT data connection; nothing unless the server confirms with 226.
    std::optional<QByteArray> receive(const QByteArray& transferCommand)
    {
        QTcpServer listener;
        std::unique_ptr<QTcpSocket> data = openData(listener, transferCommand);
        if (!data)
            return std::nullopt;
        QByteArray bytes = data->readAll();
        while (data->waitForReadyRead(kWaitMs))
            bytes += data->readAll();
        bytes += data->readAll();
        if (data->state() == QAbstractSocket::ConnectedState || reply().code != 226)
            return std::nullopt;
        return bytes;
    }

    bool send(const QByteArray& transferCommand, const QByteArray& content)
    {
        QTcpServer listener;
        std::unique_ptr<QTcpSocket> data = openData(listener, transferCommand);
        if (!data)
            return false;
        data->write(content);
        while (data->bytesToWrite() > 0)
            if (!data->waitForBytesWritten(kWaitMs))
                return false;
        data->disconnectFromHost();
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(kWaitMs);
        return reply().code == 226;
    }

    QByteArray lastPortCommand() const { return m_lastPort; }

private:
    std::unique_ptr<QTcpSocket> openData(QTcpServer& listener, const QByteArray& transferCommand)
    {
        if (!listener.listen(QHostAddress::LocalHost))
            return nullptr;
        const quint16 port = listener.serverPort();
        m_lastPort =
            "PORT 127,0,0,1," + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
        if (command(m_lastPort).code != 200)
            return nullptr;
        const int code = command(transferCommand).code;
        if ((code != 150 && code != 125) || !listener.waitForNewConnection(kWaitMs))
            return nullptr;
        return std::unique_ptr<QTcpSocket>(listener.nextPendingConnection());
    }

    QByteArray readLine()
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!m_buffer.contains("\r\n")) {
            m_buffer += m_control.readAll();
            if (m_buffer.contains("\r\n"))
                break;
            if (deadline.hasExpired() || !m_control.waitForReadyRead(deadline.remainingTime()))
                return {};
        }
        const qsizetype end = m_buffer.indexOf("\r\n");
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return line;
    }

    Reply reply()
    {
        QByteArray line = readLine();
        if (line.size() < 3)
            return {};
        Reply r{line.left(3).toInt(), line};
        if (line.size() > 3 && line[3] == '-') {
            do {
                line = readLine();
                r.text += "\r\n" + line;
            } while (!line.isEmpty() &&
                     !(line.startsWith(r.text.left(3)) && line.size() > 3 && line[3] == ' '));
        }
        return r;
    }

    QTcpSocket m_control;
    QByteArray m_buffer;
    QByteArray m_lastPort;
};

class TelnetProbe {
public:
    bool open(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(kWaitMs);
    }
    void sendLine(const QByteArray& line)
    {
        m_socket.write(line + "\r\n");
        m_socket.flush();
    }

    // Reads chunk by chunk, as they arrive, until the received text holds `needle`.
    bool waitFor(const QByteArray& needle)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!m_received.contains(needle)) {
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(deadline.remainingTime()))
                return false;
            const QByteArray chunk = m_socket.readAll();
            m_chunks.append(chunk);
            m_received += chunk;
        }
        return true;
    }
    bool waitForClose()
    {
        QDeadlineTimer deadline(kWaitMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            if (m_socket.waitForReadyRead(deadline.remainingTime()))
                m_received += m_socket.readAll();
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    QByteArray received() const { return m_received; }
    QList<QByteArray> chunks() const { return m_chunks; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    QList<QByteArray> m_chunks;
};

bool ftpGreets(quint16 port)
{
    FtpProbe probe;
    return probe.open(port);
}

QStringList listingNames(const QByteArray& listing)
{
    QStringList lines = QString::fromLatin1(listing).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

} // namespace

class TestSimTerminal : public QObject {
    Q_OBJECT

private slots:
    void startReportsReadyPorts();
    void startFailureTellsWhy();
    void endsWhenStdinCloses();
    void login_data();
    void login();
    void listing_data();
    void listing();
    void extraLinesEndLoginListing();
    void commandsAreLoggedAsReceived();
    void bytesPassUnchanged_data();
    void bytesPassUnchanged();
    void ftpFaults_data();
    void ftpFaults();
    void telnetRestart();
    void telnetFaults_data();
    void telnetFaults();
    void welcomeSplitArrivesInTwoChunks();
};

void TestSimTerminal::startReportsReadyPorts()
{
    SimTerminal sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QVERIFY(sim.running());
    QVERIFY(sim.ftpPort() != 0);
    QVERIFY(sim.telnetPort() != 0);
    QVERIFY(sim.ftpPort() != sim.telnetPort());
    QVERIFY(QFileInfo(sim.loginDir()).isDir());
    QVERIFY(QFileInfo(sim.etcDir()).isDir());
    QVERIFY(ftpGreets(sim.ftpPort()));

    sim.stop();
    QVERIFY(!sim.running());
    QVERIFY(!ftpGreets(sim.ftpPort()));
}

void TestSimTerminal::startFailureTellsWhy()
{
    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = {QStringLiteral("--no-such-switch")};
    QVERIFY(!sim.start(options));
    QVERIFY(!sim.running());
    // argparse's own complaint, taken from the simulator's stderr
    QVERIFY2(sim.errorText().contains(QStringLiteral("--no-such-switch")), qPrintable(sim.errorText()));
}

void TestSimTerminal::endsWhenStdinCloses()
{
    // The fixture relies on this: a test process that dies closes the pipe and takes the
    // simulator with it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess sim;
    sim.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(TAVORLIN_SOURCE_DIR "/sim/zr_sim.py"), QStringLiteral("--root"), dir.path()});
    QVERIFY(sim.waitForStarted(kWaitMs));
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && sim.waitForReadyRead(deadline.remainingTime()))
        out += sim.readAllStandardOutput();
    QVERIFY2(QRegularExpression(QStringLiteral("^ftp=\\d+ telnet=\\d+\\n$"))
                 .match(QString::fromLatin1(out))
                 .hasMatch(),
             out.constData());

    sim.closeWriteChannel();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimTerminal::login_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("code");

    QTest::newRow("right credentials") << QByteArray("default") << QByteArray("secret") << 230;
    QTest::newRow("wrong password") << QByteArray("default") << QByteArray("Secret") << 530;
    QTest::newRow("wrong login") << QByteArray("admin") << QByteArray("secret") << 530;
}

void TestSimTerminal::login()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(int, code);

    SimTerminal sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QCOMPARE(ftp.command("USER " + user).code, 331);
    QCOMPARE(ftp.command("PASS " + password).code, code);
    if (code == 230) {
        QCOMPARE(ftp.command("PWD").text, QByteArray("257 \"/fr0/APP\" is the current directory."));
        QVERIFY(sim.log().contains(QStringLiteral("FTP LOGIN default")));
    } else {
        QVERIFY(!sim.log().join(u'\n').contains(QStringLiteral("FTP LOGIN")));
    }
}

void TestSimTerminal::listing_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QStringList>("names");

    const QStringList all{".", "..", "B.Ini", "LINE1.IPP", "a.dat", "noext", "sub"};
    QTest::newRow("*.* lists everything, dots first") << QByteArray() << QByteArray("LIST *.*") << all;
    QTest::newRow("no argument is *.*") << QByteArray() << QByteArray("LIST") << all;
    QTest::newRow("*.INI in ETC, no dots")
        << QByteArray("/fr0/ETC") << QByteArray("LIST *.INI") << QStringList{"A.INI", "b.ini"};
    QTest::newRow("lower-case pattern")
        << QByteArray() << QByteArray("LIST *.ipp") << QStringList{"LINE1.IPP"};
    QTest::newRow("upper-case name") << QByteArray() << QByteArray("LIST A.DAT") << QStringList{"a.dat"};
    QTest::newRow("nothing matches") << QByteArray() << QByteArray("LIST *.zip") << QStringList{};
}

void TestSimTerminal::listing()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, command);
    QFETCH(QStringList, names);

    SimTerminal sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    sim.putFile("/fr0/APP/LINE1.IPP", QByteArray(1234, 'p'));
    sim.putFile("/fr0/APP/a.dat", "abc");
    sim.putFile("/fr0/APP/B.Ini", "[x]\r\n");
    sim.putFile("/fr0/APP/noext", "");
    QVERIFY(QDir().mkpath(sim.pathOf("/fr0/APP/sub")));
    sim.putFile("/fr0/ETC/A.INI", "a");
    sim.putFile("/fr0/ETC/b.ini", "b");
    sim.putFile("/fr0/ETC/C.TXT", "c");

    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QVERIFY(ftp.login("default", "secret"));
    if (!directory.isEmpty())
        QCOMPARE(ftp.command("CWD " + directory).code, 250);
    const std::optional<QByteArray> listing = ftp.receive(command);
    QVERIFY(listing);

    const QStringList lines = listingNames(*listing);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("total %1").arg(names.size()));
    QCOMPARE(lines.size() - 1, names.size());

    // Everything before column 58 is fixed width: type, fixed fields, 10-digit size, date.
    static const QRegularExpression columns(QStringLiteral(
        "^([-d])rw-rw-rw-   1 root     root     ([ \\d]{10}) [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d $"));
    const QString remoteDir =
        directory.isEmpty() ? QStringLiteral("/fr0/APP") : QString::fromLatin1(directory);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& line = lines[i + 1];
        QCOMPARE(line.mid(57), names[i]);
        const QRegularExpressionMatch match = columns.match(line.left(57));
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QFileInfo onDisk(sim.pathOf(remoteDir + u'/' + names[i]));
        QCOMPARE(match.captured(1), onDisk.isDir() ? QStringLiteral("d") : QStringLiteral("-"));
        QCOMPARE(match.captured(2), QString::number(onDisk.isDir() ? 0 : onDisk.size()).rightJustified(10));
    }
}

void TestSimTerminal::extraLinesEndLoginListing()
{
    const QString longLine(300, u'x');
    const QString hostile = QStringLiteral("-rw-rw-rw-   1 root     root              1 Jan 01 00:00 ../x");
    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = {"--extra-line", "short", "--extra-line", longLine, "--extra-line", hostile};
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    sim.putFile("/fr0/APP/A.DAT", "a");
    sim.putFile("/fr0/ETC/A.INI", "a");

    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QVERIFY(ftp.login("default", "secret"));
    std::optional<QByteArray> listing = ftp.receive("LIST *.*");
    QVERIFY(listing);
    QStringList lines = listingNames(*listing);
    QCOMPARE(lines.first(), QStringLiteral("total 6")); // ".", "..", A.DAT and the three raw lines
    QCOMPARE(lines[3].mid(57), QStringLiteral("A.DAT"));
    QCOMPARE(lines.mid(4), (QStringList{"short", longLine, hostile}));

    // Only the login directory carries them.
    QCOMPARE(ftp.command("CWD /fr0/ETC").code, 250);
    listing = ftp.receive("LIST *.*");
    QVERIFY(listing);
    lines = listingNames(*listing);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last().mid(57), QStringLiteral("A.INI"));
}

void TestSimTerminal::commandsAreLoggedAsReceived()
{
    SimTerminal sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    sim.putFile("/fr0/APP/A.DAT", "a");
    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QVERIFY(ftp.login("default", "secret"));
    sim.clearLog();

    QCOMPARE(ftp.command("TYPE I").code, 200);
    QVERIFY(ftp.receive("LIST *.*"));
    QCOMPARE(ftp.command("DELE A.DAT").code, 250);
    QCOMPARE(ftp.command("CWD /fr0/ETC").code, 250);
    QCOMPARE(ftp.command("QUIT").code, 221);

    const QStringList expected{"FTP TYPE I",       "FTP " + QString::fromLatin1(ftp.lastPortCommand()),
                               "FTP LIST *.*",     "FTP DELE A.DAT",
                               "FTP CWD /fr0/ETC", "FTP QUIT",
                               "FTP DISCONNECT"};
    QTRY_COMPARE(sim.log(), expected);
    QVERIFY(sim.filesIn("/fr0/APP").isEmpty());
}

void TestSimTerminal::bytesPassUnchanged_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QByteArray allBytes;
    for (int round = 0; round < 300; ++round)
        for (int b = 0; b < 256; ++b)
            allBytes.append(char(b));

    QTest::newRow("TYPE A, CR LF lines")
        << QByteArray("A") << QStringLiteral("LINE1.INI") << QByteArray("[a]\r\nk=v\r\n");
    QTest::newRow("TYPE A, bare LF and CR")
        << QByteArray("A") << QStringLiteral("MIX.INI") << QByteArray("a\nb\rc\r\n\n\r");
    QTest::newRow("TYPE A, CR LF split by buffers")
        << QByteArray("A") << QStringLiteral("BIG.INI") << QByteArray("line\r\n").repeated(40000);
    QTest::newRow("TYPE I, every byte value") << QByteArray("I") << QStringLiteral("DATA.BIN") << allBytes;
    QTest::newRow("TYPE I, ISO 8859-1 name")
        << QByteArray("I") << QString::fromUtf8("été.dat") << QByteArray("\xe9\r\n");
}

void TestSimTerminal::bytesPassUnchanged()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    SimTerminal sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QVERIFY(ftp.login("default", "secret"));
    QCOMPARE(ftp.command("TYPE " + type).code, 200);

    const QByteArray wireName = name.toLatin1();
    QVERIFY(ftp.send("STOR " + wireName, content));
    QCOMPARE(sim.filesIn("/fr0/APP"), QStringList{name});
    QCOMPARE(sim.fileContent("/fr0/APP/" + name), content);

    const std::optional<QByteArray> back = ftp.receive("RETR " + wireName);
    QVERIFY(back);
    QCOMPARE(*back, content);
    QVERIFY(sim.log().contains("FTP STOR " + name));
}

void TestSimTerminal::ftpFaults_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("EPSV by default") << QStringList{} << QByteArray("EPSV") << QByteArray("229");
    QTest::newRow("EPRT refused") << QStringList{"--refuse-eprt"} << QByteArray("EPRT |1|127.0.0.1|40000|")
                                  << QByteArray("500");
    QTest::newRow("PASV refused") << QStringList{"--refuse-pasv"} << QByteArray("PASV") << QByteArray("500");
    QTest::newRow("EPSV refused") << QStringList{"--refuse-pasv"} << QByteArray("EPSV") << QByteArray("500");
    QTest::newRow("DELE of one name fails") << QStringList{"--fail-dele", "A.DAT"} << QByteArray("DELE A.DAT")
                                            << QByteArray("550 Cannot delete A.DAT.");
    QTest::newRow("other names are deleted")
        << QStringList{"--fail-dele", "B.DAT"} << QByteArray("DELE A.DAT") << QByteArray("250");
}

void TestSimTerminal::ftpFaults()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = switches;
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    sim.putFile("/fr0/APP/A.DAT", "a");
    FtpProbe ftp;
    QVERIFY(ftp.open(sim.ftpPort()));
    QVERIFY(ftp.login("default", "secret"));
    const Reply answer = ftp.command(command);
    QVERIFY2(answer.text.startsWith(reply), answer.text.constData());
    QCOMPARE(sim.filesIn("/fr0/APP").isEmpty(), answer.code == 250);
}

void TestSimTerminal::telnetRestart()
{
    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = {"--restart-seconds", "1"};
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));

    TelnetProbe telnet;
    QVERIFY(telnet.open(sim.telnetPort()));
    QVERIFY(telnet.waitFor("login: "));
    telnet.sendLine("default");
    QVERIFY(telnet.waitFor("default\r\nPassword: "));
    telnet.sendLine("secret");
    QVERIFY(telnet.waitFor("Password: Welcome!\r\n> ")); // the password is not echoed
    telnet.sendLine("reset");
    QVERIFY(telnet.waitForClose());

    // The terminal is down as soon as the link drops, and back after the restart time.
    QVERIFY(!ftpGreets(sim.ftpPort()));
    QTRY_VERIFY_WITH_TIMEOUT(ftpGreets(sim.ftpPort()), 10000);

    const QStringList telnetLog = sim.log().filter(QRegularExpression(QStringLiteral("^TELNET ")));
    QCOMPARE(telnetLog, (QStringList{"TELNET CONNECT", "TELNET default", "TELNET secret", "TELNET reset",
                                     "TELNET CLOSE"}));
}

void TestSimTerminal::telnetFaults_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("transcript"); // everything received from the first prompt on

    QTest::newRow("wrong password") << QStringList{} << QByteArray("wrong")
                                    << QByteArray("login: default\r\nPassword: Login incorrect\r\nlogin: ");
    QTest::newRow("no echo") << QStringList{"--telnet-no-echo"} << QByteArray("secret")
                             << QByteArray("login: Password: Welcome!\r\n> ");
    QTest::newRow("welcome in capitals") << QStringList{"--welcome-case"} << QByteArray("secret")
                                         << QByteArray("login: default\r\nPassword: WELCOME!\r\n> ");
    QTest::newRow("password echoed") << QStringList{"--echo-password"} << QByteArray("secret")
                                     << QByteArray("login: default\r\nPassword: secret\r\nWelcome!\r\n> ");
}

void TestSimTerminal::telnetFaults()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, transcript);

    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = switches;
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    TelnetProbe telnet;
    QVERIFY(telnet.open(sim.telnetPort()));
    QVERIFY(telnet.waitFor("login: "));
    telnet.sendLine("default");
    QVERIFY(telnet.waitFor("Password: "));
    telnet.sendLine(password);
    QVERIFY2(telnet.waitFor(transcript), telnet.received().constData());
    QCOMPARE(telnet.received().mid(telnet.received().indexOf("login: ")), transcript);
}

void TestSimTerminal::welcomeSplitArrivesInTwoChunks()
{
    SimTerminal sim;
    SimTerminal::Options options;
    options.extraArguments = {"--welcome-split"};
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    TelnetProbe telnet;
    QVERIFY(telnet.open(sim.telnetPort()));
    QVERIFY(telnet.waitFor("login: "));
    telnet.sendLine("default");
    QVERIFY(telnet.waitFor("Password: "));
    telnet.sendLine("secret");
    QVERIFY(telnet.waitFor("Welcome!\r\n> "));
    // A client that searches each chunk on its own never sees the whole word.
    for (const QByteArray& chunk : telnet.chunks())
        QVERIFY2(!chunk.contains("Welcome!"), chunk.constData());
}

QTEST_GUILESS_MAIN(TestSimTerminal)
#include "test_sim_terminal.moc"
