#include "net/LinuxDiscoveryService.h"

#include "net/IcmpPacket.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tav {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using namespace icmp_packet;
// How often `stop` is asked while nothing else happens.
constexpr int kStopCheckMs = 50;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint32_t msSince(Clock::time_point start)
{
    return std::uint32_t(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

int msUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<decltype(left)>(left, kStopCheckMs));
}

sockaddr_in socketAddress(std::uint32_t hostOrder, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(hostOrder);
    return to;
}

// Keeps the rate: one probe per interval, and never more waiting at once than allowed.
class Pacer {
public:
    explicit Pacer(const ProbeLimits& limits)
        : m_interval(std::chrono::microseconds(1000000 / std::max(1, limits.probesPerSecond)))
        , m_inFlight(std::max(1, limits.inFlight))
        , m_next(Clock::now())
    {
    }
    bool maySend(std::size_t waiting) const
    {
        return waiting < std::size_t(m_inFlight) && Clock::now() >= m_next;
    }
    // Counted from the moment of sending, so that a stall is never made up for by a burst.
    void sent() { m_next = Clock::now() + m_interval; }
    Clock::time_point next() const { return m_next; }

private:
    Clock::duration m_interval;
    int m_inFlight;
    Clock::time_point m_next;
};

struct IcmpSocket {
    int fd = -1;
    bool raw = false;
    std::uint16_t identifier = 0;
};

IcmpSocket openIcmpSocket(QString& failure)
{
    IcmpSocket socket;
    QStringList causes;
    socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket.fd >= 0) {
        if (const std::optional<std::uint16_t> identifier = bindPingSocket(socket.fd)) {
            socket.identifier = *identifier;
            return socket;
        }
        causes << QStringLiteral("ping socket: %1").arg(errnoText(errno));
        ::close(socket.fd);
    } else {
        causes << QStringLiteral("ping socket: %1").arg(errnoText(errno));
    }
    socket.fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket.fd >= 0) {
        socket.raw = true;
        // A raw socket sees every echo reply of the host; the identifier tells ours apart.
        socket.identifier = std::uint16_t(::getpid() ^ 0x5A5A);
        return socket;
    }
    causes << QStringLiteral("raw socket: %1").arg(errnoText(errno));
    failure = QStringLiteral("no ICMP socket could be opened, %1").arg(causes.join(QStringLiteral("; ")));
    return socket;
}

// The sequence number of an echo reply of ours, or -1 for anything else the socket received.
int replySequence(const IcmpSocket& socket, const std::uint8_t* data, std::size_t size)
{
    if (socket.raw) {
        if (size < 20)
            return -1;
        const std::size_t headerLength = std::size_t(data[0] & 0x0F) * 4;
        if (headerLength < 20 || size < headerLength || data[9] != IPPROTO_ICMP)
            return -1;
        data += headerLength;
        size -= headerLength;
    }
    if (size < 8 || data[0] != kEchoReply || data[1] != 0 || read16(data + 4) != socket.identifier)
        return -1;
    return read16(data + 6);
}

struct Sent {
    qsizetype index = 0;
    Clock::time_point at;
};

QList<ProbeAnswer> echoAll(const IcmpSocket& socket, const QList<std::uint32_t>& addresses,
                           const ProbeLimits& limits, const std::function<bool()>& stop)
{
    // Sequence numbers are the addresses' positions plus one: a network of at most 1024 addresses
    // never wraps them, and a late reply to a probe given up finds no entry any more.
    QHash<std::uint16_t, Sent> waiting;
    std::vector<std::uint32_t> roundTrips(std::size_t(addresses.size()), UINT32_MAX);
    Pacer pacer(limits);
    qsizetype next = 0;
    const milliseconds answerTime(limits.answerMs);

    while ((next < addresses.size() || !waiting.isEmpty()) && !(stop && stop())) {
        while (next < addresses.size() && pacer.maySend(std::size_t(waiting.size()))) {
            const std::uint16_t sequence = std::uint16_t(next + 1);
            std::uint8_t request[8] = {kEchoRequest, 0, 0, 0, 0, 0, 0, 0};
            put16(request + 4, socket.identifier);
            put16(request + 6, sequence);
            put16(request + 2, checksum(request, sizeof request));
            const sockaddr_in to = socketAddress(addresses[next], 0);
            pacer.sent();
            // A request the kernel would not send (no route) is simply not answered.
            if (::sendto(socket.fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) == sizeof request)
                waiting.insert(sequence, {next, Clock::now()});
            ++next;
        }
        Clock::time_point wake = Clock::now() + milliseconds(kStopCheckMs);
        if (next < addresses.size() && std::size_t(waiting.size()) < std::size_t(limits.inFlight))
            wake = std::min(wake, pacer.next());
        for (auto it = waiting.begin(); it != waiting.end();) {
            const Clock::time_point end = it->at + answerTime;
            if (end <= Clock::now()) {
                it = waiting.erase(it);
                continue;
            }
            wake = std::min(wake, end);
            ++it;
        }
        pollfd request{socket.fd, POLLIN, 0};
        if (::poll(&request, 1, msUntil(wake)) <= 0)
            continue;
        for (;;) {
            std::uint8_t packet[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket.fd, packet, sizeof packet, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // drained (or an ICMP error queued on the socket, taken off by the read)
            }
            const int sequence = replySequence(socket, packet, std::size_t(n));
            const auto it = sequence < 0 ? waiting.end() : waiting.find(std::uint16_t(sequence));
            // Only the address asked answers for it.
            if (it == waiting.end() || ntohl(from.sin_addr.s_addr) != addresses[it->index])
                continue;
            roundTrips[std::size_t(it->index)] = msSince(it->at);
            waiting.erase(it);
        }
    }
    QList<ProbeAnswer> answers;
    for (qsizetype i = 0; i < addresses.size(); ++i)
        if (roundTrips[std::size_t(i)] != UINT32_MAX)
            answers.append({addresses[i], roundTrips[std::size_t(i)]});
    return answers;
}

