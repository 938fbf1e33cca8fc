#pragma once

#include "net/TcpClient.h"

#include <memory>

class QTcpSocket;

namespace tav {

// The TCP client over QTcpSocket. Its events come from the socket's signals, so they are
// delivered only while the event loop runs, as the restart dialogue expects. A socket lives from
// Connect to Close, in the thread that connects: the routines run on a thread of their own, and a
// socket's notifiers only work in the thread that owns it.
class QtTcpClient : public TcpClient {
public:
    // The states the program can meet; only StateConnected is tested by its logic.
    static constexpr int StateClosed = 0;
    static constexpr int StateResolving = 4;
    static constexpr int StateConnecting = 6;
    static constexpr int StateClosing = 8;
    static constexpr int StateError = 9;

    QtTcpClient();
    ~QtTcpClient() override;
    QtTcpClient(const QtTcpClient&) = delete;
    QtTcpClient& operator=(const QtTcpClient&) = delete;

    void open(const QString& host, quint16 port) override;
    int state() const override;
    void send(const QByteArray& data) override;
    // The bytes received since the last call.
    QByteArray received() override;
    void close() override;

private:
    void dropSocket();

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_failed = false;
};

} // namespace tav
