#pragma once

#include <cstdint>

namespace tav {

// Adapter records as the enumeration writes them into the caller's buffer, chained through Next.
// Text fields are fixed-size single-byte fields whose text ends at the first NUL.
struct IpAddrString {
    IpAddrString* Next = nullptr;
    char IpAddress[16] = {};
    char IpMask[16] = {};
    std::uint32_t Context = 0;
};

struct IpAdapterInfo {
    IpAdapterInfo* Next = nullptr;
    std::uint32_t ComboIndex = 0;
    char AdapterName[260] = {};
    char Description[132] = {};
    std::uint32_t AddressLength = 0;
    std::uint8_t Address[8] = {};
    std::uint32_t Index = 0;
    std::uint32_t Type = 0;
    std::uint32_t DhcpEnabled = 0;
    IpAddrString* CurrentIpAddress = nullptr;
    IpAddrString IpAddressList;
};

class AdapterService {
public:
    virtual ~AdapterService() = default;
    // Sizing contract: with a buffer too small (or none), returns 111 and sets *size to the bytes
    // needed; with a large enough buffer fills it and returns 0. Any other value is a failure
    // (no adapter at all gives one).
    virtual std::uint32_t readAdapters(IpAdapterInfo* buffer, std::uint32_t* size) = 0;
};

} // namespace tav
