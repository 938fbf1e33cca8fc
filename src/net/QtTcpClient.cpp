#include "net/QtTcpClient.h"

#include <QTcpSocket>
#include <QThread>

namespace tav {

QtTcpClient::QtTcpClient() = default;

QtTcpClient::~QtTcpClient()
{
    dropSocket();
}

void QtTcpClient::dropSocket()
{
    if (!m_socket)
        return;
    // No event may reach a handler while the socket goes down.
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    if (m_socket->thread() == QThread::currentThread()) {
        m_socket->abort();
        m_socket.reset();
    } else {
        // Owned by another thread: that thread takes it down.
        m_socket.release()->deleteLater();
    }
}

void QtTcpClient::open(const QString& host, quint16 port)
{
    dropSocket();
    m_failed = false;
    m_socket = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = m_socket.get();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
        if (onDataArrival)
            onDataArrival();
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                     [this, socket](QAbstractSocket::SocketError error) {
                         // The peer ending the link is how a terminal answers "reset": a close, not an error.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             return;
                         m_failed = true;
                         if (onError)
                             onError(socket->errorString());
                     });
    socket->connectToHost(host, port);
}

int QtTcpClient::state() const
{
    if (!m_socket)
        return m_failed ? StateError : StateClosed;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        return StateResolving;
    case QAbstractSocket::ConnectingState:
        return StateConnecting;
    case QAbstractSocket::ConnectedState:
        return StateConnected;
    case QAbstractSocket::ClosingState:
        return StateClosing;
    case QAbstractSocket::UnconnectedState:
    case QAbstractSocket::BoundState:
    case QAbstractSocket::ListeningState:
        break;
    }
    return m_failed ? StateError : StateClosed;
}

void QtTcpClient::send(const QByteArray& data)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(data);
    // Handed to the system now, so the bytes leave even if no event runs before the next step.
    m_socket->flush();
}

QByteArray QtTcpClient::received()
{
    return m_socket ? m_socket->readAll() : QByteArray();
}

void QtTcpClient::close()
{
    dropSocket();
    m_failed = false;
}

} // namespace tav
