#pragma once

#include "net/AdapterService.h"

namespace tav {

namespace adapters {
constexpr std::uint32_t NoData = 232;        // no adapter besides loopback
constexpr std::uint32_t GeneralFailure = 31; // the interfaces could not be read
} // namespace adapters

// The network interfaces of this host but loopback, up or down, in interface index order. Each
// record's Description is the interface name; further IPv4 addresses of an interface follow
// its first in the IpAddressList chain.
class LinuxAdapterService : public AdapterService {
public:
    std::uint32_t readAdapters(IpAdapterInfo* buffer, std::uint32_t* size) override;
};

} // namespace tav
