#include "platform/PocoFtpService.h"

#include "platform/ErrorCodes.h"
#include "platform/ErrorText.h"
#include "platform/FtpReplyReader.h"
#include "platform/LocalFileWriter.h"

#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace tav {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A file up to this size is sent without waiting for the server's preliminary reply, as soon as the
// server has connected: a socket's send buffer takes it at once, so a server that refuses the
// command leaves nothing half-sent to wait on.
constexpr std::size_t kEarlyBytes = 16 * 1024;

// Ends one operation with an error number; a fatal one also closes the connection, because the
// control connection can no longer be trusted to be in step with the server.
struct FtpFailure {
    std::uint32_t error;
    bool fatal;
    QString text = QString(); // the failure in words, where the number does not say it
};

std::optional<std::string> toWire(const QString& text)
{
    if (!fitsFtpCommand(text))
        return std::nullopt;
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), std::size_t(latin1.size()));
}

std::string wireArgument(const QString& text)
{
    auto wire = toWire(text);
    if (!wire)
        throw FtpFailure{err::InvalidParameter, false};
    return *wire;
}

QString fromWire(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

Poco::Timespan timespanOf(int ms)
{
    return Poco::Timespan(Poco::Timespan::TimeDiff(std::max(ms, 0)) * 1000);
}

class Deadline {
public:
    explicit Deadline(int ms)
        : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms))
    {
    }
    // Whole milliseconds, rounded up so that a wait never ends before the deadline.
    int remainingMs() const
    {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
        return int(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

} // namespace

// Hands the caller's handler the state of the running call at least every 100 ms while a call
// waits or moves data, and stops the call when the handler says so.
class PocoFtpService::ActivityPump {
public:
    void setHandler(FtpActivityHandler handler) { m_handler = std::move(handler); }
    void setDataGate(FtpDataGate gate) { m_gate = std::move(gate); }
    void setTrace(FtpTraceHandler trace) { m_trace = std::move(trace); }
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
    FtpActivity m_activity;
    Clock::time_point m_last = Clock::now();
    bool m_inHandler = false;
    bool m_reported = false;
};

PocoFtpService::FileReport::FileReport(ActivityPump& p, const QString& name, bool sending, std::int64_t total)
    : pump(p)
{
    pump.beginFile(name, sending, total);
}

PocoFtpService::FileReport::~FileReport()
{
    pump.endFile();
}

namespace {

using ActivityPump = PocoFtpService::ActivityPump;

// poll(2) itself: POCO's Socket::poll makes an epoll instance for every call, four system calls
// in place of one on each of the several waits of every file. The wait is cut into slices so
// that the activity handler runs while it lasts. Returns the index of a socket that is ready.
std::size_t waitForAny(std::span<pollfd> requests, const Deadline& deadline, ActivityPump& pump)
{
    for (;;) {
        pump.tick();
        const int left = deadline.remainingMs();
        const int ready = ::poll(requests.data(), nfds_t(requests.size()), std::min(left, pump.msUntilDue()));
        if (ready > 0) {
            for (std::size_t i = 0; i < requests.size(); ++i)
                if (requests[i].revents != 0)
                    return i;
        }
        if (ready == 0 && left == 0)
            throw FtpFailure{err::Timeout, true};
        if (ready < 0 && errno != EINTR)
            throw FtpFailure{err::ConnectionAborted, true};
    }
}

pollfd pollRequest(const Poco::Net::Socket& socket, int mode)
{
    return pollfd{socket.impl()->sockfd(),
                  short((mode & Poco::Net::Socket::SELECT_WRITE) != 0 ? POLLOUT : POLLIN), 0};
}

void waitFor(const Poco::Net::Socket& socket, int mode, const Deadline& deadline, ActivityPump& pump)
{
    pollfd request = pollRequest(socket, mode);
    waitForAny(std::span(&request, 1), deadline, pump);
}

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

// Without waiting inside send(2): a slow link takes a chunk bit by bit, and the handler keeps
// running between the bits.
void sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size, StallGuard& stall,
             ActivityPump& pump)
{
    while (size > 0) {
        // Tried first: a socket with room (nearly always) costs no poll(2) before each command.
        pump.tick();
        const ssize_t sent =
            ::send(socket.impl()->sockfd(), data, std::min(size, kChunk), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(socket, Poco::Net::Socket::SELECT_WRITE, stall.deadline(), pump);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            throw FtpFailure{
                errno == ECONNRESET || errno == EPIPE ? err::ConnectionReset : err::ConnectionAborted, true};
        if (sent == 0)
            throw FtpFailure{err::ConnectionAborted, true};
        stall.moved(std::size_t(sent));
        data += sent;
        size -= std::size_t(sent);
    }
}

// One send(2) that does not wait: how much of the bytes the socket took at once (0 when its
// buffer is full). Fails as sendAll does.
std::size_t sendNow(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::send(socket.impl()->sockfd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return std::size_t(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            throw FtpFailure{
                errno == ECONNRESET || errno == EPIPE ? err::ConnectionReset : err::ConnectionAborted, true};
    }
}

// The size that a server names in its opening reply, "150 Opening ... (1234 bytes)."; -1 if none.
std::int64_t sizeInReply(const std::string& text)
{
    const std::size_t end = text.rfind(" bytes)");
    if (end == std::string::npos)
        return -1;
    const std::size_t open = text.rfind('(', end);
    if (open == std::string::npos || open + 1 == end || end - open > 19)
        return -1;
    std::int64_t size = 0;
    for (std::size_t i = open + 1; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        size = size * 10 + (text[i] - '0');
    }
    return size;
}

std::uint32_t errorOf(const Poco::Exception& e)
{
    if (dynamic_cast<const Poco::TimeoutException*>(&e))
        return err::Timeout;
    if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&e))
        return err::ConnectionReset;
    if (dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e))
        return err::ConnectionAborted;
    switch (e.code()) {
    case EAGAIN:
    case ETIMEDOUT:
        return err::Timeout;
    case ECONNRESET:
    case EPIPE:
        return err::ConnectionReset;
    default:
        return err::ConnectionAborted;
    }
}