struct Connection {
    int fd = -1;
    qsizetype index = 0;
    Clock::time_point start;
    bool connected = false;
};

// A non-blocking connection under way; fd -1 with `error` where it failed at once.
Connection startConnection(std::uint32_t address, std::uint16_t port, qsizetype index, int& error)
{
    Connection c;
    c.index = index;
    c.start = Clock::now();
    error = 0;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        error = errno;
        return c;
    }
    const sockaddr_in to = socketAddress(address, port);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        c.connected = true;
    } else if (errno != EINPROGRESS) {
        error = errno;
        ::close(c.fd);
        c.fd = -1;
    }
    return c;
}

int connectError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

QList<ProbeAnswer> connectAll(const QList<std::uint32_t>& addresses, std::uint16_t port,
                              const ProbeLimits& limits, const std::function<bool()>& stop)
{
    std::vector<std::uint32_t> roundTrips(std::size_t(addresses.size()), UINT32_MAX);
    std::vector<Connection> open;
    Pacer pacer(limits);
    qsizetype next = 0;
    const milliseconds answerTime(limits.answerMs);
    // A host that says no to the port is up: the answer is the host's own.
    const auto settle = [&](const Connection& c, int error) {
        if (error == 0 || error == ECONNREFUSED)
            roundTrips[std::size_t(c.index)] = msSince(c.start);
    };

    while ((next < addresses.size() || !open.empty()) && !(stop && stop())) {
        while (next < addresses.size() && pacer.maySend(open.size())) {
            int error = 0;
            Connection c = startConnection(addresses[next], port, next, error);
            pacer.sent();
            ++next;
            if (c.fd < 0 || c.connected) {
                settle(c, error);
                if (c.fd >= 0)
                    ::close(c.fd);
                continue;
            }
            open.push_back(c);
        }
        Clock::time_point wake = Clock::now() + milliseconds(kStopCheckMs);
        if (next < addresses.size() && open.size() < std::size_t(limits.inFlight))
            wake = std::min(wake, pacer.next());
        std::vector<pollfd> requests;
        for (const Connection& c : open) {
            wake = std::min(wake, c.start + answerTime);
            requests.push_back({c.fd, POLLOUT, 0});
        }
        if (::poll(requests.data(), nfds_t(requests.size()), msUntil(wake)) < 0 && errno != EINTR)
            break;
        std::vector<Connection> still;
        for (std::size_t i = 0; i < open.size(); ++i) {
            const Connection& c = open[i];
            if (requests[i].revents != 0) {
                settle(c, connectError(c.fd));
                ::close(c.fd);
            } else if (c.start + answerTime <= Clock::now()) {
                ::close(c.fd);
            } else {
                still.push_back(c);
            }
        }
        open.swap(still);
    }
    for (const Connection& c : open)
        ::close(c.fd);
    QList<ProbeAnswer> answers;
    for (qsizetype i = 0; i < addresses.size(); ++i)
        if (roundTrips[std::size_t(i)] != UINT32_MAX)
            answers.append({addresses[i], roundTrips[std::size_t(i)]});
    return answers;
}

} // namespace

