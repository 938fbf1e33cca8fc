#include "net/LinuxAdapterService.h"

#include "net/ErrorCodes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <new>
#include <string>
#include <vector>

namespace tav {

namespace {

constexpr std::uint32_t kTypeOther = 1;
constexpr std::uint32_t kTypeEthernet = 6;

struct Address {
    std::uint32_t ip = 0; // network order
    std::uint32_t mask = 0;
};

struct Interface {
    std::string name;
    unsigned index = 0;
    std::uint32_t type = kTypeOther;
    std::vector<std::uint8_t> hardware;
    std::vector<Address> addresses;
};

template <std::size_t N> void copyText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

void setAddress(IpAddrString& record, const Address& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.ip, text, sizeof text);
    copyText(record.IpAddress, text);
    ::inet_ntop(AF_INET, &address.mask, text, sizeof text);
    copyText(record.IpMask, text);
}

bool readInterfaces(std::vector<Interface>& out)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);

    auto find = [&out](const char* label) -> Interface* {
        // An address label such as "eth0:1" belongs to the device before the colon.
        std::string name(label);
        name = name.substr(0, name.find(':'));
        for (Interface& i : out)
            if (i.name == name)
                return &i;
        const unsigned index = ::if_nametoindex(name.c_str());
        if (index == 0)
            return nullptr;
        out.push_back({name, index, kTypeOther, {}, {}});
        return &out.back();
    };

    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        Interface* i = find(a->ifa_name);
        if (!i || !a->ifa_addr)
            continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            i->type = link->sll_hatype == ARPHRD_ETHER ? kTypeEthernet : kTypeOther;
            i->hardware.assign(link->sll_addr, link->sll_addr + std::min<std::size_t>(link->sll_halen, 8));
        } else if (a->ifa_addr->sa_family == AF_INET) {
            Address address;
            address.ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
            if (a->ifa_netmask)
                address.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
            i->addresses.push_back(address);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return true;
}

} // namespace

std::uint32_t LinuxAdapterService::readAdapters(IpAdapterInfo* buffer, std::uint32_t* size)
{
    if (!size)
        return err::InvalidParameter;
    std::vector<Interface> interfaces;
    if (!readInterfaces(interfaces))
        return adapters::GeneralFailure;
    if (interfaces.empty())
        return adapters::NoData;

    std::size_t extraAddresses = 0;
    for (const Interface& i : interfaces)
        extraAddresses += i.addresses.empty() ? 0 : i.addresses.size() - 1;
    const std::size_t needed =
        interfaces.size() * sizeof(IpAdapterInfo) + extraAddresses * sizeof(IpAddrString);
    if (!buffer || *size < needed) {
        *size = std::uint32_t(needed);
        return err::BufferOverflow;
    }
    if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(IpAdapterInfo) != 0)
        return err::InvalidParameter;

    // Adapter records first, then the address records that continue their IpAddressList chains.
    auto* bytes = reinterpret_cast<std::byte*>(buffer);
    std::memset(bytes, 0, needed);
    auto* spare = reinterpret_cast<IpAddrString*>(bytes + interfaces.size() * sizeof(IpAdapterInfo));
    IpAdapterInfo* previous = nullptr;
    for (std::size_t n = 0; n < interfaces.size(); ++n) {
        const Interface& i = interfaces[n];
        auto* record = new (bytes + n * sizeof(IpAdapterInfo)) IpAdapterInfo{};
        if (previous)
            previous->Next = record;
        previous = record;
        record->ComboIndex = i.index;
        record->Index = i.index;
        record->Type = i.type;
        copyText(record->AdapterName, i.name);
        copyText(record->Description, i.name);
        record->AddressLength = std::uint32_t(i.hardware.size());
        std::copy(i.hardware.begin(), i.hardware.end(), record->Address);
        if (i.addresses.empty()) {
            setAddress(record->IpAddressList, Address{});
            continue;
        }
        setAddress(record->IpAddressList, i.addresses.front());
        IpAddrString* tail = &record->IpAddressList;
        for (std::size_t k = 1; k < i.addresses.size(); ++k) {
            auto* next = new (spare++) IpAddrString{};
            setAddress(*next, i.addresses[k]);
            tail->Next = next;
            tail = next;
        }
    }
    *size = std::uint32_t(needed);
    return err::Success;
}

} // namespace tav
