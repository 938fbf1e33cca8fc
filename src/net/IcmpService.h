#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace tav {

using IcmpHandle = std::intptr_t;
constexpr IcmpHandle kInvalidIcmpHandle = -1;
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// ICMP reply Status values.
namespace icmp {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t HostUnreachable = 11003;
constexpr std::uint32_t TimedOut = 11010;
constexpr std::uint32_t TtlExpired = 11013;
constexpr std::uint32_t GeneralFailure = 11050;
constexpr std::size_t kEchoReplySize = 28; // one reply record; Status is its second 32-bit field
} // namespace icmp

// What a connection to a port found, in place of an echo.
enum class PortAnswer {
    Accepted, // the port took the connection
    Refused,  // the host is up and said no: nothing listens on the port
    Silent    // no answer within the time, or no way to the host
};

struct IpOptionInformation {
    std::uint8_t Ttl = 128;
    std::uint8_t Tos = 0;
    std::uint8_t Flags = 0;
};

class IcmpService {
public:
    virtual ~IcmpService() = default;
    virtual int startNetwork(std::uint16_t version) = 0;
    virtual int stopNetwork() = 0;
    // kInvalidIcmpHandle when no ICMP socket can be opened; lastFailureText() then says why, in a
    // phrase that fits into a sentence (no capital, no full stop).
    virtual IcmpHandle openEcho() = 0;
    virtual bool closeEcho(IcmpHandle handle) = 0;
    // Dotted-decimal IPv4 text to an address in network byte order; kInaddrNone for anything else.
    virtual std::uint32_t parseAddress(const QByteArray& text) = 0;
    // One echo without data. Returns the number of replies (0 or 1); the first reply record is
    // written to the start of `reply` (at least 28 bytes), Status at byte offset 4, host order.
    virtual std::uint32_t sendEcho(IcmpHandle handle, std::uint32_t destination,
                                   const IpOptionInformation& options, std::span<std::uint8_t> reply,
                                   std::uint32_t timeoutMs) = 0;
    // Where no ICMP socket can be opened: what a TCP connection to `destination` on `port` finds
    // within the time (an accepted one is closed again at once). Never tries the all-ones address.
    virtual PortAnswer connectToPort(std::uint32_t destination, std::uint16_t port,
                                     std::uint32_t timeoutMs) = 0;
    virtual QString lastFailureText() const = 0;
};

} // namespace tav
