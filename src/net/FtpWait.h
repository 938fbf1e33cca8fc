#pragma once

// The FTP client's waits: the activity pump that runs the caller's handler while a call waits,
// the stall rule on data connections, and the socket waits and sends cut into slices for them.
// Inside the FTP client only; not for the layers above.

#include "net/ErrorCodes.h"
#include "net/FtpWire.h"
#include "net/PocoFtpService.h"
#include "net/Wait.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>

#include <poll.h>

namespace Poco::Net {
class Socket;
} // namespace Poco::Net

namespace tav {

// The most one send(2) is handed: a quarter of what a loopback or LAN socket's send buffer grows
// to, so that a big file needs few calls and the handler still runs between them.
constexpr std::size_t kChunk = 256 * 1024;
// A transfer's buffer: one read(2) of a big file or one recv(2) of its data takes this much, a
// fraction of the system calls of a smaller one on a fast link.
constexpr std::size_t kTransferBuffer = 1024 * 1024;

// The buffer of a connection's transfers, left uninitialised: its pages become resident only as far
// as a transfer fills them, so that small files cost no more than they did with a small buffer.
class TransferBuffer {
public:
    char* data() { return m_bytes.get(); }
    std::size_t size() const { return kTransferBuffer; }

private:
    std::unique_ptr<char[]> m_bytes{new char[kTransferBuffer]};
};

// Hands the caller's handler the state of the running call at least every 100 ms while a call
// waits or moves data, and stops the call when the handler says so.
class PocoFtpService::ActivityPump {
public:
    void setHandler(FtpActivityHandler handler) { m_handler = std::move(handler); }
    void setDataGate(FtpDataGate gate) { m_gate = std::move(gate); }
    void setTrace(FtpTraceHandler trace) { m_trace = std::move(trace); }
    void setNotice(FtpNoticeHandler notice) { m_notice = std::move(notice); }
    void notice(const QString& line) const
    {
        if (m_notice)
            m_notice(line);
    }
    void trace(bool sent, const std::string& line) const
    {
        if (m_trace)
            m_trace(sent, fromWire(line));
    }
    bool inHandler() const { return m_inHandler; }

    void beginFile(const QString& name, bool sending, std::int64_t total)
    {
        m_activity = FtpActivity{name, sending, 0, total, false};
        m_reported = false;
    }
    void setTotal(std::int64_t total) { m_activity.total = total; }
    void moved(std::size_t bytes) { m_activity.done += std::int64_t(bytes); }
    // A file that was shown gets a last report, so that its share can go away.
    void endFile()
    {
        if (m_reported && m_handler && !m_inHandler) {
            m_activity.finished = true;
            call();
        }
        m_activity = {};
        m_reported = false;
    }

    // How long a wait may block before the handler is due.
    int msUntilDue() const
    {
        if (!m_handler || m_inHandler)
            return std::numeric_limits<int>::max();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_last + kInterval - Clock::now());
        return int(std::max<decltype(left.count())>(left.count(), 0));
    }

    // Runs `call` as the caller's code, which must not start another call on the service meanwhile.
    template <typename Call> auto asHandler(Call&& call)
    {
        const bool outer = m_inHandler;
        m_inHandler = true;
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{m_inHandler, outer};
        return call();
    }

    // Right before a command that moves a file's data goes out.
    void beforeDataCommand()
    {
        if (!m_gate || m_inHandler)
            return;
        m_inHandler = true;
        m_gate();
        m_inHandler = false;
    }

    void tick()
    {
        if (msUntilDue() > 0)
            return;
        m_reported = m_reported || !m_activity.file.isEmpty();
        if (!call())
            throw FtpFailure{err::OperationCancelled, true};
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    bool call()
    {
        m_inHandler = true;
        const bool goOn = m_handler(m_activity);
        m_inHandler = false;
        m_last = Clock::now();
        return goOn;
    }

    FtpActivityHandler m_handler;
    FtpDataGate m_gate;
    FtpTraceHandler m_trace;
    FtpNoticeHandler m_notice;
    FtpActivity m_activity;
    Clock::time_point m_last = Clock::now();
    bool m_inHandler = false;
    bool m_reported = false;
};

using ActivityPump = PocoFtpService::ActivityPump;

// The stall rule: fewer than kStallBytes moved within any timeout span is a timeout. A bound on
// each wait alone would let a terminal that sends a byte now and then hold a transfer open for
// ever; here the span restarts only once another kStallBytes have moved.
class StallGuard {
public:
    static constexpr std::size_t kStallBytes = 1024;

    // What a transfer that the rule stopped is told by.
    static QString stallText(int timeoutMs)
    {
        return QStringLiteral("less than 1 KiB in %1 s").arg(QString::number(timeoutMs / 1000.0));
    }

    explicit StallGuard(int timeoutMs)
        : m_timeoutMs(timeoutMs)
        , m_deadline(timeoutMs)
    {
    }
    const Deadline& deadline() const { return m_deadline; }
    void moved(std::size_t bytes)
    {
        m_bytes += bytes;
        if (m_bytes >= kStallBytes) {
            m_bytes = 0;
            m_deadline = Deadline(m_timeoutMs);
        }
    }

private:
    int m_timeoutMs;
    Deadline m_deadline;
    std::size_t m_bytes = 0; // moved since the span began
};

// Returns the index of a socket that is ready; fails with Timeout at the deadline.
std::size_t waitForAny(std::span<pollfd> requests, const Deadline& deadline, ActivityPump& pump);
pollfd pollRequest(const Poco::Net::Socket& socket, int mode);
void waitFor(const Poco::Net::Socket& socket, int mode, const Deadline& deadline, ActivityPump& pump);

// Sends all of the bytes, the wait for room bounded by the stall rule.
void sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size, StallGuard& stall,
             ActivityPump& pump);
std::size_t sendNow(Poco::Net::StreamSocket& socket, const char* data, std::size_t size);

} // namespace tav