bool isInvalidName(std::string host)
{
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return host == "invalid" || (host.size() > 8 && host.ends_with(".invalid"));
}

// Whether a lookup could turn the text into an address: letters, digits, '-' and '_' in labels of
// 1 to 63 characters, at most 253 in all, the last label not a number (so "999.1.1.1" is none).
bool isHostName(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLabelChar = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    };
    std::string_view label;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), isLabelChar))
            return false;
        start = dot + 1;
    }
    return !std::all_of(label.begin(), label.end(), isDigit);
}

Poco::Net::SocketAddress resolve(const std::string& host, quint16 port)
{
    // IPv4 only: the data connection is offered with PORT, which cannot carry an IPv6 address.
    Poco::Net::IPAddress literal;
    if (Poco::Net::IPAddress::tryParse(host, literal)) {
        if (literal.family() != Poco::Net::IPAddress::IPv4)
            throw FtpFailure{err::NameNotResolved, false};
        return Poco::Net::SocketAddress(literal, port);
    }
    // Text that is no host name, and names under .invalid, never resolve; answering at once keeps
    // them off the network.
    if (!isHostName(host) || isInvalidName(host))
        throw FtpFailure{err::NameNotResolved, false};
    try {
        return Poco::Net::SocketAddress(Poco::Net::SocketAddress::IPv4, host, port);
    } catch (const Poco::Exception&) {
        throw FtpFailure{err::NameNotResolved, false};
    }
}

} // namespace

// The control connection. POCO's session keeps the socket and the transfer mode; replies are read
// here, because its own reader waits per received chunk rather than per reply and loops without
// end when the server closes in the middle of a multi-line reply.
class PocoFtpService::Channel : public Poco::Net::FTPClientSession {
public:
    using Reply = FtpReply;

    Channel(const Poco::Net::StreamSocket& socket, const FtpOptions& options, std::string& lastReply,
            ActivityPump& pump, const bool& filesFollow)
        : FTPClientSession(socket, false)
        , m_socket(socket)
        , m_options(options)
        , m_lastReply(lastReply)
        , m_pump(pump)
        , m_filesFollow(filesFollow)
        , m_localHost(m_socket.address().host())
        , m_server(m_socket.peerAddress().host())
    {
        setPassive(false, false);
        setTimeout(timespanOf(options.timeoutMs));
        m_socket.setSendTimeout(timespanOf(options.timeoutMs));
    }

