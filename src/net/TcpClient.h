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
    virtual void Connect(const QString& host, quint16 port) = 0;
    virtual int State() const = 0;
    virtual void SendData(const QByteArray& data) = 0;
    virtual QByteArray GetData() = 0; // every byte received so far
    virtual void Close() = 0;

    std::function<void()> onDataArrival;
    std::function<void(const QString& description)> onError;
};

} // namespace tav