bool greetingComplete(const QByteArray& bytes)
{
    const qsizetype firstEnd = bytes.indexOf('\n');
    if (firstEnd < 0)
        return false;
    const QByteArray first = bytes.left(firstEnd);
    const bool coded = first.size() >= 4 && std::isdigit(uchar(first[0])) && std::isdigit(uchar(first[1])) &&
                       std::isdigit(uchar(first[2]));
    if (!coded || first[3] != '-')
        return true;
    // A multi-line reply ends with the line of the same code and a space.
    const QByteArray last = '\n' + first.left(3) + ' ';
    const qsizetype at = bytes.indexOf(last, firstEnd);
    return at >= 0 && bytes.indexOf('\n', at + 1) >= 0;
}

ProbeRun LinuxDiscoveryService::probe(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort,
                                      const ProbeLimits& limits, const std::function<bool()>& stop)
{
    ProbeRun run;
    const IcmpSocket socket = openIcmpSocket(run.echoRefused);
    if (socket.fd < 0) {
        run.method = ProbeMethod::FtpPort;
        run.answers = connectAll(addresses, ftpPort, limits, stop);
        return run;
    }
    run.answers = echoAll(socket, addresses, limits, stop);
    ::close(socket.fd);
    return run;
}

QList<Greeting> LinuxDiscoveryService::readGreetings(const QList<std::uint32_t>& addresses,
                                                     std::uint16_t ftpPort, const ProbeLimits& limits,
                                                     const std::function<bool()>& stop)
{
    QList<Greeting> greetings;
    for (std::uint32_t address : addresses)
        greetings.append({address, {}, {}});
    const milliseconds allowed(limits.greetingMs);
    const qsizetype most = std::max(1, limits.greetingBytes);
    std::vector<Connection> open;
    qsizetype next = 0;
    const auto fail = [&](qsizetype index, int error) {
        greetings[index].problem = error == ECONNREFUSED ? QStringLiteral("no FTP: the port refuses")
                                                         : QStringLiteral("no FTP: %1").arg(errnoText(error));
    };

    while ((next < addresses.size() || !open.empty()) && !(stop && stop())) {
        while (next < addresses.size() && open.size() < std::size_t(std::max(1, limits.greetingsAtOnce))) {
            int error = 0;
            Connection c = startConnection(addresses[next], ftpPort, next, error);
            ++next;
            if (c.fd < 0)
                fail(c.index, error);
            else
                open.push_back(c);
        }
        Clock::time_point wake = Clock::now() + milliseconds(kStopCheckMs);
        std::vector<pollfd> requests;
        for (const Connection& c : open) {
            wake = std::min(wake, c.start + allowed);
            requests.push_back({c.fd, short(c.connected ? POLLIN : POLLOUT), 0});
        }
        if (::poll(requests.data(), nfds_t(requests.size()), msUntil(wake)) < 0 && errno != EINTR)
            break;
        std::vector<Connection> still;
        for (std::size_t i = 0; i < open.size(); ++i) {
            Connection c = open[i];
            Greeting& greeting = greetings[c.index];
            bool done = false;
            if (requests[i].revents != 0 && !c.connected) {
                const int error = connectError(c.fd);
                if (error != 0) {
                    fail(c.index, error);
                    done = true;
                } else {
                    c.connected = true;
                }
            } else if (requests[i].revents != 0) {
                char buffer[1024];
                const qsizetype room = std::min<qsizetype>(sizeof buffer, most - greeting.bytes.size());
                const ssize_t n = ::recv(c.fd, buffer, std::size_t(room), MSG_DONTWAIT);
                if (n > 0) {
                    greeting.bytes.append(buffer, n);
                    if (greetingComplete(greeting.bytes)) {
                        done = true;
                    } else if (greeting.bytes.size() >= most) {
                        greeting.problem =
                            QStringLiteral("the greeting is longer than %1 bytes: cut there").arg(most);
                        done = true;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    greeting.problem =
                        greeting.bytes.isEmpty()
                            ? QStringLiteral("no FTP: the connection was closed without a greeting")
                            : QStringLiteral("the connection was closed within the greeting");
                    done = true;
                }
            }
            if (!done && c.start + allowed <= Clock::now()) {
                const QString seconds = QString::number(double(limits.greetingMs) / 1000.0);
                greeting.problem = !c.connected
                                       ? QStringLiteral("no FTP: no connection within %1 s").arg(seconds)
                                   : greeting.bytes.isEmpty()
                                       ? QStringLiteral("no FTP: no greeting within %1 s").arg(seconds)
                                       : QStringLiteral("the greeting did not end within %1 s").arg(seconds);
                done = true;
            }
            if (done)
                ::close(c.fd);
            else
                still.push_back(c);
        }
        open.swap(still);
    }
    for (const Connection& c : open)
        ::close(c.fd);
    for (Greeting& greeting : greetings)
        if (greeting.problem.isEmpty() && !greetingComplete(greeting.bytes))
            greeting.problem = QStringLiteral("not read to its end: the search was stopped");
    return greetings;
}

} // namespace tav