    // Reads the greeting and logs in; returns the login directory.
    QString logIn(const std::string& user, const std::string& password)
    {
        Reply greeting = readReply();
        if (greeting.code == 120) // "ready in a moment"
            greeting = readReply();
        expect(greeting, 2);
        Reply reply = exchange("USER", user);
        if (reply.code / 100 == 3) {
            reply = exchange("PASS", password);
            if (reply.code / 100 != 2)
                throw FtpFailure{err::PasswordFailure, false};
        } else if (reply.code / 100 != 2) {
            throw FtpFailure{err::LoginFailure, false};
        }
        const Reply pwd = exchange("PWD");
        return pwd.code == 257 ? fromWire(quotedPath(pwd.text)) : QString();
    }

    // Closes the next file's listener, if one was made.
    void dropNextListener() { m_nextListener.reset(); }

    void quit()
    {
        try {
            exchange("QUIT");
        } catch (...) {
            // The connection is being dropped either way.
        }
    }

    Reply exchange(const std::string& verb, const std::string& argument = {})
    {
        sendCommand(verb, argument);
        return readReply();
    }

    void sendCommand(const std::string& verb, const std::string& argument)
    {
        std::string line = verb;
        if (!argument.empty())
            line += ' ' + argument;
        m_pump.trace(true, line);
        line += "\r\n";
        StallGuard command(m_options.timeoutMs); // a command line is shorter than the rule's bytes
        sendAll(m_socket, line.data(), line.size(), command, m_pump);
    }

    static void expect(const Reply& reply, int kind)
    {
        if (reply.code / 100 != kind)
            throw FtpFailure{err::ExtendedError, false};
    }

    // The server keeps the type in force until it is told another, so TYPE goes out only when the
    // type changes; one per file would cost each file of a project another round trip.
    void setType(TransferType type)
    {
        if (m_type == type)
            return;
        m_type.reset(); // unknown until the server has accepted the new one
        expect(exchange("TYPE", type == TransferType::Ascii ? "A" : "I"), 2);
        m_type = type;
    }

    // Runs a command whose data the server sends, handing each received piece to `sink`.
    template <typename Sink> void receive(const std::string& verb, const std::string& argument, Sink&& sink)
    {
        Poco::Net::StreamSocket data = establishDataConnection(verb, argument);
        m_pump.setTotal(sizeInReply(m_lastReply));
        std::optional<FtpFailure> broken;
        try {
            std::vector<char>& buffer = m_buffer;
            StallGuard stall(m_options.timeoutMs);
            for (;;) {
                waitFor(data, Poco::Net::Socket::SELECT_READ, stall.deadline(), m_pump);
                const int received = data.receiveBytes(buffer.data(), int(buffer.size()));
                if (received <= 0)
                    break;
                stall.moved(std::size_t(received));
                sink(buffer.data(), std::size_t(received));
                m_pump.moved(std::size_t(received));
            }
        } catch (const FtpFailure& failure) {
            if (failure.fatal)
                throw stalled(failure);
            broken = failure;
        } catch (const Poco::Exception& e) {
            broken = dataFailure(e);
        }
        data.close();
        finishTransfer(broken);
    }

    // A timeout on the data connection is the stall rule's: too little moved in the span.
    FtpFailure stalled(const FtpFailure& failure) const
    {
        if (failure.error != err::Timeout)
            return failure;
        return FtpFailure{failure.error, failure.fatal, StallGuard::stallText(m_options.timeoutMs)};
    }

