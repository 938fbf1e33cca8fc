#include "net/PocoFtpService.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

using namespace tav;

namespace {

// Inside the test's own network namespace nothing else listens, so the ports are fixed; the
// server's data connections come from ports outside the narrowed ephemeral range.
constexpr quint16 kControlPort = 2121;
constexpr quint16 kFirstServerDataPort = 50000;
constexpr int kLowPort = 40000;
constexpr int kHighPort = 40003;
const QByteArray kFetched = QByteArrayLiteral("kept on the terminal\n");

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool bindTo(int fd, quint16 port)
{
    const sockaddr_in address = loopback(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A minimal FTP server for one client: logs in anyone, keeps what STOR sends, answers RETR with
// kFetched, and connects each data connection from a new port, or from one fixed port as servers
// that send from their data port do.
class PortServer {
public:
    explicit PortServer(bool fixedDataPort)
        : m_fixedDataPort(fixedDataPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener >= 0 && bindTo(m_listener, kControlPort) && ::listen(m_listener, 1) == 0)
            m_thread = std::thread([this] { serve(); });
    }
    ~PortServer()
    {
        ::shutdown(m_listener, SHUT_RDWR); // ends a wait in accept
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    bool listening() const { return m_thread.joinable(); }
    QByteArray stored(const QByteArray& name)
    {
        QMutexLocker lock(&m_mutex);
        return m_stored.count(name) ? m_stored[name] : QByteArray("(not stored)");
    }

private:
    void serve()
    {
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        const timeval limit{20, 0}; // a client that went away ends the server, not the test run
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        say(peer, "220 ready");
        QByteArray pending;
        quint16 clientPort = 0;
        char buffer[4096];
        for (;;) {
            const qsizetype end = pending.indexOf("\r\n");
            if (end < 0) {
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                pending.append(buffer, got);
                continue;
            }
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 2);
            const qsizetype space = line.indexOf(' ');
            const QByteArray verb = line.left(space).toUpper();
            const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
            if (verb == "USER")
                say(peer, "331 password");
            else if (verb == "PASS")
                say(peer, "230 logged in");
            else if (verb == "PWD")
                say(peer, "257 \"/\"");
            else if (verb == "TYPE")
                say(peer, "200 type set");
            else if (verb == "PORT") {
                const QList<QByteArray> parts = argument.split(',');
                clientPort = parts.size() == 6 ? quint16(parts[4].toInt() * 256 + parts[5].toInt()) : 0;
                say(peer, "200 port set");
            } else if (verb == "STOR" || verb == "RETR") {
                say(peer, "150 opening data connection");
                const int data = connectData(clientPort);
                if (data < 0) {
                    say(peer, "425 no data connection");
                    continue;
                }
                if (verb == "STOR") {
                    QByteArray content;
                    ssize_t got;
                    while ((got = ::recv(data, buffer, sizeof buffer, 0)) > 0)
                        content.append(buffer, got);
                    QMutexLocker lock(&m_mutex);
                    m_stored[argument] = content;
                } else {
                    ::send(data, kFetched.constData(), size_t(kFetched.size()), MSG_NOSIGNAL);
                }
                ::close(data);
                say(peer, "226 done");
            } else if (verb == "QUIT") {
                say(peer, "221 bye");
                break;
            } else {
                say(peer, "502 not here");
            }
        }
        ::close(peer);
    }
    int connectData(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in to = loopback(port);
        const int on = 1;
        if (m_fixedDataPort)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || !bindTo(fd, m_fixedDataPort ? kFirstServerDataPort : m_nextDataPort++) ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void say(int peer, const QByteArray& reply)
    {
        const QByteArray line = reply + "\r\n";
        ::send(peer, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
    }

    const bool m_fixedDataPort;
    int m_listener = -1;
    std::thread m_thread;
    quint16 m_nextDataPort = kFirstServerDataPort;
    QMutex m_mutex;
    std::map<QByteArray, QByteArray> m_stored;
};

} // namespace

// The data listener when the ephemeral range has no free port left: every port in TIME_WAIT from
// sends (our side closes first), as tens of thousands of files within a minute leave it. The
// range is narrowed to a few ports inside a network namespace of the test's own.
class DataPortsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void transfersOnceEveryPortWaits_data();
    void transfersOnceEveryPortWaits();
};

// A fresh namespace for each row: the one before leaves every port of the range in TIME_WAIT.
void DataPortsTest::init()
{
    if (::geteuid() != 0)
        QSKIP("a network namespace of its own needs root");
    if (::unshare(CLONE_NEWNET) != 0)
        QSKIP(qPrintable(QStringLiteral("no network namespace: %1").arg(std::strerror(errno))));
    // From here on every socket of this process is in the new namespace: bring its loopback up.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    QVERIFY(::ioctl(fd, SIOCGIFFLAGS, &request) == 0);
    request.ifr_flags |= IFF_UP;
    QVERIFY(::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    QVERIFY(range.open(QIODevice::WriteOnly));
    QVERIFY(range.write(QByteArray::number(kLowPort) + ' ' + QByteArray::number(kHighPort) + '\n') > 0);
}

void DataPortsTest::transfersOnceEveryPortWaits_data()
{
    QTest::addColumn<bool>("fixedDataPort");
    QTest::newRow("terminal connects from a new port each time") << false;
    // Then a port of ours in TIME_WAIT may meet the very same pair of addresses again.
    QTest::newRow("terminal connects from one port") << true;
}

void DataPortsTest::transfersOnceEveryPortWaits()
{
    QFETCH(bool, fixedDataPort);
    PortServer server(fixedDataPort);
    QVERIFY(server.listening());
    QTemporaryDir local;
    QVERIFY(local.isValid());
    PocoFtpService ftp(FtpOptions{5000, 10000});
    const InternetHandle session = ftp.createSession(QStringLiteral("MyFTPControl"));
    const InternetHandle connection = ftp.connectTo(session, QStringLiteral("127.0.0.1"), kControlPort,
                                                    QStringLiteral("default"), QStringLiteral("secret"));
    QVERIFY2(connection != kNoHandle, qPrintable(ftp.lastResponse()));

    // Twice as many sends as the range has ports: the later ones find no free port.
    const int sends = 2 * (kHighPort - kLowPort + 1);
    for (int i = 0; i < sends; ++i) {
        const QString name = QStringLiteral("F%1.BIN").arg(i);
        const QByteArray content =
            QByteArray("file ") + QByteArray::number(i) + QByteArray(300, char('a' + i));
        QFile file(local.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        QVERIFY2(
            ftp.sendFile(connection, file.fileName(), name, TransferType::Binary),
            qPrintable(QStringLiteral("send %1 of %2: error %3").arg(i + 1).arg(sends).arg(ftp.lastError())));
        QCOMPARE(server.stored(name.toLatin1()), content);
    }

    // The premise: a plain bind to port 0 finds no port left in the range.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool bound = bindTo(probe, 0);
    const int bindError = errno;
    ::close(probe);
    QVERIFY2(!bound, "the range still had a free port");
    QCOMPARE(bindError, EADDRINUSE);

    // A fetch still finds its port too.
    const QString fetched = local.filePath(QStringLiteral("BACK.BIN"));
    QVERIFY2(ftp.fetchFile(connection, QStringLiteral("BACK.BIN"), fetched, TransferType::Binary),
             qPrintable(QStringLiteral("error %1").arg(ftp.lastError())));
    QFile back(fetched);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), kFetched);
    QVERIFY(ftp.closeHandle(connection));
    QVERIFY(ftp.closeHandle(session));
}

QTEST_GUILESS_MAIN(DataPortsTest)
#include "test_data_ports.moc"
