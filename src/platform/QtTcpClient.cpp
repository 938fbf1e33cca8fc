#include "platform/QtTcpClient.h"

#include <QTcpSocket>

namespace tav {

QtTcpClient::QtTcpClient()
    : m_socket(std::make_unique<QTcpSocket>())
{
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] {
        if (onDataArrival)
            onDataArrival();
    });
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, m_socket.get(),
                     [this](QAbstractSocket::SocketError error) {
                         // The peer ending the link is how a terminal answers "reset": a close,
                         // not an error.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             return;
                         m_failed = true;
                         if (onError)
                             onError(m_socket->errorString());
                     });
}

QtTcpClient::~QtTcpClient()
{
    // No event may reach a handler while the socket goes down.
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    m_socket->abort();
}

void QtTcpClient::Connect(const QString& host, quint16 port)
{
    m_socket->abort();
    m_failed = false;
    m_socket->connectToHost(host, port);
}

int QtTcpClient::State() const
{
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

void QtTcpClient::SendData(const QByteArray& data)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(data);
    // Handed to the system now, so the bytes leave even if no event runs before the next step.
    m_socket->flush();
}

QByteArray QtTcpClient::GetData()
{
    return m_socket->readAll();
}

void QtTcpClient::Close()
{
    m_socket->abort();
    m_failed = false;
}

} // namespace tav