    // Runs a command whose data we send; `source` fills the buffer and returns 0 at the end.
    template <typename Source>
    void send(const std::string& verb, const std::string& argument, Source&& source)
    {
        std::vector<char>& buffer = m_buffer;
        // Read before the command goes: a small file in hand whole is sent as soon as the server
        // has connected, while its preliminary reply is still on the way.
        std::size_t pending = source(buffer.data(), buffer.size());
        bool whole = pending == 0;
        if (pending > 0 && pending <= kEarlyBytes) {
            const std::size_t more = source(buffer.data() + pending, buffer.size() - pending);
            whole = more == 0;
            pending += more;
        }
        bool preliminaryRead = true;
        Poco::Net::StreamSocket data =
            whole ? connectEarly(verb, argument, preliminaryRead) : establishDataConnection(verb, argument);
        std::optional<FtpFailure> broken;
        StallGuard stall(m_options.timeoutMs);
        if (!preliminaryRead) {
            // What the socket takes at once; the rest, if any, once the server has said yes.
            std::size_t taken = 0;
            try {
                taken = sendNow(data, buffer.data(), pending);
            } catch (const FtpFailure& failure) {
                broken = FtpFailure{failure.error, false};
            }
            stall.moved(taken);
            m_pump.moved(taken);
            // All of it gone: the end goes too, so that the server can finish the file without
            // waiting for us to read its preliminary reply first.
            if (taken == pending)
                data.close();
            expect(readReply(), 1); // a refusal of the command ends the call here
            std::memmove(buffer.data(), buffer.data() + taken, pending - taken);
            pending -= taken;
        }
        try {
            while (!broken) {
                if (pending > 0) {
                    sendAll(data, buffer.data(), pending, stall, m_pump);
                    m_pump.moved(pending);
                }
                if (whole)
                    break;
                pending = source(buffer.data(), buffer.size());
                if (pending == 0)
                    break;
            }
        } catch (const FtpFailure& failure) {
            if (failure.fatal && (failure.error == err::Timeout || failure.error == err::OperationCancelled))
                throw stalled(failure);
            broken = FtpFailure{failure.error, false, failure.text};
        } catch (const Poco::Exception& e) {
            broken = dataFailure(e);
        }
        data.close();
        finishTransfer(broken);
    }

protected:
    // Active mode with PORT only, and every wait for the server's data connection bounded.
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override
    {
        Poco::Net::ServerSocket listener = openDataPort();
        m_pump.beforeDataCommand();
        expect(exchange(command, arg), 1);
        const Deadline deadline(m_options.timeoutMs);
        for (;;) {
            waitFor(listener, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
            if (auto data = acceptTerminal(listener))
                return *data;
        }
    }

    // The command goes without waiting for its preliminary reply; whichever comes first, the
    // server's connection or its reply, is taken. `preliminaryRead` says whether the reply has
    // been read (and was a yes); where the connection came first it has not.
    Poco::Net::StreamSocket connectEarly(const std::string& command, const std::string& arg,
                                         bool& preliminaryRead)
    {
        Poco::Net::ServerSocket listener = openDataPort();
        m_pump.beforeDataCommand();
        sendCommand(command, arg);
        const Deadline deadline(m_options.timeoutMs);
        std::array<pollfd, 2> requests{pollRequest(listener, Poco::Net::Socket::SELECT_READ),
                                       pollRequest(m_socket, Poco::Net::Socket::SELECT_READ)};
        preliminaryRead = false;
        for (;;) {
            // Once the reply has been read, only the connection is waited for.
            const std::span<pollfd> waited(requests.data(), preliminaryRead ? 1 : 2);
            if (waitForAny(waited, deadline, m_pump) == 1) {
                expect(readReply(), 1);
                preliminaryRead = true;
            } else if (auto data = acceptTerminal(listener)) {
                return *data;
            }
        }
    }

private:
    // A listener for the server's data connection, offered to it by PORT.
    Poco::Net::ServerSocket openDataPort()
    {
        Poco::Net::ServerSocket listener = m_nextListener ? std::move(*m_nextListener) : newListener();
        m_nextListener.reset();
        expect(exchange("PORT", portArgument(listener.address())), 2);
        return listener;
    }

    // Without SO_REUSEADDR and SO_REUSEPORT, which POCO's constructor sets. With SO_REUSEPORT
    // another socket of this user could listen on the same port and take the connection. With
    // SO_REUSEADDR Linux looks for a free port in half its range only, and every sent file
    // leaves its port in TIME_WAIT here (we close first): after some thousand files each bind
    // searched thousands of ports.
    Poco::Net::ServerSocket newListener()
    {
        const Poco::Net::SocketAddress local(m_localHost, 0);
        Poco::Net::ServerSocket listener;
        try {
            listener.bind(local, false, false);
        } catch (const Poco::Exception&) {
            if (!bindToWaitingPort(listener, local.host()))
                throw;
        }
        listener.listen(1);
        return listener;
    }

    // The next file's listener, made while the terminal finishes this file rather than after its
    // reply, when files follow one another. Where none can be made now, the next file tries again
    // and says why.
    void prepareNextListener()
    {
        if (!m_filesFollow || m_nextListener)
            return;
        try {
            m_nextListener = newListener();
        } catch (const Poco::Exception&) {
        }
    }

    // The connection waiting on the listener, if it comes from the terminal; any other is closed.
    std::optional<Poco::Net::StreamSocket> acceptTerminal(Poco::Net::ServerSocket& listener)
    {
        Poco::Net::SocketAddress from;
        Poco::Net::StreamSocket data = listener.acceptConnection(from);
        if (from.host() != m_server) {
            data.close(); // not the terminal: whoever else found the port gets nothing
            return std::nullopt;
        }
        // We close first, so the port waits in TIME_WAIT; flagged, it stays open to
        // bindToWaitingPort.
        data.setReuseAddress(true);
        data.setReceiveTimeout(timespanOf(m_options.timeoutMs));
        data.setSendTimeout(timespanOf(m_options.timeoutMs));
        return data;
    }

    // Every port of the ephemeral range is taken or in TIME_WAIT (tens of thousands of files within
    // a minute). A bind to port 0 takes no port that holds a socket, not even with SO_REUSEADDR, so
    // this tries the ports of the range by number with SO_REUSEADDR alone: one whose TIME_WAIT is a
    // data connection of ours (flagged on accept) serves again; a port another socket listens on
    // or holds unflagged stays refused. The search goes on after the port it took last, so that a
    // terminal that connects from one fixed port does not meet the same pair of ports in TIME_WAIT.
    bool bindToWaitingPort(Poco::Net::ServerSocket& listener, const Poco::Net::IPAddress& host)
    {
        unsigned low = 32768;
        unsigned high = 60999;
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range >> low >> high;
        low = std::max(low, 1u);
        high = std::min(high, 65535u);
        if (high < low)
            return false;
        const unsigned count = high - low + 1;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned port = low + (m_nextWaitingPort + i) % count;
            try {
                listener.bind(Poco::Net::SocketAddress(host, Poco::UInt16(port)), true, false);
                m_nextWaitingPort = port - low + 1;
                return true;
            } catch (const Poco::Exception&) {
            }
        }
        return false;
    }

