#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tav {

// A TCP client whose events are delivered only while pending events run.
class TcpClient {
public:
    static constexpr int StateConnected = 7;
    virtual ~TcpClient() = default;
    virtual void open(const QString& host, quint16 port) = 0;
    virtual int state() const = 0;
    virtual void send(const QByteArray& data) = 0;
    virtual QByteArray received() = 0; // every byte received so far
    virtual void close() = 0;

    std::function<void()> onDataArrival;
    std::function<void(const QString& description)> onError;
};

} // namespace tav
