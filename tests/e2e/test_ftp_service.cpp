/*
 * Exercises PocoFtpService end to end over loopback sockets, with two kinds of peer at the other
 * end. SimTerminal gives the behaviour of a whole terminal, and its log and stored files are
 * checked after each call; ScriptedServer answers from a fixed table on its own thread, for
 * replies that do not fit. A test sets up its peer first, then a Client with a session and usually
 * a connection, makes the call, and reads lastError and lastResponse before the next call on the
 * service can replace them. Rows from the _data slots carry the expected error code, so one body
 * checks successes and failures alike.
 */
#include "link/RemoteListing.h"
#include "net/ErrorCodes.h"
#include "net/PocoFtpService.h"
#include "support/SimTerminal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tav;

using Replies = QMap<QByteArray, QByteArray>;
// Test columns are stored in QVariant, so the enum has to be a known metatype before addColumn and
// QFETCH can use it. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(tav::TransferType)

namespace {

// The check for "FTP LOGIN default" in connecting() spells this name out again, so both have to
// change together.
const QString kLogin = QStringLiteral("default");
// SimTerminal has to accept this password: every test that connects through Client::connect leaves
// it at the default, and the "wrong" row counts on being different from it.
const QString kPassword = QStringLiteral("secret");

// The service, its session and one connection, as the program holds them.
struct Client {
    // Both bounds are in milliseconds; the timeout tests compare the values they pass here with
    // QElapsedTimer readings. Tests that wait for a timeout pass smaller ones to stay short.
    explicit Client(FtpOptions options = {5000, 5000})
        : ftp(options)
    {
        // Runs in the body because it calls into ftp, which has to be constructed first. The
        // handle belongs to this ftp object and is of no use with another Client's.
        session = ftp.createSession(QStringLiteral("MyFTPControl"));
    }
    // Stores whatever connectTo returned, so after a failure connection is kNoHandle. An earlier
    // handle is overwritten without being closed, which is why the tests that connect again close
    // the old connection first.
    bool connect(const SimTerminal& sim, const QString& password = kPassword)
    {
        connection = ftp.connectTo(session, sim.host(), sim.ftpPort(), kLogin, password);
        return connection != kNoHandle;
    }
    // Declared before the two handles, which are only meaningful to this object.
    PocoFtpService ftp;
    InternetHandle session = kNoHandle;
    InternetHandle connection = kNoHandle;
};

// Sockets of this process that listen for connections.
int listeningSockets()
{
    // Counts over the whole process, so callers compare with a count taken earlier instead of
    // expecting a fixed number.
    int count = 0;
    // The names in /proc/self/fd are the descriptor numbers in decimal. QDir::System is needed: a
    // socket shows up as a link whose target does not exist as a file, and QDir leaves such links
    // out without that flag.
    for (const QString& entry :
         QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        int listening = 0;
        // getsockopt writes the length back through this variable, so it is set again for each
        // descriptor.
        socklen_t size = sizeof listening;
        // For a plain file, a pipe or a descriptor closed since the directory was read, the call
        // fails and the entry is not counted. A connected socket succeeds but reports 0.
        if (::getsockopt(entry.toInt(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
            ++count;
    }
    return count;
}

// The log's STOR and RETR lines, each with the TYPE line in force on its connection ("?" before
// any), or "... without PORT" where the line before it is not an active-mode PORT.
QStringList transfersWithType(const QStringList& log)
{
    // Walks the log once, carrying the latest TYPE line along. For example "FTP TYPE I", "FTP PORT
    // 127,0,0,1,4,1", "FTP STOR A.BIN" gives the single entry "FTP STOR A.BIN as FTP TYPE I".
    QStringList transfers;
    QString type = QStringLiteral("?");
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QString& line = log[i];
        // A login starts a new connection, and a type set on the one before does not carry over to
        // it. Without this reset a client that forgot to send TYPE after reconnecting would go
        // unnoticed.
        if (line.startsWith(u"FTP LOGIN "))
            type = QStringLiteral("?");
        else if (line.startsWith(u"FTP TYPE "))
            type = line;
        else if (line.startsWith(u"FTP STOR ") || line.startsWith(u"FTP RETR ")) {
            // Looks at the line directly before, so a TYPE between PORT and the transfer would be
            // reported as "without PORT". The test on i keeps a transfer in the first line from
            // reading before the list.
            const bool afterPort = i > 0 && log[i - 1].startsWith(u"FTP PORT 127,0,0,1,");
            transfers << line + (afterPort ? QStringLiteral(" as ") + type : QStringLiteral(" without PORT"));
        }
    }
    return transfers;
}

// A listing line in the terminal's fixed columns, with the name at character 58.
QString listLine(const QString& name)
{
    // The size is padded to ten columns, which makes the part before the name 57 characters long:
    // the name starts at index 57 counted from 0. The cut-off length in listingsThroughTheRule is
    // worked out from this number.
    return QStringLiteral("-rw-rw-rw-   1 root     root     %1 Jan 01 00:00 ").arg(1, 10) + name;
}

QString rawLine(const FindData& data)
{
    // Reads up to the first NUL, so the line has to end with one inside the array. Latin-1 turns
    // each byte into one character, which keeps string positions equal to byte positions.
    return QString::fromLatin1(data.line.data());
}

// What a ScriptedServer does on its data connections.
struct DataPlan {
    // Source addresses, used in this order. An empty list opens no connection and also sends no
    // "226", so the client is left waiting for its data connection.
    QList<QByteArray> from;
    // Uses the first address alone: sendData returns as soon as that connection is made.
    bool silent = false;
    // Connects from the first address during PORT, and answers a STOR only once its data has ended.
    bool answerAfterData = false;
};

// A one-connection peer on loopback that speaks from a script, for replies no real server sends
// on demand: the greeting, then for each command the reply given for its verb ("502" for others).
// After a "150" reply it opens data connections to the last PORT from the addresses of `data`:
// each sends "data from <address>" and closes, and "226" follows; or, for a silent plan, the one
// connection stays open and says nothing. For a STOR it keeps what arrives instead of sending.
class ScriptedServer {
public:
    // Binds to port 0 so that the system picks a free port and tests can run side by side. If any
    // step fails no thread is started and port() stays 0, which tests can check before they
    // connect.
    ScriptedServer(QByteArray greeting, Replies replies, bool closeAfterGreeting, DataPlan data = {})
        : m_greeting(std::move(greeting))
        , m_replies(std::move(replies))
        , m_closeAfterGreeting(closeAfterGreeting)
        , m_data(std::move(data))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback("127.0.0.1", 0);
        // In and out parameter of getsockname, which replaces the 0 in address with the port the
        // system chose.
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started once the socket listens, so a client may connect at once: its connection waits
        // in the backlog until serve() accepts it.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        // A thread waiting in readable() sees the flag after at most one poll of 50 ms. The join
        // has to come before the listener is closed and before the members go, since serve() uses
        // them to the end.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // In host byte order; 0 means that the constructor could not set up the listener.
    quint16 port() const { return m_port; }
    // Whether another socket of this user could listen on the port of the last PORT while the
    // client waited there (-1 before any PORT): the connection could then go to that socket.
    int portShared() const { return m_portShared; }
    // What each host's data connection delivered for a STOR.
    QMap<QByteArray, QByteArray> stored() const
    {
        // Returns a copy made under the lock, because the server thread may still be adding to the
        // map while a test reads it.
        const std::lock_guard lock(m_storedMutex);
        return m_stored;
    }

private:
    // Takes a numeric IPv4 address. Port 0 leaves the choice to the system, for the listener as
    // well as for the source end of a data connection.
    static sockaddr_in loopback(const char* host, quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        return address;
    }
    // Waits for `fd` to become readable, giving up when the test is over.
    bool readable(int fd)
    {
        // A peer that closes also wakes the poll; the recv that follows then returns 0 and tells
        // the caller of the end.
        pollfd p{fd, POLLIN, 0};
        // Polls in short slices instead of blocking without limit, so that a client that sends
        // nothing more cannot keep the destructor waiting in join.
        while (!m_stop) {
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    // Takes PORT's argument, four address fields and two port fields, and returns a connected
    // socket that the caller has to close, or -1. The port is the fifth field times 256 plus the
    // sixth: "127,0,0,1,195,80" gives 195 * 256 + 80 = 50000.
    static int connectData(const QByteArray& port, const QByteArray& fromHost)
    {
        const QList<QByteArray> parts = port.split(',');
        // Covers a transfer command that came without any PORT: the empty argument splits into one
        // part.
        if (parts.size() != 6)
            return -1;
        const sockaddr_in to = loopback("127.0.0.1", quint16(parts[4].toInt() * 256 + parts[5].toInt()));
        const sockaddr_in from = loopback(fromHost.constData(), 0);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Tries what a second program would have to do to listen on the client's port, with both reuse
    // options set. On Linux this works if the first socket allows sharing too, so false here means
    // the client holds the port for itself. An argument without six fields also gives false.
    static bool canShare(const QByteArray& port)
    {
        const QList<QByteArray> parts = port.split(',');
        if (parts.size() != 6)
            return false;
        const sockaddr_in at = loopback("127.0.0.1", quint16(parts[4].toInt() * 256 + parts[5].toInt()));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        // The chain stops at the first step that fails. The listen counts too: two sockets may be
        // allowed to bind to one port although they cannot both listen there.
        const bool shared = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
                            ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                            ::listen(fd, 1) == 0;
        // Closed before the answer to PORT goes out, so the probe cannot catch the data connection
        // that is meant for the client.
        if (fd >= 0)
            ::close(fd);
        return shared;
    }
    // Reads the data connection to its end, keeps what came from `host`, and closes it.
    void keepData(int fd, const QByteArray& host)
    {
        // Takes over the descriptor and closes it itself, so no caller may use it afterwards.
        QByteArray got;
        char buffer[4096];
        ssize_t received;
        // Ends when the client closes its side, on a socket error or when the test is over. In the
        // last case readable() is false and received is not looked at.
        while (readable(fd) && (received = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, received);
        ::close(fd);
        // Locked after the reading, so stored() does not have to wait for a slow transfer. Both
        // callers send "226" after this has returned, so once a send has succeeded its data can be
        // found in the map.
        const std::lock_guard lock(m_storedMutex);
        m_stored[host] = got;
    }
    // Connects from each host in turn: sends "data from HOST", or for a STOR keeps what arrives.
    void sendData(int peer, const QByteArray& port, int& silentData, bool storing)
    {
        // Serves the addresses one after the other, each connection finished before the next is
        // opened. That order lets a test put a stranger ahead of the terminal.
        for (const QByteArray& host : m_data.from) {
            const int fd = connectData(port, host);
            // Handed out before the check for failure, so silentData may be -1; serve() tests for
            // that before closing it. Returning here also skips the "226".
            if (m_data.silent) {
                silentData = fd;
                return;
            }
            // An address that cannot connect is passed over, and the "226" still follows for the
            // list as a whole.
            if (fd < 0)
                continue;
            if (storing) {
                keepData(fd, host);
                continue;
            }
            // MSG_NOSIGNAL matters for the send below: the client may already have closed the
            // connection of an address it does not accept, and the SIGPIPE would end the whole
            // test program.
            const QByteArray payload = "data from " + host;
            ::send(fd, payload.constData(), size_t(payload.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
        // Without addresses the client gets no completion either, so a fetch or send in that row
        // ends by the client's own timeout.
        if (!m_data.from.isEmpty()) {
            // The array form lets sizeof give the length at compile time; one is taken off for the
            // closing NUL, which must not go out on the wire.
            static const char done[] = "226 Transfer complete.\r\n";
            ::send(peer, done, sizeof done - 1, MSG_NOSIGNAL);
        }
    }
    // The server thread's whole life: one accepted connection, served until the client closes it,
    // the script closes it or the test ends. A second connection attempt is never accepted, so a
    // test that needs to reconnect uses SimTerminal.
    void serve()
    {
        if (!readable(m_listener))
            return;
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        // Stays open until the command connection ends, since closing it earlier would look to the
        // client like the end of the file.
        int silentData = -1;
        // A connection made during PORT and not yet used; -1 when there is none. The STOR that
        // uses it sets it back to -1.
        int earlyData = -1;
        QByteArray port;
        ::send(peer, m_greeting.constData(), size_t(m_greeting.size()), MSG_NOSIGNAL);
        // Bytes received but not yet handled. TCP keeps no message borders: one read may bring
        // several pipelined commands or half of one.
        QByteArray pending;
        // With closeAfterGreeting the loop is skipped and the connection closes right behind the
        // greeting, which puts its end inside an unfinished multi-line reply.
        while (!m_closeAfterGreeting && readable(peer)) {
            char buffer[512];
            const ssize_t received = ::recv(peer, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            pending.append(buffer, received);
            qsizetype end;
            bool closing = false;
            // Handles each complete line and leaves the rest: "DELE A.BIN\r\nDE" answers one DELE
            // and keeps "DE" for the next read. Testing closing first stops the commands behind
            // one that ended the connection.
            while (!closing && (end = pending.indexOf("\r\n")) >= 0) {
                const QList<QByteArray> words = pending.left(end).split(' ');
                // The two extra bytes are the CR LF; words was copied out before they are removed.
                pending.remove(0, end + 2);
                if (words.first() == "PORT") {
                    // value(1) gives an empty array for a PORT without an argument, which
                    // connectData and canShare then turn down.
                    port = words.value(1);
                    // Probed before the reply goes out, while the client still has to be listening
                    // on the port it has just announced. The result is 1 or 0, so a test that
                    // expects 0 also proves that a PORT arrived at all.
                    m_portShared = canShare(port) ? 1 : 0;
                    if (m_data.answerAfterData)
                        earlyData = connectData(port, m_data.from.value(0));
                }
                // Reads the file to its end before the STOR gets any answer. A client that held
                // its data back until the preliminary reply would wait for the server while the
                // server waits for it, and the test would end in a timeout.
                const bool storedFirst = words.first() == "STOR" && earlyData >= 0;
                if (storedFirst) {
                    keepData(earlyData, m_data.from.value(0));
                    earlyData = -1;
                }
                // The table is looked up by the command word alone, so each command of one kind
                // gets the same answer throughout a test.
                const QByteArray reply = m_replies.value(words.first(), "502 Not implemented.\r\n");
                // An empty reply in the table means hanging up: nothing is sent, and the
                // connection closes instead.
                closing = reply.isEmpty();
                ::send(peer, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                // The data is already in, so the "226" follows the scripted reply at once and
                // sendData is not called, which would open a second connection.
                if (storedFirst) {
                    static const char done[] = "226 Transfer complete.\r\n";
                    ::send(peer, done, sizeof done - 1, MSG_NOSIGNAL);
                } else if (reply.startsWith("150")) {
                    // Reached by any command that the script answers with "150", even a DELE. The
                    // out-of-step tests leave the data plan empty, so nothing is opened or sent
                    // for them there.
                    sendData(peer, port, silentData, words.first() == "STOR");
                }
            }
            if (closing)
                break;
        }
        // Reached when the client closes its command connection or the test ends; until then the
        // silent connection must look alive.
        if (silentData >= 0)
            ::close(silentData);
        ::close(peer);
    }

    QByteArray m_greeting;
    Replies m_replies;
    bool m_closeAfterGreeting;
    DataPlan m_data;
    // -1 until the socket is made, so the destructor can tell whether there is anything to close.
    int m_listener = -1;
    quint16 m_port = 0;
    // Written by the server thread and read by the test without the mutex, hence atomic; m_stop
    // crosses the other way.
    std::atomic<int> m_portShared{-1};
    // Mutable so that the const stored() can lock it.
    mutable std::mutex m_storedMutex;
    QMap<QByteArray, QByteArray> m_stored;
    std::atomic<bool> m_stop{false};
    // Declared last, so every member that serve() reads is already initialised when the thread
    // begins.
    std::thread m_thread;
};

} // namespace

// Qt Test runs each slot once, or once for each row of the slot of the same name ending in _data.
// A failed QVERIFY or QCOMPARE returns from the slot, so cleaning up is left to destructors. The
// peer is declared before the client and so outlives it, which lets the client end its connections
// against a running server.
class FtpServiceTest : public QObject {
    Q_OBJECT
private slots:
    void connecting_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        // Expected lastError. The body derives the rest from it: err::Success also means a valid
        // handle, anything else kNoHandle.
        QTest::addColumn<std::uint32_t>("error");
        QTest::newRow("logged in") << QStringList{} << "127.0.0.1" << kPassword << err::Success;
        QTest::newRow("wrong password") << QStringList{} << "127.0.0.1"
                                        << "wrong" << err::PasswordFailure;
        QTest::newRow("nothing listens")
            << QStringList{"--refuse-ftp"} << "127.0.0.1" << kPassword << err::CannotConnect;
        // The top-level domain "invalid" is reserved and resolves nowhere, so the row does not
        // depend on the network of the machine it runs on.
        QTest::newRow("name does not resolve")
            << QStringList{} << "terminal.invalid" << kPassword << err::NameNotResolved;
    }

    void connecting()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(std::uint32_t, error);
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = simArguments}), qPrintable(sim.errorText()));
        Client client;

        // Calls connectTo directly because the host comes from the row, which Client::connect
        // would replace with the simulator's own.
        const InternetHandle connection =
            client.ftp.connectTo(client.session, host, sim.ftpPort(), kLogin, password);

        // Compared before startDirectory is called, so that it is the error of the connection
        // attempt that is checked.
        QCOMPARE(client.ftp.lastError(), error);
        // The handle and the error code have to agree; a handle returned along with an error would
        // lead callers to use a failed connection.
        QCOMPARE(connection != kNoHandle, error == err::Success);
        if (error == err::Success) {
            QCOMPARE(client.ftp.startDirectory(connection), QStringLiteral("/fr0/APP"));
            QVERIFY(sim.log().contains("FTP LOGIN default"));
        }
        if (error == err::PasswordFailure)
            QVERIFY(client.ftp.lastResponse().startsWith("530"));
    }

    void transfers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<TransferType>("type");
        QTest::addColumn<QByteArray>("content");
        // The lone LF, the blank line and the byte 0xE9 would each show a conversion: ASCII type
        // has to bring them back byte for byte. The hex escape ends safely because a backslash
        // follows it; a letter from a to f there would become part of the number.
        QTest::newRow("INI file with CR LF, ASCII")
            << "SETUP.INI" << TransferType::Ascii
            << QByteArray("[General]\r\nIdx=1\r\n\r\nName=caf\xE9\r\nbare\nline\r\n");
        // Covers NUL, CR, LF and all bytes above 127, which text handling anywhere on the way
        // would change or cut off.
        QByteArray everyByte(256, '\0');
        for (int i = 0; i < 256; ++i)
            everyByte[i] = char(i);
        QTest::newRow("all 256 byte values, binary") << "ALL.BIN" << TransferType::Binary << everyByte;
        // 300 * 1024 + 7 is 307207 bytes; the odd 7 makes the last buffer a partly filled one.
        QTest::newRow("several buffers' worth, binary")
            << "BIG.BIN" << TransferType::Binary << randomBytes(300 * 1024 + 7);
        QTest::newRow("empty file, ASCII") << "EMPTY.TXT" << TransferType::Ascii << QByteArray();
        // Up to 16 KB a file is sent before the terminal's preliminary reply; one byte more waits.
        QTest::newRow("16 KB, binary") << "EARLY.BIN" << TransferType::Binary << randomBytes(16 * 1024);
        QTest::newRow("16 KB and a byte, binary")
            << "LATE.BIN" << TransferType::Binary << randomBytes(16 * 1024 + 1);
    }

    // Sends the row's content, checks it on the terminal, then fetches it back under another local
    // name. A fault in both directions that cancels itself out would still be seen in the middle
    // check.
    void transfers()
    {
        QFETCH(QString, name);
        QFETCH(TransferType, type);
        QFETCH(QByteArray, content);
        // A terminal that knows only PORT: EPRT and PASV would be refused.
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--refuse-eprt", "--refuse-pasv"}}),
                 qPrintable(sim.errorText()));
        Client client;
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        const QString sent = local.filePath("sent");
        const QString received = local.filePath("received");
        QVERIFY(writeFile(sent, content));

        QVERIFY(client.ftp.sendFile(client.connection, sent, name, type));
        QCOMPARE(client.ftp.lastError(), err::Success);
        QCOMPARE(sim.fileContent("/fr0/APP/" + name), content);

        QVERIFY(client.ftp.fetchFile(client.connection, name, received, type));
        QCOMPARE(client.ftp.lastError(), err::Success);
        QCOMPARE(readFile(received), content);
        // Hidden files are listed too, so a temporary file left behind by either transfer fails
        // the test. entryList sorts by name, hence "received" first.
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"received", "sent"}));

        // Each transfer right after its PORT, with the type asked for in force.
        const QString typeLine = type == TransferType::Ascii ? "FTP TYPE A" : "FTP TYPE I";
        // One copy is taken for both checks, so they look at the same lines.
        const QStringList log = sim.log();
        QCOMPARE(transfersWithType(log), (QStringList{"FTP STOR " + name + " as " + typeLine,
                                                      "FTP RETR " + name + " as " + typeLine}));
        // The options above make the terminal refuse EPRT and PASV; this also makes sure that the
        // client does not even try them first, which would cost a round trip for each file.
        for (const QString& line : log)
            QVERIFY2(!line.startsWith("FTP EPRT") && !line.startsWith("FTP PASV") &&
                         !line.startsWith("FTP EPSV"),
                     qPrintable(line));
    }

    // A file on a slow link: the handler hears of it while it moves, and once more at its end.
    void activityDuringFiles()
    {
        // The rate limit stretches the transfer so that the handler is called while bytes are
        // still moving, not just at the end.
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--rate-limit", "2M"}}), qPrintable(sim.errorText()));
        Client client;
        QVERIFY(client.connect(sim));
        QList<FtpActivity> reports;
        // Returning true lets the call go on. The handler stays set for both directions, so the
        // list is emptied at the start of each.
        client.ftp.setActivityHandler([&](const FtpActivity& activity) {
            reports << activity;
            return true;
        });
        QTemporaryDir local;
        const QByteArray content = randomBytes(1536 * 1024);
        QVERIFY(writeFile(local.filePath("BIG.BIN"), content));

        // Sending comes first because the fetch reads back the file that the send has stored.
        for (const bool sending : {true, false}) {
            reports.clear();
            QVERIFY(sending ? client.ftp.sendFile(client.connection, local.filePath("BIG.BIN"), "BIG.BIN",
                                                  TransferType::Binary)
                            : client.ftp.fetchFile(client.connection, "BIG.BIN", local.filePath("BACK.BIN"),
                                                   TransferType::Binary));
            // Drops reports that name no file or another one, so the counts and the order below
            // concern the transfer alone.
            const QList<FtpActivity> fileReports = [&] {
                QList<FtpActivity> own;
                for (const FtpActivity& a : reports)
                    if (a.file == u"BIG.BIN")
                        own << a;
                return own;
            }();
            // At least two are needed for the checks below: a first report that is not finished
            // and a last one that is.
            QVERIFY2(fileReports.size() >= 2, qPrintable(QString::number(fileReports.size())));
            // The count may stand still between two reports but must not go back.
            std::int64_t before = 0;
            for (const FtpActivity& a : fileReports) {
                QCOMPARE(a.sending, sending);
                // The simulator names no size when it sends; the sender knows its own.
                QCOMPARE(a.total, sending ? std::int64_t(content.size()) : -1);
                QVERIFY(a.done >= before);
                before = a.done;
            }
            QVERIFY(!fileReports.first().finished);
            QVERIFY(fileReports.last().finished);
            QCOMPARE(fileReports.last().done, std::int64_t(content.size()));
        }
        QCOMPARE(sim.fileContent("/fr0/APP/BIG.BIN"), content);
        QCOMPARE(readFile(local.filePath("BACK.BIN")), content);
    }

    // The handler stops a call: a file half-way (its connection goes, the local file stays as it
    // was), or a connection attempt that waits for a silent server.
    void activityStopsCall()
    {
        // The limit and the 4 MiB file leave plenty of the transfer outstanding when the handler
        // says stop.
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--rate-limit", "1M"}}), qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/BIG.BIN", randomBytes(4 * 1024 * 1024));
        Client client;
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        const QString target = local.filePath("BIG.BIN");
        QVERIFY(writeFile(target, "old"));
        // Set anew at each call of the handler, so the check below speaks for the last one, the
        // call that stops the transfer.
        bool nestedRefused = false;
        client.ftp.setActivityHandler([&](const FtpActivity& activity) {
            // A call from inside the handler would pull the running call's connection away.
            nestedRefused = !client.ftp.closeHandle(client.connection) &&
                            client.ftp.lastError() == err::TransferInProgress;
            // Goes on while nothing has arrived and stops at the first report with bytes in it, so
            // the cancel falls inside the file.
            return activity.done == 0;
        });

        QVERIFY(!client.ftp.fetchFile(client.connection, "BIG.BIN", target, TransferType::Binary));
        QCOMPARE(client.ftp.lastError(), err::OperationCancelled);
        QVERIFY(nestedRefused);
        // The fetch was to replace this file. Neither the part that arrived nor a temporary file
        // may be found in the folder afterwards.
        QCOMPARE(readFile(target), QByteArray("old"));
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"BIG.BIN"});
        // ConnectionAborted instead of InvalidHandle shows that the handle is still known although
        // its connection is gone; the caller still has to close it.
        QVERIFY(!client.ftp.setCurrentDirectory(client.connection, "/fr0/ETC"));
        QCOMPARE(client.ftp.lastError(), err::ConnectionAborted);

        SimTerminal silent;
        QVERIFY2(silent.start({.extraArguments = {"--silent"}}), qPrintable(silent.errorText()));
        // Bounds of a minute make sure that the handler ends the wait; with short ones a timeout
        // could do so first.
        Client waiting(FtpOptions{60000, 60000});
        // The handler returns true for calls 1 and 2 and false for the third, as 3 < 3 does not
        // hold. A final count of 3 shows that it was not asked again after its refusal. A report
        // that names a file would return false without being counted.
        int calls = 0;
        waiting.ftp.setActivityHandler(
            [&](const FtpActivity& activity) { return activity.file.isEmpty() && ++calls < 3; });
        QVERIFY(!waiting.connect(silent));
        QCOMPARE(waiting.ftp.lastError(), err::OperationCancelled);
        QCOMPARE(calls, 3);
    }

    // While files follow one another the next one's data port opens during the last one's end;
    // at no other time does a port of ours stay open between calls.
    void nextPortOnlyWhileFilesFollow()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        Client client;
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("A.DAT"), "a"));
        QVERIFY(writeFile(local.filePath("B.DAT"), randomBytes(100 * 1024)));
        // Sends a local file under its own name, so the name stands for both ends.
        const auto put = [&](const char* name) {
            return client.ftp.sendFile(client.connection, local.filePath(name), name, TransferType::Binary);
        };
        // The starting level, taken once the connection stands. The checks below are relative to
        // it, whatever else in the process may be listening.
        const int before = listeningSockets();

        QVERIFY(put("A.DAT"));
        // The transfer's own port is closed again by the time the call returns.
        QCOMPARE(listeningSockets(), before);
        client.ftp.setFilesFollow(true);
        QVERIFY(put("A.DAT"));
        QCOMPARE(listeningSockets(), before + 1);
        QVERIFY(put("B.DAT")); // through the port made during A.DAT's end
        // Still one: the waiting port was used up by B.DAT, and another was opened in its place.
        QCOMPARE(listeningSockets(), before + 1);
        client.ftp.setFilesFollow(false);
        // Turning the setting off closes the waiting port at once, without needing another
        // transfer to do it.
        QCOMPARE(listeningSockets(), before);

        QCOMPARE(sim.fileContent("/fr0/APP/A.DAT"), QByteArray("a"));
        QCOMPARE(sim.fileContent("/fr0/APP/B.DAT"), readFile(local.filePath("B.DAT")));
    }

    // Checks both sides of leaving TYPE out: it must not be repeated while it holds, and it must
    // not be missing when it does not.
    void typeSentWhenItChanges()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        QTemporaryDir local;
        const QString file = local.filePath("file");
        QVERIFY(writeFile(file, "content"));
        Client client;
        QVERIFY(client.connect(sim));

        QVERIFY(client.ftp.sendFile(client.connection, file, "A.BIN", TransferType::Binary));
        QVERIFY(client.ftp.sendFile(client.connection, file, "B.BIN", TransferType::Binary));
        QVERIFY(client.ftp.sendFile(client.connection, file, "C.INI", TransferType::Ascii));
        QVERIFY(client.ftp.fetchFile(client.connection, "C.INI", local.filePath("c"), TransferType::Ascii));
        QVERIFY(client.ftp.fetchFile(client.connection, "A.BIN", local.filePath("a"), TransferType::Binary));
        // A new connection knows nothing of the type the last one left in force.
        QVERIFY(client.ftp.closeHandle(client.connection));
        QVERIFY(client.connect(sim));
        QVERIFY(client.ftp.sendFile(client.connection, file, "D.BIN", TransferType::Binary));

        const QStringList log = sim.log();
        // The type in force has to be right for each of the six transfers, whether or not a TYPE
        // line was sent just for that one.
        QCOMPARE(transfersWithType(log),
                 (QStringList{"FTP STOR A.BIN as FTP TYPE I", "FTP STOR B.BIN as FTP TYPE I",
                              "FTP STOR C.INI as FTP TYPE A", "FTP RETR C.INI as FTP TYPE A",
                              "FTP RETR A.BIN as FTP TYPE I", "FTP STOR D.BIN as FTP TYPE I"}));
        QCOMPARE(log.filter(QRegularExpression("^FTP TYPE ")),
                 (QStringList{"FTP TYPE I", "FTP TYPE A", "FTP TYPE I", "FTP TYPE I"}));
    }

    // A type the server refused is not in force: the next transfer asks for it again.
    void refusedTypeAskedAgain()
    {
        // USER is answered with 230, which completes the login without a password. STOR is not in
        // the table and would get the 502 reply.
        ScriptedServer server("220 Ready.\r\n",
                              {{"USER", "230 In.\r\n"},
                               {"PWD", "257 \"/\"\r\n"},
                               {"TYPE", "504 Type not available.\r\n"},
                               {"PORT", "200 PORT ok.\r\n"}},
                              false);
        Client client;
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);
        QVERIFY(connection != kNoHandle);
        QTemporaryDir local;
        const QString file = local.filePath("file");
        QVERIFY(writeFile(file, "content"));

        // The second round is the real check. A client that took the refused type as set would
        // leave TYPE out and end on another reply than the 504.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(!client.ftp.sendFile(connection, file, "A.BIN", TransferType::Binary));
            QCOMPARE(client.ftp.lastError(), err::ExtendedError);
            QVERIFY2(client.ftp.lastResponse().startsWith("504"), qPrintable(client.ftp.lastResponse()));
        }
    }

    void failedGetKeepsLocalFile_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<std::uint32_t>("error");
        // How the last reply must begin; empty where no reply came, and then it is not checked.
        QTest::addColumn<QString>("reply");
        QTest::newRow("data connection drops half-way")
            << QStringList{"--drop-data", "PART.BIN"} << err::ExtendedError << "426";
        QTest::newRow("terminal refuses the file")
            << QStringList{"--fail-retr", "PART.BIN"} << err::ExtendedError << "550";
        // With no reply to RETR the fetch can end only by the client's bound, which the body sets
        // low for this row.
        QTest::newRow("terminal never answers") << QStringList{"--hang", "RETR"} << err::Timeout << "";
    }

    void failedGetKeepsLocalFile()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(std::uint32_t, error);
        QFETCH(QString, reply);
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = simArguments}), qPrintable(sim.errorText()));
        // 400 KiB, so that a dropped data connection can leave a part of the file received.
        sim.putFile("/fr0/APP/PART.BIN", randomBytes(400 * 1024));
        Client client({2000, 1000});
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        const QString target = local.filePath("PART.BIN");
        // Stands in the place the fetch writes to, so the comparison at the end shows whether a
        // failed fetch touched it.
        QVERIFY(writeFile(target, "the project as it was"));

        QVERIFY(!client.ftp.fetchFile(client.connection, "PART.BIN", target, TransferType::Binary));

        QCOMPARE(client.ftp.lastError(), error);
        if (!reply.isEmpty())
            QVERIFY2(client.ftp.lastResponse().startsWith(reply), qPrintable(client.ftp.lastResponse()));
        QCOMPARE(readFile(target), QByteArray("the project as it was"));
        // Catches a temporary file left beside the target, hidden or not.
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"PART.BIN"});
    }

    void timeouts_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        // Chooses the call made in timeouts(). The last branch there has no test of its own, so a
        // misspelt word would run the large send.
        QTest::addColumn<QString>("operation");
        QTest::newRow("no greeting") << QStringList{"--silent"} << "connect";
        QTest::newRow("no reply to LIST") << QStringList{"--hang", "LIST"} << "list";
        QTest::newRow("no reply to DELE") << QStringList{"--hang", "DELE"} << "delete";
        QTest::newRow("no reply to STOR") << QStringList{"--hang", "STOR"} << "put";
        // Each byte comes well within the bound, but less than 1 KiB within any bound's span.
        QTest::newRow("LIST trickling") << QStringList{"--trickle", "0.2"} << "list";
        QTest::newRow("RETR trickling") << QStringList{"--trickle", "0.2"} << "get";
        // Larger than what the two sides' socket buffers hold, so that the sender has to wait.
        QTest::newRow("STOR read slowly") << QStringList{"--trickle-stor", "0.2"} << "put large";
    }

    void timeouts()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, operation);
        // Long enough that every reply before the one withheld comes in time on a loaded machine.
        constexpr int kBoundMs = 3000;
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = simArguments}), qPrintable(sim.errorText()));
        Client client({kBoundMs, kBoundMs});
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("A.TXT"), "a"));
        // The file for the trickling fetch: long enough that its bytes, coming one by one, cannot
        // all arrive within the bound.
        sim.putFile("/fr0/APP/B.TXT", QByteArray(4096, 'b'));
        if (operation == "put large")
            QVERIFY(writeFile(local.filePath("LARGE.BIN"), QByteArray(64 * 1024 * 1024, 'l')));
        // Connecting is part of the setup except in the row that measures it. It happens before
        // the clock starts, so the login does not count towards the bound.
        if (operation != "connect")
            QVERIFY(client.connect(sim));

        QElapsedTimer clock;
        clock.start();
        bool done = false;
        FindData data;
        if (operation == "connect")
            done = client.connect(sim);
        else if (operation == "list")
            done = client.ftp.findFirstFile(client.connection, "*.*", data) != kNoHandle;
        else if (operation == "get")
            done = client.ftp.fetchFile(client.connection, "B.TXT", local.filePath("B.TXT"),
                                        TransferType::Binary);
        else if (operation == "delete")
            done = client.ftp.deleteFile(client.connection, "A.TXT");
        else if (operation == "put")
            done = client.ftp.sendFile(client.connection, local.filePath("A.TXT"), "A.TXT",
                                       TransferType::Binary);
        else
            done = client.ftp.sendFile(client.connection, local.filePath("LARGE.BIN"), "LARGE.BIN",
                                       TransferType::Binary);
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!done);
        QCOMPARE(client.ftp.lastError(), err::Timeout);
        // With a bound of 3000 the call has to take from 2900 up to just under 8000 ms. The lower
        // limit keeps an early failure from passing as a timeout; the upper one leaves room for a
        // loaded machine.
        QVERIFY2(elapsed >= kBoundMs - 100 && elapsed < kBoundMs + 5000,
                 qPrintable(QString::number(elapsed)));
        if (operation != "connect") {
            // The connection is closed: later calls fail at once, and its handle closes exactly once.
            clock.restart();
            // The handle outlives its connection here too: the error is ConnectionAborted until
            // the handle is closed and InvalidHandle afterwards.
            QVERIFY(!client.ftp.setCurrentDirectory(client.connection, "/fr0/ETC"));
            QCOMPARE(client.ftp.lastError(), err::ConnectionAborted);
            // Under 1500 ms: the call must not wait out another bound on a connection already
            // known to be lost.
            QVERIFY(clock.elapsed() < kBoundMs / 2);
            // The simulator notes the disconnect in its own time, so the log is asked repeatedly
            // instead of once.
            QTRY_VERIFY(sim.log().contains("FTP DISCONNECT"));
            QVERIFY(client.ftp.closeHandle(client.connection));
            QVERIFY(!client.ftp.closeHandle(client.connection));
            QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        }
    }

    // An FTP command ends at its line break, so an argument with one inside would turn into two
    // commands. Each such row carries a DELE for a file that has to survive. CR and LF are tried
    // singly as well as together.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::newRow("put, CR LF in the name") << "put"
                                                << "X.TXT\r\nDELE VICTIM.TXT";
        QTest::newRow("get, LF in the name") << "get"
                                             << "X.TXT\nDELE VICTIM.TXT";
        QTest::newRow("delete, CR in the name") << "delete"
                                                << "X.TXT\rDELE VICTIM.TXT";
        QTest::newRow("change directory, LF") << "cwd"
                                              << "/fr0\nDELE VICTIM.TXT";
        QTest::newRow("list, CR LF in the pattern") << "list"
                                                    << "*.*\r\nDELE VICTIM.TXT";
        // The euro sign has no code in ISO 8859-1. Sending some replacement for it would address a
        // file other than the one asked for, so the name has to be refused.
        QTest::newRow("put, name outside ISO 8859-1") << "put" << QStringLiteral("VICTIM\u20AC.TXT");
        QTest::newRow("login, CR LF in the user") << "user"
                                                  << "default\r\nDELE VICTIM.TXT";
        QTest::newRow("login, LF in the password") << "password"
                                                   << "secret\nDELE VICTIM.TXT";
    }

    void refusedArguments()
    {
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/VICTIM.TXT", "keep me");
        Client client;
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("X.TXT"), "x"));
        // The login rows make the connection attempt itself the call under test, so they must not
        // connect beforehand.
        const bool login = operation == "user" || operation == "password";
        if (!login)
            QVERIFY(client.connect(sim));

        // Starts as true, so a row whose call did not set it would fail instead of passing
        // unnoticed.
        bool done = true;
        FindData data;
        if (operation == "put")
            done = client.ftp.sendFile(client.connection, local.filePath("X.TXT"), argument,
                                       TransferType::Binary);
        else if (operation == "get")
            done = client.ftp.fetchFile(client.connection, argument, local.filePath("Y.TXT"),
                                        TransferType::Binary);
        else if (operation == "delete")
            done = client.ftp.deleteFile(client.connection, argument);
        else if (operation == "cwd")
            done = client.ftp.setCurrentDirectory(client.connection, argument);
        else if (operation == "list")
            done = client.ftp.findFirstFile(client.connection, argument, data) != kNoHandle;
        else
            done = client.ftp.connectTo(client.session, sim.host(), sim.ftpPort(),
                                        operation == "user" ? argument : kLogin,
                                        operation == "password" ? argument : kPassword) != kNoHandle;

        QVERIFY(!done);
        // InvalidParameter tells this apart from a refusal by the terminal, which would be
        // ExtendedError.
        QCOMPARE(client.ftp.lastError(), err::InvalidParameter);
        QCOMPARE(sim.fileContent("/fr0/APP/VICTIM.TXT"), QByteArray("keep me"));
        // A refused fetch must not create its local file either.
        QVERIFY(!QFile::exists(local.filePath("Y.TXT")));
        if (login) {
            // Not even a LOGIN line is there, so the refusal came before the terminal had anything
            // to log.
            QVERIFY(sim.log().isEmpty());
        } else {
            // Nothing of the argument went out, and the connection is still in step with the terminal.
            QVERIFY(client.ftp.deleteFile(client.connection, "VICTIM.TXT"));
            const QStringList log = sim.log();
            // The one line left is the plain delete made just above. A DELE that had slipped
            // through from the argument would show up as a second one.
            QCOMPARE(log.filter("VICTIM"), QStringList{"FTP DELE VICTIM.TXT"});
            QVERIFY(log.filter("X.TXT").isEmpty());
        }
    }

    void serverRefusals_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        // Compared with the start of the last reply, so a row may give the code alone or the full
        // text.
        QTest::addColumn<QString>("reply");
        QTest::newRow("delete a missing file") << QStringList{} << "delete"
                                               << "NONE.TXT"
                                               << "550";
        QTest::newRow("delete refused") << QStringList{"--fail-dele", "A.TXT"} << "delete"
                                        << "A.TXT"
                                        << "550 Cannot delete A.TXT.";
        QTest::newRow("store refused") << QStringList{"--fail-stor", "NEW.TXT"} << "put"
                                       << "NEW.TXT"
                                       << "550 Cannot store NEW.TXT.";
        QTest::newRow("change to a missing directory") << QStringList{} << "cwd"
                                                       << "/fr0/NONE"
                                                       << "550";
    }

    // Separates a refusal by the terminal from a broken connection: the call fails, and the next
    // one on the same connection has to work.
    void serverRefusals()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(QString, reply);
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = simArguments}), qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/A.TXT", "a");
        Client client;
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("NEW.TXT"), "new"));

        bool done = true;
        if (operation == "delete")
            done = client.ftp.deleteFile(client.connection, argument);
        else if (operation == "put")
            done = client.ftp.sendFile(client.connection, local.filePath("NEW.TXT"), argument,
                                       TransferType::Ascii);
        else
            done = client.ftp.setCurrentDirectory(client.connection, argument);

        QVERIFY(!done);
        // ExtendedError means that the reason is in the terminal's own words, to be read from
        // lastResponse.
        QCOMPARE(client.ftp.lastError(), err::ExtendedError);
        QVERIFY2(client.ftp.lastResponse().startsWith(reply), qPrintable(client.ftp.lastResponse()));
        // The connection goes on, still in the login directory.
        QVERIFY(client.ftp.sendFile(client.connection, local.filePath("NEW.TXT"), "MARK.TXT",
                                    TransferType::Ascii));
        // Found in the login directory, so the refused directory change has not moved the
        // connection elsewhere.
        QVERIFY(sim.filesIn("/fr0/APP").contains("MARK.TXT"));
        QVERIFY(sim.filesIn("/fr0/APP").contains("A.TXT"));
        // The success has cleared the ExtendedError of the refused call; the calls on the
        // simulator in between do not touch the client's state.
        QCOMPARE(client.ftp.lastError(), err::Success);
    }

    void localFileFailures_data()
    {
        QTest::addColumn<QString>("operation");
        // Relative to the temporary folder, in which the body creates just "folder" and "pipe";
        // the other names are missing on purpose.
        QTest::addColumn<QString>("localName");
        QTest::addColumn<std::uint32_t>("error");
        QTest::newRow("put from a missing file") << "put"
                                                 << "missing.bin" << err::FileNotFound;
        QTest::newRow("put from a folder") << "put"
                                           << "folder" << err::AccessDenied;
        // No writer ever comes: the send must neither wait for one nor stream a pipe.
        QTest::newRow("put from a pipe") << "put"
                                         << "pipe" << err::AccessDenied;
        QTest::newRow("get into a missing folder") << "get"
                                                   << "nowhere/A.TXT" << err::AccessDenied;
        QTest::newRow("get onto a folder") << "get"
                                           << "folder" << err::AccessDenied;
    }

    void localFileFailures()
    {
        QFETCH(QString, operation);
        QFETCH(QString, localName);
        QFETCH(std::uint32_t, error);
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        // The sends aim at this same name, so its content also shows that a failed send has not
        // emptied or replaced it on the terminal.
        sim.putFile("/fr0/APP/A.TXT", "a");
        Client client;
        QVERIFY(client.connect(sim));
        QTemporaryDir local;
        QVERIFY(QDir(local.path()).mkdir("folder"));
        // encodeName gives the path in the form the system calls expect. The listing below needs
        // QDir::System to show the pipe.
        QCOMPARE(::mkfifo(QFile::encodeName(local.filePath("pipe")).constData(), 0600), 0);
        const QString path = local.filePath(localName);

        const bool done = operation == "put"
                              ? client.ftp.sendFile(client.connection, path, "A.TXT", TransferType::Binary)
                              : client.ftp.fetchFile(client.connection, "A.TXT", path, TransferType::Binary);

        QVERIFY(!done);
        QCOMPARE(client.ftp.lastError(), error);
        QCOMPARE(sim.fileContent("/fr0/APP/A.TXT"), QByteArray("a"));
        // Neither the missing folder nor a temporary file has been created, and both entries made
        // above are still there.
        QCOMPARE(QDir(local.path())
                     .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"folder", "pipe"}));
        // A fetch onto a folder must not leave its temporary file inside that folder either.
        QVERIFY(QDir(local.filePath("folder")).isEmpty());
        // A local failure is found before the terminal is asked for anything.
        QVERIFY(sim.log().filter(QRegularExpression("^FTP (TYPE|PORT|STOR|RETR)")).isEmpty());
    }

    void listingsThroughTheRule()
    {
        // 57 characters of fixed columns and 300 of name make 357, well over the 259 that a raw
        // line can hold.
        const QString longLine = listLine(QString(300, u'L'));
        SimTerminal sim;
        QVERIFY2(sim.start({.extraArguments = {"--extra-line", "short", "--extra-line", longLine,
                                               "--extra-line", listLine("../x")}}),
                 qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/B.TXT", "b");
        sim.putFile("/fr0/APP/A.IPP", "a");
        sim.putFile("/fr0/ETC/ONE.INI", "1");
        sim.putFile("/fr0/ETC/TWO.INI", "2");
        sim.putFile("/fr0/ETC/NOT.TXT", "x");
        Client client;
        QVERIFY(client.connect(sim));

        // The raw lines: find-first gives the first one, NUL-padded; a long line is cut at 259.
        FindData data;
        // Filled with a visible character first, so that bytes the call leaves unwritten are told
        // apart from the NULs it has to put there.
        data.line.fill('#');
        const InternetHandle find = client.ftp.findFirstFile(client.connection, "*.*", data);
        QVERIFY(find != kNoHandle);
        QCOMPARE(rawLine(data), QStringLiteral("total 7"));
        // "total 7" is seven characters long, so everything from index 7 on is padding.
        QVERIFY(std::all_of(data.line.begin() + 7, data.line.end(), [](char c) { return c == 0; }));
        QStringList lines;
        while (client.ftp.findNextFile(find, data))
            lines << rawLine(data);
        QCOMPARE(client.ftp.lastError(), err::NoMoreFiles);
        // Past the end the handle stays open and stays at the end, until it is closed.
        QVERIFY(!client.ftp.findNextFile(find, data));
        QCOMPARE(client.ftp.lastError(), err::NoMoreFiles);
        // The seven lines behind the total: two that come before the files, A.IPP, B.TXT and the
        // three extra lines. So index 3 is B.TXT and index 5 the long line.
        QCOMPARE(lines.size(), 7);
        // The blank before the name is at index 56, which puts the name itself at 57 as in
        // listLine.
        QCOMPARE(lines[3].indexOf(" B.TXT"), 56);
        QVERIFY(lines[3].endsWith(" B.TXT"));
        QCOMPARE(lines[5], longLine.left(259));
        QVERIFY(client.ftp.closeHandle(find));

        // Returns the names taken from a listing after the first `consumed` lines. A listing that
        // did not complete puts a marker with its error in front, so the comparison fails and
        // shows the reason.
        const auto names = [&](const QString& pattern, int consumed) {
            const RemoteFiles result = readRemoteListing(client.ftp, client.connection, pattern, consumed);
            QList<std::optional<QString>> taken;
            if (result.end != ListingEnd::Complete)
                taken << QStringLiteral("(listing ended with %1)").arg(result.error);
            for (const RemoteEntry& entry : result.files)
                taken << entry.name;
            return taken;
        };
        // Skipping 3 passes over the total and the two lines before A.IPP. "short" has no name
        // column and gives no name; the long line keeps 259 - 57 = 202 characters of its name;
        // "../x" comes through as it was sent.
        const QList<std::optional<QString>> app{"A.IPP", "B.TXT", std::nullopt, QString(202, u'L'), "../x"};
        QCOMPARE(names("*.*", 3), app);

        QVERIFY(client.ftp.setCurrentDirectory(client.connection, "/fr0/ETC"));
        const QList<std::optional<QString>> etc{"ONE.INI", "TWO.INI"};
        // Skipping 1 passes over the total alone, as a listing with this pattern starts with its
        // files right after it. NOT.TXT does not match and is absent.
        QCOMPARE(names("*.INI", 1), etc);

        // Nothing matches: the terminal still sends its "total" line, which is consumed.
        QVERIFY(names("*.IPP", 1).isEmpty());
    }

    // Follows handles of all three kinds through misuse and closing. A handle closed directly or
    // through its owner has to be reported as InvalidHandle from then on.
    void handles()
    {
        SimTerminal sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        sim.putFile("/fr0/APP/A.TXT", "a");
        Client client;
        QVERIFY(client.connect(sim));
        FindData data;

        QVERIFY(!client.ftp.findNextFile(kNoHandle, data));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        // A handle that is valid but of the wrong kind is refused like no handle at all: here a
        // connection in place of a find handle, below a session in place of a connection.
        QVERIFY(!client.ftp.findNextFile(client.connection, data));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        QVERIFY(!client.ftp.deleteFile(client.session, "A.TXT"));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);

        // A closed find handle is no handle any more.
        const InternetHandle first = client.ftp.findFirstFile(client.connection, "*.*", data);
        QVERIFY(first != kNoHandle);
        QVERIFY(client.ftp.closeHandle(first));
        QCOMPARE(client.ftp.lastError(), err::Success);
        QVERIFY(!client.ftp.findNextFile(first, data));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        QVERIFY(!client.ftp.closeHandle(first));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);

        // Closing a connection closes its open find handle.
        const InternetHandle open = client.ftp.findFirstFile(client.connection, "*.*", data);
        // The number differs from the one closed before, so code that still holds the old handle
        // cannot reach the new listing by mistake.
        QVERIFY(open != kNoHandle && open != first);
        QVERIFY(client.ftp.closeHandle(client.connection));
        QVERIFY(!client.ftp.findNextFile(open, data));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        QVERIFY(!client.ftp.closeHandle(open));
        QTRY_VERIFY(sim.log().contains("FTP DISCONNECT"));
        // The connection is ended with a QUIT, not just dropped.
        QVERIFY(sim.log().contains("FTP QUIT"));

        // Closing the session closes its connections; a closed session opens none.
        QVERIFY(client.connect(sim));
        // The log still holds the DISCONNECT of the first connection; without clearing it the wait
        // below would succeed at once and prove nothing.
        sim.clearLog();
        QVERIFY(client.ftp.closeHandle(client.session));
        QVERIFY(!client.ftp.deleteFile(client.connection, "A.TXT"));
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        QVERIFY(!client.ftp.closeHandle(client.connection));
        QTRY_VERIFY(sim.log().contains("FTP DISCONNECT"));
        // Uses connectTo itself to look at the returned handle; the simulator is running and the
        // login is right, so the closed session is the one reason to fail.
        QCOMPARE(client.ftp.connectTo(client.session, sim.host(), sim.ftpPort(), kLogin, kPassword),
                 kNoHandle);
        QCOMPARE(client.ftp.lastError(), err::InvalidHandle);
        // None of the deletes tried with unfit handles has reached the terminal.
        QCOMPARE(sim.fileContent("/fr0/APP/A.TXT"), QByteArray("a"));
    }

    void scriptedReplies_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<bool>("closeAfterGreeting");
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<std::uint32_t>("error");
        // Left empty where no usable reply was received; the body then skips the comparison.
        QTest::addColumn<QString>("lastReply");
        QTest::addColumn<QString>("startDirectory");
        // A refusal of the user name is LoginFailure, while a refused password in connecting() is
        // PasswordFailure.
        QTest::newRow("user name refused")
            << QByteArray("220 Ready.\r\n") << false << Replies{{"USER", "530 User unknown.\r\n"}}
            << err::LoginFailure << "530 User unknown."
            << "";
        QTest::newRow("terminal turns the login away")
            << QByteArray("421 Too many users.\r\n") << false << Replies{} << err::ExtendedError
            << "421 Too many users."
            << "";
        // The end of the connection inside a multi-line reply must not be waited out.
        QTest::newRow("closed inside a multi-line greeting")
            << QByteArray("220-Welcome\r\n220-more to come\r\n") << true << Replies{}
            << err::ConnectionAborted << ""
            << "";
        QTest::newRow("garbage instead of a reply")
            << QByteArray("Hello there\r\n") << false << Replies{} << err::ConnectionAborted << ""
            << "";
        // A multi-line reply ends at a line with the same code followed by a blank. "230not the
        // end" has no blank and " 230 nor this" starts with one, so both are text. In the PWD
        // reply a doubled quote stands for one, which makes the directory /fr0/a "b".
        QTest::newRow("multi-line replies, quoted directory")
            << QByteArray("220-Terminal\r\n220 Ready.\r\n") << false
            << Replies{{"USER", "331 Password?\r\n"},
                       {"PASS", "230-Welcome\r\n230not the end\r\n 230 nor this\r\n230 Logged in.\r\n"},
                       {"PWD", "257 \"/fr0/a \"\"b\"\"\" is the current directory.\r\n"}}
            << err::Success << "257 \"/fr0/a \"\"b\"\"\" is the current directory."
            << "/fr0/a \"b\"";
    }

    void scriptedReplies()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(bool, closeAfterGreeting);
        QFETCH(Replies, replies);
        QFETCH(std::uint32_t, error);
        QFETCH(QString, lastReply);
        QFETCH(QString, startDirectory);
        constexpr int kBoundMs = 3000;
        ScriptedServer server(greeting, replies, closeAfterGreeting);
        QVERIFY(server.port() != 0);
        Client client({kBoundMs, kBoundMs});

        QElapsedTimer clock;
        clock.start();
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);

        QCOMPARE(client.ftp.lastError(), error);
        QCOMPARE(connection != kNoHandle, error == err::Success);
        // Under 1500 ms, half the bound: these failures have to be recognised from what arrived,
        // not by running into a timeout.
        QVERIFY2(clock.elapsed() < kBoundMs / 2, qPrintable(QString::number(clock.elapsed())));
        if (!lastReply.isEmpty())
            QCOMPARE(client.ftp.lastResponse(), lastReply);
        // Also asked after a failed login, where the handle is kNoHandle and the answer has to be
        // an empty string.
        QCOMPARE(client.ftp.startDirectory(connection), startDirectory);
    }

    void multiLineReplyText()
    {
        // The last reply holds every line of a multi-line reply.
        ScriptedServer server("220 Ready.\r\n",
                              {{"USER", "230 In.\r\n"},
                               {"PWD", "257 \"/\"\r\n"},
                               {"DELE", "550-Cannot delete:\r\n550-the file is in use\r\n550 End.\r\n"}},
                              false);
        Client client;
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);
        QVERIFY(connection != kNoHandle);
        QVERIFY(!client.ftp.deleteFile(connection, "A.TXT"));
        QCOMPARE(client.ftp.lastError(), err::ExtendedError);
        // The line ends between the lines are kept as received; the one after the last line is
        // removed.
        QCOMPARE(client.ftp.lastResponse(),
                 QStringLiteral("550-Cannot delete:\r\n550-the file is in use\r\n550 End."));
    }

    // A terminal that connects only once it has answered the command (the usual order), for a
    // fetch and for a send: a small file goes out without waiting for that answer, but only to
    // the terminal itself.
    void dataConnection_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<QList<QByteArray>>("from");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("answerAfterData");
        QTest::addColumn<std::uint32_t>("error");
        QTest::addColumn<QByteArray>("content");
        for (const bool sending : {false, true}) {
            const char* way = sending ? "send" : "fetch";
            // The result when nothing gets through: a failed send has delivered nothing, and a
            // failed fetch leaves the local file with its "old" text.
            const QByteArray old = sending ? QByteArray() : QByteArray("old");
            QTest::addRow("%s: terminal never opens it", way)
                << sending << QList<QByteArray>{} << false << false << err::Timeout << old;
            QTest::addRow("%s: opened, then silent", way)
                << sending << QList<QByteArray>{"127.0.0.1"} << true << false << err::Timeout << old;
            // Only the terminal may deliver or take the file; a stranger who finds the port first
            // is turned away.
            QTest::addRow("%s: a stranger comes first", way)
                << sending << QList<QByteArray>{"127.0.0.2", "127.0.0.1"} << false << false << err::Success
                << (sending ? QByteArray("new") : QByteArray("data from 127.0.0.1"));
        }
        // Connected during PORT, the terminal answers the STOR once the data has ended: a small
        // file and its end go without waiting for that answer.
        QTest::addRow("send: terminal answers after the data")
            << true << QList<QByteArray>{"127.0.0.1"} << false << true << err::Success << QByteArray("new");
    }

    void dataConnection()
    {
        QFETCH(bool, sending);
        QFETCH(QList<QByteArray>, from);
        QFETCH(bool, silent);
        QFETCH(bool, answerAfterData);
        QFETCH(std::uint32_t, error);
        QFETCH(QByteArray, content);
        constexpr int kBoundMs = 3000;
        ScriptedServer server("220 Ready.\r\n",
                              {{"USER", "230 In.\r\n"},
                               {"PWD", "257 \"/\"\r\n"},
                               {"TYPE", "200 Type set.\r\n"},
                               {"PORT", "200 PORT ok.\r\n"},
                               {"RETR", "150 Opening data connection.\r\n"},
                               {"STOR", "150 Opening data connection.\r\n"}},
                              false, {from, silent, answerAfterData});
        Client client({kBoundMs, kBoundMs});
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);
        QVERIFY(connection != kNoHandle);
        QTemporaryDir local;
        const QString target = local.filePath("A.BIN");
        // The same file is the source of a send and the target of a fetch, hence the two contents.
        QVERIFY(writeFile(target, sending ? "new" : "old"));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sending ? client.ftp.sendFile(connection, target, "A.BIN", TransferType::Binary)
                         : client.ftp.fetchFile(connection, "A.BIN", target, TransferType::Binary),
                 error == err::Success);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(client.ftp.lastError(), error);
        QVERIFY2(elapsed < kBoundMs + 5000, qPrintable(QString::number(elapsed)));
        // The timeout rows must use up their bound, at least 2900 ms of it; the other rows have
        // just the upper limit to meet.
        if (error == err::Timeout)
            QVERIFY2(elapsed >= kBoundMs - 100, qPrintable(QString::number(elapsed)));
        if (sending) {
            // Can be read right after the call: a successful send has seen the "226", which goes
            // out after the data was kept.
            QCOMPARE(server.stored().value("127.0.0.1"), content);
            // A stranger that connected has an entry here, but an empty one: the connection was
            // closed without a byte of the file. Without an entry value() gives the same empty
            // array.
            QCOMPARE(server.stored().value("127.0.0.2"), QByteArray());
        } else {
            QCOMPARE(readFile(target), content);
            QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"A.BIN"});
        }
        // The port offered belongs to this transfer alone: no other socket may listen on it.
        QCOMPARE(server.portShared(), 0);
    }

    // Pipelined replies that do not fit their commands: a yes to PORT's data command over a port
    // refused ends the connection; replies out of step end it too, say once which reply came where
    // and that the next connection goes one command at a time; two refusals keep it in step and
    // name PORT's reply.
    void pipelinedRepliesOutOfStep_data()
    {
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<std::uint32_t>("error");
        QTest::addColumn<QString>("lostTrack"); // the reply and where it came; empty where in step
        QTest::addColumn<bool>("connectionKept");
        // The replies that bring a client through the login and the type. This script and the one
        // in renameBatch answer NOOP; the other ScriptedServer tests leave it to the 502 reply.
        const Replies login{{"USER", "331 Password?\r\n"},
                            {"PASS", "230 In.\r\n"},
                            {"PWD", "257 \"/fr0/APP\"\r\n"},
                            {"NOOP", "200 Ok.\r\n"},
                            {"TYPE", "200 Type set.\r\n"}};
        // Adds the login replies to a row's own. insert replaces what is there, so for a command
        // found in both the login reply wins; a row can add commands but not change these five.
        const auto with = [&login](Replies more) {
            for (auto it = login.begin(); it != login.end(); ++it)
                more.insert(it.key(), it.value());
            return more;
        };
        QTest::newRow("a DELE answered as if it opened a transfer")
            << with({{"DELE", "150 Opening.\r\n"}}) << "delete" << err::ConnectionAborted
            << "150 Opening. came where DELE's reply was due" << false;
        QTest::newRow("PORT and STOR both answered as if they opened a transfer")
            << with({{"PORT", "150 Opening.\r\n"}, {"STOR", "150 Opening.\r\n"}}) << "put"
            << err::ConnectionAborted << "150 Opening. came where PORT's reply was due" << false;
        QTest::newRow("PORT refused, STOR taken")
            << with({{"PORT", "500 No.\r\n"}, {"STOR", "150 Opening.\r\n"}}) << "put" << err::ExtendedError
            << "" << false;
        // DELE is scripted in this row because the body tries one at the end, and here it has to
        // succeed.
        QTest::newRow("PORT refused, STOR refused")
            << with({{"PORT", "500 No.\r\n"}, {"STOR", "425 Use PORT first.\r\n"}, {"DELE", "250 Gone.\r\n"}})
            << "put" << err::ExtendedError << "" << true;
    }
    void pipelinedRepliesOutOfStep()
    {
        QFETCH(Replies, replies);
        QFETCH(QString, operation);
        QFETCH(std::uint32_t, error);
        QFETCH(QString, lostTrack);
        QFETCH(bool, connectionKept);
        ScriptedServer server("220 Ready.\r\n", replies, false);
        QVERIFY(server.port() != 0);
        Client client({3000, 3000});
        QStringList notices;
        // Set before connecting, so that nothing said during the login is missed; the comparison
        // below would show any extra line.
        client.ftp.setNoticeHandler([&notices](const QString& line) { notices << line; });
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);
        QVERIFY(connection != kNoHandle);
        QTemporaryDir local;
        QVERIFY(writeTree(local.path(), {{"up.bin", "up"}}));

        QList<std::uint32_t> errors;
        if (operation == "delete") {
            // The result is the number of names the callback was told about. The callback reads
            // lastError itself, since each name has an error of its own.
            const qsizetype told =
                client.ftp.deleteFiles(connection, {"A.BIN", "B.BIN"}, [&](qsizetype, bool deleted) {
                    errors << (deleted ? err::Success : client.ftp.lastError());
                    return true;
                });
            // Both names are reported although the first one's reply ended the connection; none is
            // dropped silently.
            QCOMPARE(told, 2);
            // The second name's DELE was on its way: nothing is sent again for it.
            QCOMPARE(errors, (QList<std::uint32_t>{error, err::ConnectionAborted}));
        } else {
            QVERIFY(
                !client.ftp.sendFile(connection, local.filePath("up.bin"), "UP.BIN", TransferType::Binary));
            QCOMPARE(client.ftp.lastError(), error);
        }
        // A refusal names PORT's reply; a reply out of step is no failure's cause.
        if (error == err::ExtendedError)
            QCOMPARE(client.ftp.lastResponse(), QStringLiteral("500 No."));
        const QStringList told = lostTrack.isEmpty()
                                     ? QStringList{}
                                     : QStringList{"The terminal lost track of FTP commands: " + lostTrack,
                                                   "One FTP command at a time from the next connection on"};
        // Compared as a whole, so each notice has to come exactly once, and the rows that stay in
        // step must give none.
        QCOMPARE(notices, told);
        // A plain delete serves as the probe: it succeeds on a connection that is still usable and
        // fails with ConnectionAborted on one that was ended.
        QCOMPARE(client.ftp.deleteFile(connection, "C.BIN"), connectionKept);
        QCOMPARE(client.ftp.lastError(), connectionKept ? err::Success : err::ConnectionAborted);
    }

    // A rename batch, pipelined: each pair told as renameFile would tell it. A refused RNFR fails
    // its pair, whatever its RNTO's answer, and names the RNFR's reply; a 350 where RNTO's reply was
    // due ends the connection, and every pair on the way fails with it.
    void renameBatch_data()
    {
        // Both replies are given without their line end, which the body appends when it fills the
        // table.
        QTest::addColumn<QByteArray>("rnfr");
        QTest::addColumn<QByteArray>("rnto");
        QTest::addColumn<std::uint32_t>("error"); // of each pair; 0: renamed
        QTest::addColumn<QString>("reply");       // the last reply once all were told
        QTest::addColumn<bool>("connectionKept");
        QTest::newRow("all renamed") << QByteArray("350 Ready.") << QByteArray("250 Renamed.") << err::Success
                                     << "250 Renamed." << true;
        QTest::newRow("RNFR refused, RNTO out of sequence")
            << QByteArray("550 No such file.") << QByteArray("503 Bad sequence of commands.")
            << err::ExtendedError << "550 No such file." << true;
        // Here the script says yes to RNTO although RNFR failed. Taking that as success would
        // report a rename that had nothing to rename.
        QTest::newRow("RNFR refused, a yes to RNTO all the same")
            << QByteArray("550 No such file.") << QByteArray("250 Renamed.") << err::ExtendedError
            << "550 No such file." << true;
        QTest::newRow("RNTO refused") << QByteArray("350 Ready.") << QByteArray("553 Not allowed.")
                                      << err::ExtendedError << "553 Not allowed." << true;
        QTest::newRow("RNTO answered as RNFR")
            << QByteArray("350 Ready.") << QByteArray("350 Ready.") << err::ConnectionAborted << "" << false;
    }
    void renameBatch()
    {
        QFETCH(QByteArray, rnfr);
        QFETCH(QByteArray, rnto);
        QFETCH(std::uint32_t, error);
        QFETCH(QString, reply);
        QFETCH(bool, connectionKept);
        ScriptedServer server("220 Ready.\r\n",
                              {{"USER", "331 Password?\r\n"},
                               {"PASS", "230 In.\r\n"},
                               {"PWD", "257 \"/fr0/APP\"\r\n"},
                               {"NOOP", "200 Ok.\r\n"},
                               {"DELE", "250 Gone.\r\n"},
                               {"RNFR", rnfr + "\r\n"},
                               {"RNTO", rnto + "\r\n"}},
                              false);
        QVERIFY(server.port() != 0);
        QStringList wire; // traced into until the client's QUIT
        Client client({3000, 3000});
        client.ftp.setTraceHandler([&wire](bool sent, const QString& line) {
            // Three characters are enough to tell the commands apart and leave the names out:
            // "RNFR ~A.TMP" becomes "> RNF".
            wire << (sent ? QStringLiteral("> ") : QStringLiteral("< ")) + line.left(3);
        });
        const InternetHandle connection =
            client.ftp.connectTo(client.session, "127.0.0.1", server.port(), kLogin, kPassword);
        QVERIFY(connection != kNoHandle);
        // Drops the lines of the login, so that the batch starts at index 0.
        wire.clear();
        QList<std::uint32_t> errors;
        QStringList replies;
        // Reports each pair through the callback in turn and returns how many were reported. The
        // reply is noted inside the callback, while it is still the one that belongs to that pair.
        const qsizetype told = client.ftp.renameFiles(
            connection, {{"~A.TMP", "A.BIN"}, {"~B.TMP", "B.BIN"}, {"~C.TMP", "C.BIN"}},
            [&](qsizetype, bool renamed) {
                errors << (renamed ? err::Success : client.ftp.lastError());
                replies << client.ftp.lastResponse();
                return true;
            });
        QCOMPARE(told, 3);
        // The script answers each pair alike, so all three must end the same way; in the
        // out-of-step row the two later pairs fail along with the first.
        QCOMPARE(errors, QList<std::uint32_t>(3, error));
        if (!reply.isEmpty())
            QCOMPARE(replies, QStringList(3, reply));
        // The six commands in one write, before any reply.
        QCOMPARE(wire.mid(0, 6), (QStringList{"> RNF", "> RNT", "> RNF", "> RNT", "> RNF", "> RNT"}));
        // After a batch in step the next command has to get its own answer, the "250" scripted for
        // DELE. A reply left over from the batch would be taken for it instead.
        QCOMPARE(client.ftp.deleteFile(connection, "D.BIN"), connectionKept);
    }
};

// Sets up an application without a GUI, so the tests run on machines that have no display. The moc
// file has to be included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(FtpServiceTest)
#include "test_ftp_service.moc"