    static std::string portArgument(const Poco::Net::SocketAddress& address)
    {
        if (address.family() != Poco::Net::SocketAddress::IPv4)
            throw FtpFailure{err::CannotConnect, false};
        std::string argument = address.host().toString();
        std::replace(argument.begin(), argument.end(), '.', ',');
        argument += ',' + std::to_string(address.port() / 256) + ',' + std::to_string(address.port() % 256);
        return argument;
    }

    static FtpFailure dataFailure(const Poco::Exception& e)
    {
        const std::uint32_t error = errorOf(e);
        if (error == err::Timeout)
            throw FtpFailure{error, true};
        return FtpFailure{error, false};
    }

    // The server's word on the transfer. A local failure outranks it; its error reply outranks a
    // broken data connection, so the caller gets the text that says why.
    void finishTransfer(const std::optional<FtpFailure>& broken)
    {
        prepareNextListener();
        const Reply reply = readReply();
        if (broken && (broken->error == err::AccessDenied || broken->error == err::NotEnoughMemory))
            throw *broken;
        expect(reply, 2);
        if (broken)
            throw *broken;
    }

    Reply readReply()
    {
        const Deadline deadline(m_options.timeoutMs);
        Reply reply;
        for (;;) {
            switch (m_reader.next(reply)) {
            case FtpReplyReader::Status::Reply:
                m_lastReply = reply.text;
                m_pump.trace(false, reply.text);
                return reply;
            case FtpReplyReader::Status::Broken:
                throw FtpFailure{err::ConnectionAborted, true};
            case FtpReplyReader::Status::NeedMore:
                break;
            }
            waitFor(m_socket, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
            char buffer[4096];
            const int received = m_socket.receiveBytes(buffer, int(sizeof buffer));
            if (received <= 0)
                throw FtpFailure{err::ConnectionAborted, true}; // the server closed the connection
            m_reader.feed(buffer, std::size_t(received));
        }
    }

    Poco::Net::StreamSocket m_socket;
    FtpOptions m_options;
    unsigned m_nextWaitingPort = 0; // where bindToWaitingPort goes on, counted from the range's start
    std::string& m_lastReply;
    ActivityPump& m_pump;
    const bool& m_filesFollow;
    Poco::Net::IPAddress m_localHost;                      // where our data ports listen
    Poco::Net::IPAddress m_server;                         // the only peer a data connection may come from
    std::optional<Poco::Net::ServerSocket> m_nextListener; // open only while files follow
    FtpReplyReader m_reader;
    std::optional<TransferType> m_type; // the type in force on this connection, once known
    // One for every transfer of the connection: a new one per file cost more than a small file's
    // whole transfer in clearing its 64 KB.
    std::vector<char> m_buffer = std::vector<char>(kChunk);
};

PocoFtpService::PocoFtpService(FtpOptions options)
    : m_options(options)
    , m_pump(std::make_unique<ActivityPump>())
{
}

void PocoFtpService::setActivityHandler(FtpActivityHandler handler)
{
    m_pump->setHandler(std::move(handler));
}

void PocoFtpService::setDataGate(FtpDataGate gate)
{
    m_pump->setDataGate(std::move(gate));
}

void PocoFtpService::setTraceHandler(FtpTraceHandler handler)
{
    m_pump->setTrace(std::move(handler));
}

void PocoFtpService::setFilesFollow(bool follow)
{
    m_filesFollow = follow;
    if (!follow)
        for (auto& [handle, connection] : m_connections)
            if (connection.channel)
                connection.channel->dropNextListener();
}

PocoFtpService::~PocoFtpService()
{
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
}

bool PocoFtpService::fail(std::uint32_t error, const QString& text)
{
    m_lastError = error;
    m_lastErrorText = text;
    return false;
}

bool PocoFtpService::succeed()
{
    m_lastError = err::Success;
    m_lastErrorText.clear();
    return true;
}

InternetHandle PocoFtpService::InternetOpenA(const QString&)
{
    const InternetHandle handle = m_nextHandle++;
    m_sessions[handle];
    succeed();
    return handle;
}

InternetHandle PocoFtpService::InternetConnectA(InternetHandle session, const QString& server, quint16 port,
                                                const QString& user, const QString& password)
{
    const auto sessionEntry = m_sessions.find(session);
    if (sessionEntry == m_sessions.end()) {
        fail(err::InvalidHandle);
        return kNoHandle;
    }
    const auto host = toWire(server);
    const auto wireUser = toWire(user);
    const auto wirePassword = toWire(password);
    if (!host || !wireUser || !wirePassword) {
        fail(err::InvalidParameter);
        return kNoHandle;
    }

    if (m_pump->inHandler()) {
        fail(err::TransferInProgress);
        return kNoHandle;
    }
    Poco::Net::StreamSocket socket;
    try {
        connectSocket(socket, resolve(*host, port));
    } catch (const FtpFailure& failure) {
        fail(failure.error);
        return kNoHandle;
    } catch (const Poco::TimeoutException&) {
        fail(err::Timeout);
        return kNoHandle;
    } catch (const Poco::Exception&) {
        // Refused, unreachable, no route: all mean nothing can be reached there.
        fail(err::CannotConnect);
        return kNoHandle;
    }

    Connection connection;
    connection.session = session;
    try {
        connection.channel =
            std::make_unique<Channel>(socket, m_options, m_lastReply, *m_pump, m_filesFollow);
        connection.startDirectory = connection.channel->logIn(*wireUser, *wirePassword);
    } catch (const FtpFailure& failure) {
        fail(failure.error);
        return kNoHandle;
    } catch (const Poco::Exception& e) {
        fail(errorOf(e));
        return kNoHandle;
    } catch (...) {
        fail(err::ConnectionAborted);
        return kNoHandle;
    }

    const InternetHandle handle = m_nextHandle++;
    m_connections.emplace(handle, std::move(connection));
    sessionEntry->second.connections.insert(handle);
    succeed();
    return handle;
}

// The attempt waits in slices like every other wait, so the activity handler runs meanwhile.
void PocoFtpService::connectSocket(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address)
{
    socket.connectNB(address);
    waitFor(socket, Poco::Net::Socket::SELECT_WRITE, Deadline(m_options.connectTimeoutMs), *m_pump);
    if (socket.impl()->socketError() != 0)
        throw FtpFailure{err::CannotConnect, false};
    socket.setBlocking(true);
}

bool PocoFtpService::InternetCloseHandle(InternetHandle handle)
{
    // The handler of a running call must not take its connection away under it.
    if (m_pump->inHandler())
        return fail(err::TransferInProgress);
    if (const auto session = m_sessions.find(handle); session != m_sessions.end()) {
        const std::set<InternetHandle> connections = session->second.connections;
        for (const InternetHandle connection : connections)
            closeConnection(connection);
        m_sessions.erase(handle);
    } else if (m_connections.contains(handle)) {
        closeConnection(handle);
    } else if (m_finds.contains(handle)) {
        closeFind(handle);
    } else {
        return fail(err::InvalidHandle);
    }
    return succeed();
}

void PocoFtpService::closeConnection(InternetHandle handle)
{
    Connection& connection = m_connections.at(handle);
    for (const InternetHandle find : connection.finds)
        m_finds.erase(find);
    if (connection.channel)
        connection.channel->quit();
    if (const auto session = m_sessions.find(connection.session); session != m_sessions.end())
        session->second.connections.erase(handle);
    m_connections.erase(handle);
}

void PocoFtpService::closeFind(InternetHandle handle)
{
    const auto find = m_finds.find(handle);
    if (const auto connection = m_connections.find(find->second.connection);
        connection != m_connections.end())
        connection->second.finds.erase(handle);
    m_finds.erase(find);
}

PocoFtpService::Connection* PocoFtpService::connectionOf(InternetHandle handle)
{
    const auto connection = m_connections.find(handle);
    return connection == m_connections.end() ? nullptr : &connection->second;
}

template <typename Operation> bool PocoFtpService::onConnection(InternetHandle handle, Operation&& operation)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return fail(err::InvalidHandle);
    if (!connection->channel)
        return fail(err::ConnectionAborted);
    if (m_pump->inHandler())
        return fail(err::TransferInProgress);
    std::uint32_t error = err::ConnectionAborted;
    bool fatal = true;
    QString text;
    try {
        operation(*connection->channel);
        return succeed();
    } catch (const FtpFailure& failure) {
        error = failure.error;
        fatal = failure.fatal;
        text = failure.text;
    } catch (const Poco::Exception& e) {
        error = errorOf(e);
    } catch (...) {
    }
    if (fatal)
        connection->channel.reset();
    return fail(error, text);
}

