#include "net/LinuxIcmpService.h"

#include "net/IcmpPacket.h"
#include "net/Wait.h"

#include <QList>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tav {

namespace {

using namespace icmp_packet;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString executablePath()
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? QString::fromLocal8Bit(path, n) : QStringLiteral("tavorlin");
}

template <typename T> void store(std::span<std::uint8_t> out, std::size_t offset, T value)
{
    std::memcpy(out.data() + offset, &value, sizeof value);
}

// The 28-byte reply record: Address, Status, RoundTripTime, DataSize, Reserved, Data, then the
// options (Ttl, Tos, Flags, OptionsSize, OptionsData).
void writeReply(std::span<std::uint8_t> out, std::uint32_t address, std::uint32_t status, std::uint32_t rtt,
                std::uint8_t ttl)
{
    std::memset(out.data(), 0, icmp::kEchoReplySize);
    store(out, 0, address);
    store(out, 4, status);
    store(out, 8, rtt);
    out[20] = ttl;
}

} // namespace

LinuxIcmpService::LinuxIcmpService(SocketKind kind)
    : m_kind(kind)
{
}

LinuxIcmpService::~LinuxIcmpService()
{
    for (auto& [handle, socket] : m_sockets)
        ::close(socket.fd);
}

int LinuxIcmpService::startNetwork(std::uint16_t)
{
    ++m_startups;
    return 0;
}

int LinuxIcmpService::stopNetwork()
{
    if (m_startups == 0)
        return -1;
    --m_startups;
    return 0;
}

IcmpHandle LinuxIcmpService::openEcho()
{
    Socket socket;
    QString pingError;
    QString rawError;

    if (m_kind != SocketKind::Raw) {
        socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (socket.fd >= 0) {
            // Bound now, so that replies can be matched to the identifier the kernel picks.
            if (const std::optional<std::uint16_t> identifier = bindPingSocket(socket.fd)) {
                socket.kind = SocketKind::Datagram;
                socket.identifier = *identifier;
                const int on = 1;
                ::setsockopt(socket.fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            } else {
                pingError = errnoText(errno);
                ::close(socket.fd);
                socket.fd = -1;
            }
        } else {
            pingError = errnoText(errno);
        }
    }
    if (socket.fd < 0 && m_kind != SocketKind::Datagram) {
        socket.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (socket.fd >= 0) {
            socket.kind = SocketKind::Raw;
            // A raw socket sees every ICMP message of the host; the identifier tells ours apart.
            socket.identifier = std::uint16_t(::getpid() + m_nextHandle);
        } else {
            rawError = errnoText(errno);
        }
    }
    if (socket.fd < 0) {
        QStringList causes;
        if (!pingError.isEmpty())
            causes << QStringLiteral("ping socket: %1").arg(pingError);
        if (!rawError.isEmpty())
            causes << QStringLiteral("raw socket: %1").arg(rawError);
        m_failure = QStringLiteral("no ICMP socket could be opened, %1; to ping, allow ping sockets for your "
                                   "group with sysctl net.ipv4.ping_group_range, or give the program the "
                                   "capability with: setcap cap_net_raw+ep %2")
                        .arg(causes.join(QStringLiteral("; ")), executablePath());
        return kInvalidIcmpHandle;
    }
    m_failure.clear();
    const IcmpHandle handle = m_nextHandle++;
    m_sockets.emplace(handle, socket);
    return handle;
}

bool LinuxIcmpService::closeEcho(IcmpHandle handle)
{
    const auto it = m_sockets.find(handle);
    if (it == m_sockets.end())
        return false;
    ::close(it->second.fd);
    m_sockets.erase(it);
    return true;
}

std::uint32_t LinuxIcmpService::parseAddress(const QByteArray& text)
{
    // Only plain a.b.c.d with decimal parts 0-255; a leading zero is refused because other
    // readers take it as octal.
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return kInaddrNone;
    std::uint32_t hostOrder = 0;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return kInaddrNone;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return kInaddrNone;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 255)
            return kInaddrNone;
        hostOrder = hostOrder << 8 | value;
    }
    return htonl(hostOrder);
}

