/*
 * Drives one non-blocking TCP connection from Qt's event loop. open() looks the host up, starts
 * the connect and sets two notifiers; writable() learns how the connect ended and later sends what
 * was left over, while readable() gathers bytes for received(). open(), close() and the destructor
 * each begin with dropSocket(), so no old socket outlives them in this object. A link ended by the
 * peer leaves StateClosed without onError; other failures go through fail() and are reported.
 */
#include "net/QtTcpClient.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tav {

namespace {
// The words that the restart's report gives a failed connection, as a socket library says them.
QString errorText(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused");
    case ETIMEDOUT:
        return QStringLiteral("Connection timed out");
    case EHOSTUNREACH:
        return QStringLiteral("Host unreachable");
    case ENETUNREACH:
        return QStringLiteral("Network unreachable");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}
} // namespace

QtTcpClient::QtTcpClient() = default;

QtTcpClient::~QtTcpClient()
{
    dropSocket();
}

void QtTcpClient::dropSocket()
{
    // Unread and unsent bytes go with the old socket, so received() has to be called before
    // close() or a new open().
    m_received.clear();
    m_unsent.clear();
    m_read = m_write = nullptr;
    if (!m_context) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    // No event may reach a handler while the socket goes down.
    for (QObject* child : m_context->children())
        QObject::disconnect(child, nullptr, nullptr, nullptr);
    const int fd = std::exchange(m_fd, -1);
    if (m_context->thread() == QThread::currentThread()) {
        // The notifiers go before the descriptor is closed, so none is left watching a number the
        // system may hand to another socket. Calls that failLater() queued on the context are
        // dropped with it.
        m_context.reset();
        if (fd >= 0)
            ::close(fd);
    } else {
        // Owned by another thread: that thread takes its notifiers down, and only then the socket.
        QObject* context = m_context.release();
        QObject::connect(context, &QObject::destroyed, [fd] {
            if (fd >= 0)
                ::close(fd);
        });
        context->deleteLater();
    }
}

void QtTcpClient::open(const QString& host, quint16 port)
{
    dropSocket();
    m_failed = false;
    // Made before the lookup because failLater() queues its call on this object, even when there
    // is no socket yet.
    m_context = std::make_unique<QObject>();
    m_state = StateResolving;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (host.isEmpty() || ::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 ||
        !found) {
        failLater(QStringLiteral("Host not found"));
        return;
    }
    m_fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A non-blocking connect normally returns -1 with EINPROGRESS and ends later. Only the first
    // address found is tried.
    const int connectResult = m_fd < 0 ? -1 : ::connect(m_fd, found->ai_addr, found->ai_addrlen);
    // Saved before freeaddrinfo, which may change errno.
    const int error = errno;
    ::freeaddrinfo(found);
    if (m_fd < 0 || (connectResult != 0 && error != EINPROGRESS)) {
        failLater(errorText(error));
        return;
    }
    m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, m_context.get());
    m_read->setEnabled(false);
    QObject::connect(m_read, &QSocketNotifier::activated, m_context.get(), [this] { readable(); });
    // On from the start: the socket turns writable when the connect has ended, well or badly.
    m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, m_context.get());
    QObject::connect(m_write, &QSocketNotifier::activated, m_context.get(), [this] { writable(); });
    m_state = StateConnecting;
    if (connectResult == 0)
        connected();
}

void QtTcpClient::failLater(const QString& description)
{
    // state() gives StateClosed until the queued fail() runs, then StateError.
    m_state = StateClosed;
    QMetaObject::invokeMethod(
        m_context.get(), [this, description] { fail(description); }, Qt::QueuedConnection);
}

void QtTcpClient::fail(const QString& description)
{
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
    m_state = StateClosed;
    m_failed = true;
    if (onError)
        onError(description);
}

void QtTcpClient::connected()
{
    m_state = StateConnected;
    // An idle connected socket is nearly always writable, so the notifier would keep firing if it
    // stayed on with nothing to send.
    m_write->setEnabled(!m_unsent.isEmpty());
    m_read->setEnabled(true);
}

void QtTcpClient::writable()
{
    if (m_state == StateConnecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            fail(errorText(error));
            return;
        }
        connected();
        return;
    }
    flushPending();
}

void QtTcpClient::readable()
{
    // Reads until the socket is empty and then calls onDataArrival once: 10000 waiting bytes may
    // take three recv calls but give one event.
    bool arrived = false;
    for (;;) {
        char buffer[4096];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_received.append(buffer, qsizetype(got));
            arrived = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The peer ending the link is how a terminal answers "reset": a close, not an error.
        if (got == 0 || errno == ECONNRESET || errno == EPIPE) {
            m_read->setEnabled(false);
            m_write->setEnabled(false);
            m_state = StateClosed;
            break;
        }
        const int error = errno;
        // Bytes that came before the error are announced first.
        if (arrived && onDataArrival)
            onDataArrival();
        fail(errorText(error));
        return;
    }
    if (arrived && onDataArrival)
        onDataArrival();
}

void QtTcpClient::flushPending()
{
    while (!m_unsent.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed link into EPIPE instead of SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(m_fd, m_unsent.constData(), std::size_t(m_unsent.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0) {
            m_unsent.clear();
            if (errno == EPIPE || errno == ECONNRESET) {
                m_state = StateClosed;
                break;
            }
            fail(errorText(errno));
            return;
        }
        // The socket may take only part: of 10 bytes with 4 taken, the last 6 stay for the next
        // round or for writable().
        m_unsent.remove(0, qsizetype(sent));
    }
    if (m_write)
        m_write->setEnabled(m_state == StateConnected && !m_unsent.isEmpty());
}

int QtTcpClient::state() const
{
    if (m_state == StateClosed && m_failed)
        return StateError;
    return m_state;
}

void QtTcpClient::send(const QByteArray& data)
{
    // Data offered before the connection stands is dropped, not queued.
    if (m_state != StateConnected)
        return;
    // Handed to the system now, so the bytes leave even if no event runs before the next step.
    m_unsent.append(data);
    flushPending();
}

QByteArray QtTcpClient::received()
{
    return std::exchange(m_received, QByteArray());
}

void QtTcpClient::close()
{
    dropSocket();
    m_state = StateClosed;
    // Cleared so that state() gives StateClosed even after an earlier failure.
    m_failed = false;
}

} // namespace tav