InternetHandle PocoFtpService::FtpFindFirstFileA(InternetHandle connection, const QString& pattern,
                                                 FindData& data)
{
    ListingLines lines;
    const bool listed = onConnection(connection, [&](Channel& channel) {
        const std::string argument = wireArgument(pattern);
        ListingLineSplitter splitter(lines);
        channel.receive("LIST", argument, [&](const char* bytes, std::size_t size) {
            if (!splitter.feed(bytes, size))
                throw FtpFailure{err::NotEnoughMemory, false};
        });
        if (!splitter.finish())
            throw FtpFailure{err::NotEnoughMemory, false};
        if (lines.empty())
            throw FtpFailure{err::NoMoreFiles, false};
    });
    if (!listed)
        return kNoHandle;

    fillEntry(data, lines[0]);
    const InternetHandle handle = m_nextHandle++;
    m_finds.emplace(handle, Find{connection, std::move(lines), 1});
    m_connections.at(connection).finds.insert(handle);
    return handle;
}

bool PocoFtpService::InternetFindNextFileA(InternetHandle find, FindData& data)
{
    const auto entry = m_finds.find(find);
    if (entry == m_finds.end())
        return fail(err::InvalidHandle);
    Find& listing = entry->second;
    if (listing.next >= listing.lines.size())
        return fail(err::NoMoreFiles);
    fillEntry(data, listing.lines[listing.next++]);
    return succeed();
}