PortAnswer LinuxIcmpService::connectToPort(std::uint32_t destination, std::uint16_t port,
                                           std::uint32_t timeoutMs)
{
    if (destination == kInaddrNone)
        return PortAnswer::Silent;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return PortAnswer::Silent;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = destination;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    // A reset in answer is the host's own word: it is up, only the port is closed.
    bool refused = !connected && errno == ECONNREFUSED;
    if (!connected && errno == EINPROGRESS) {
        const Deadline deadline(std::chrono::steady_clock::now(), std::chrono::milliseconds(timeoutMs));
        if (waitReady(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            const bool read = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
            connected = read && error == 0;
            refused = read && error == ECONNREFUSED;
        }
    }
    ::close(fd);
    return connected ? PortAnswer::Accepted : refused ? PortAnswer::Refused : PortAnswer::Silent;
}

LinuxIcmpService::SocketKind LinuxIcmpService::socketKind(IcmpHandle handle) const
{
    const auto it = m_sockets.find(handle);
    return it == m_sockets.end() ? SocketKind::Automatic : it->second.kind;
}

std::uint32_t LinuxIcmpService::sendEcho(IcmpHandle handle, std::uint32_t destination,
                                         const IpOptionInformation& options, std::span<std::uint8_t> reply,
                                         std::uint32_t timeoutMs)
{
    if (reply.size() < icmp::kEchoReplySize)
        return 0;
    const auto it = m_sockets.find(handle);
    if (it == m_sockets.end()) {
        writeReply(reply, 0, icmp::GeneralFailure, 0, 0);
        return 0;
    }
    // The all-ones address is what a bad address text turns into; it is never sent to.
    if (destination == kInaddrNone) {
        writeReply(reply, 0, icmp::GeneralFailure, 0, 0);
        return 0;
    }
    const Echo echo = exchange(it->second, destination, options, timeoutMs);
    writeReply(reply, echo.from, echo.status, echo.roundTripMs, echo.ttl);
    return echo.count;
}

LinuxIcmpService::Echo LinuxIcmpService::exchange(Socket& socket, std::uint32_t destination,
                                                  const IpOptionInformation& options, std::uint32_t timeoutMs)
{
    Echo echo;
    const int ttl = options.Ttl;
    const int tos = options.Tos;
    ::setsockopt(socket.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    ::setsockopt(socket.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);

    const std::uint16_t sequence = ++socket.sequence;
    std::uint8_t request[8] = {kEchoRequest, 0, 0, 0, 0, 0, 0, 0};
    put16(request + 4, socket.identifier);
    put16(request + 6, sequence);
    put16(request + 2, checksum(request, sizeof request));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(socket.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        const int error = errno;
        echo.status =
            (error == ENETUNREACH || error == EHOSTUNREACH) ? icmp::HostUnreachable : icmp::GeneralFailure;
        m_failure = QStringLiteral("ICMP echo not sent: %1").arg(errnoText(error));
        return echo;
    }

    const Deadline deadline(start, std::chrono::milliseconds(timeoutMs));
    while (waitReady(socket.fd, POLLIN, deadline)) {
        std::uint8_t packet[1500];
        sockaddr_in from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec iov{packet, sizeof packet};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
        if (n < 0)
            continue; // an ICMP error queued on the socket, or a spurious wake-up

        std::uint8_t replyTtl = 0;
        if (from.sin_addr.s_addr != destination ||
            !isOurReply(socket, packet, std::size_t(n), sequence, &replyTtl))
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(c), sizeof value);
                replyTtl = std::uint8_t(value);
            }
        echo.count = 1;
        echo.status = icmp::Success;
        echo.from = from.sin_addr.s_addr;
        echo.roundTripMs = std::uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        echo.ttl = replyTtl;
        return echo;
    }
    echo.status = icmp::TimedOut;
    return echo;
}

bool LinuxIcmpService::isOurReply(const Socket& socket, const std::uint8_t* data, std::size_t size,
                                  std::uint16_t sequence, std::uint8_t* ttl) const
{
    // A raw socket hands over the IP header too (and on loopback our own request as well).
    if (socket.kind == SocketKind::Raw) {
        if (size < 20)
            return false;
        const std::size_t headerLength = std::size_t(data[0] & 0x0F) * 4;
        if (headerLength < 20 || size < headerLength || data[9] != IPPROTO_ICMP)
            return false;
        *ttl = data[8];
        data += headerLength;
        size -= headerLength;
    }
    return size >= 8 && data[0] == kEchoReply && data[1] == 0 && read16(data + 4) == socket.identifier &&
           read16(data + 6) == sequence;
}

} // namespace tav
