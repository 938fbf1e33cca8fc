#pragma once

#include "net/TcpClient.h"

#include <memory>

class QObject;
class QSocketNotifier;

namespace tav {

// The TCP client over a non-blocking socket watched by Qt Core's socket notifiers, so its events
// are delivered only while the event loop runs, as the restart dialogue expects. Qt's network
// module is not used: its Kerberos, proxy and compression libraries would cost every run a megabyte
// and a half of memory for one Telnet line. A socket lives from open to close, in the thread that
// opens it: the routines run on a thread of their own, and a notifier only works in the thread that
// owns it.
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
    // Later, from the event loop, as a socket reports its errors.
    void failLater(const QString& description);
    void fail(const QString& description);
    void connected();
    void readable();
    void writable();
    void flushPending();

    int m_fd = -1;
    int m_state = StateClosed;
    bool m_failed = false;
    // The owner of the notifiers and of the calls queued for this socket, in the opening thread.
    std::unique_ptr<QObject> m_context;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QByteArray m_received;
    QByteArray m_unsent; // what the socket did not take at once
};

} // namespace tav