bool PocoFtpService::FtpDeleteFileA(InternetHandle connection, const QString& remoteName)
{
    return onConnection(connection, [&](Channel& channel) {
        Channel::expect(channel.exchange("DELE", wireArgument(remoteName)), 2);
    });
}

bool PocoFtpService::FtpSetCurrentDirectoryA(InternetHandle connection, const QString& directory)
{
    return onConnection(connection, [&](Channel& channel) {
        Channel::expect(channel.exchange("CWD", wireArgument(directory)), 2);
    });
}

bool PocoFtpService::FtpPutFileA(InternetHandle connection, const QString& localPath,
                                 const QString& remoteName, TransferType type)
{
    return onConnection(connection, [&](Channel& channel) {
        const std::string name = wireArgument(remoteName);
        // open(2) and fstat(2) alone: a file's cost here is the protocol's, not the stat calls and
        // the extra reads of a QFileInfo and a buffered QFile. Without waiting for a writer, and
        // only a regular file: a pipe or a device would hold the send open for ever.
        const int fd = localPath.isEmpty() ? -1
                                           : ::open(QFile::encodeName(localPath).constData(),
                                                    O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const int openError = errno;
        if (fd < 0)
            throw FtpFailure{localPath.isEmpty() || openError == ENOENT || openError == ENOTDIR
                                 ? err::FileNotFound
                                 : err::AccessDenied,
                             false, localPath.isEmpty() ? QString() : localFailureText(openError)};
        const struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw FtpFailure{err::AccessDenied, false, QStringLiteral("not a regular file")};
        channel.setType(type);
        const FileReport report(*m_pump, remoteName, true, std::int64_t(info.st_size));
        channel.send("STOR", name, [&](char* buffer, std::size_t capacity) {
            for (;;) {
                const ssize_t read = ::read(fd, buffer, capacity);
                if (read >= 0)
                    return std::size_t(read);
                if (errno != EINTR)
                    throw FtpFailure{err::AccessDenied, false, localFailureText(errno)};
            }
        });
    });
}

bool PocoFtpService::FtpGetFileA(InternetHandle connection, const QString& remoteName,
                                 const QString& localPath, TransferType type)
{
    return FtpGetFileA(connection, remoteName, localPath, type, ReceiveCheck());
}

bool PocoFtpService::FtpGetFileA(InternetHandle connection, const QString& remoteName,
                                 const QString& localPath, TransferType type, const ReceiveCheck& check)
{
    return onConnection(connection, [&](Channel& channel) {
        const std::string name = wireArgument(remoteName);
        // The file arrives beside the destination and replaces it only once complete; until then
        // an existing file stays as it was, and a failure removes the partial copy.
        LocalFileWriter file(localPath);
        const auto localFailure = [&] {
            return FtpFailure{err::AccessDenied, false, localFailureText(file.error(), localPath)};
        };
        if (localPath.isEmpty())
            throw FtpFailure{err::AccessDenied, false};
        if (!file.open())
            throw localFailure();
        channel.setType(type);
        const FileReport report(*m_pump, remoteName, false, -1);
        ReceivedFile received;
        const bool countReturns = check && type == TransferType::Ascii;
        channel.receive("RETR", name, [&](const char* bytes, std::size_t size) {
            if (!file.write(bytes, size))
                throw localFailure();
            received.size += qint64(size);
            if (countReturns)
                received.carriageReturns += qint64(std::count(bytes, bytes + size, '\r'));
        });
        if (check && !check(received))
            throw FtpFailure{err::InvalidData, false};
        if (!file.commit())
            throw localFailure();
    });
}

QString PocoFtpService::InternetGetLastResponseInfoA() const
{
    return fromWire(m_lastReply);
}

QString PocoFtpService::startDirectory(InternetHandle connection) const
{
    const auto entry = m_connections.find(connection);
    return entry == m_connections.end() ? QString() : entry->second.startDirectory;
}

} // namespace tav
