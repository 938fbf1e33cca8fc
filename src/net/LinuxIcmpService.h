#pragma once

#include "net/IcmpService.h"

#include <cstdint>
#include <map>

namespace tav {

// ICMP echo over a Linux ping socket (SOCK_DGRAM, allowed by net.ipv4.ping_group_range) or, where
// that is not allowed, a raw socket (root or cap_net_raw).
class LinuxIcmpService : public IcmpService {
public:
    enum class SocketKind { Automatic, Datagram, Raw };

    // Automatic tries the ping socket first, then the raw socket; the others try only that kind.
    explicit LinuxIcmpService(SocketKind kind = SocketKind::Automatic);
    ~LinuxIcmpService() override;
    LinuxIcmpService(const LinuxIcmpService&) = delete;
    LinuxIcmpService& operator=(const LinuxIcmpService&) = delete;

    int startNetwork(std::uint16_t version) override;
    // -1 when it has no startNetwork left to match.
    int stopNetwork() override;
    IcmpHandle openEcho() override;
    bool closeEcho(IcmpHandle handle) override;
    std::uint32_t parseAddress(const QByteArray& text) override;
    std::uint32_t sendEcho(IcmpHandle handle, std::uint32_t destination, const IpOptionInformation& options,
                           std::span<std::uint8_t> reply, std::uint32_t timeoutMs) override;
    PortAnswer connectToPort(std::uint32_t destination, std::uint16_t port, std::uint32_t timeoutMs) override;
    QString lastFailureText() const override { return m_failure; }

    // The kind of socket behind an open handle; Automatic for an unknown handle.
    SocketKind socketKind(IcmpHandle handle) const;

private:
    struct Socket {
        int fd = -1;
        SocketKind kind = SocketKind::Raw;
        std::uint16_t identifier = 0; // on a ping socket the kernel's, read back after bind
        std::uint16_t sequence = 0;
    };
    struct Echo {
        std::uint32_t count = 0;
        std::uint32_t status = icmp::GeneralFailure;
        std::uint32_t from = 0;
        std::uint32_t roundTripMs = 0;
        std::uint8_t ttl = 0;
    };

    Echo exchange(Socket& socket, std::uint32_t destination, const IpOptionInformation& options,
                  std::uint32_t timeoutMs);
    bool isOurReply(const Socket& socket, const std::uint8_t* data, std::size_t size, std::uint16_t sequence,
                    std::uint8_t* ttl) const;

    SocketKind m_kind;
    int m_startups = 0;
    IcmpHandle m_nextHandle = 1;
    std::map<IcmpHandle, Socket> m_sockets;
    QString m_failure;
};

} // namespace tav
