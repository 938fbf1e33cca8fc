/*
 * Plays a platform's adapter query from a list set by the test. A caller first learns the size,
 * then passes a buffer of at least that size and gets a linked chain of records. The call is
 * logged before its arguments are checked, so refused calls count too.
 */
#include "ScriptedAdapters.h"

#include "net/ErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <new>

std::uint32_t ScriptedAdapters::needed() const
{
    return std::uint32_t(adapters.size() * sizeof(tav::IpAdapterInfo)) + slack;
}

std::uint32_t ScriptedAdapters::readAdapters(tav::IpAdapterInfo* buffer, std::uint32_t* size)
{
    calls << Call{buffer != nullptr, size ? *size : 0};
    if (!size)
        return tav::err::InvalidParameter;
    // Comes before the size check, so with an empty list *size keeps the caller's value.
    if (adapters.isEmpty())
        return refusal;
    if (!buffer || *size < needed()) {
        *size = needed();
        return tav::err::BufferOverflow;
    }
    // Placement new below needs an aligned address.
    if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(tav::IpAdapterInfo) != 0)
        return tav::err::InvalidParameter;

    auto* bytes = reinterpret_cast<std::byte*>(buffer);
    std::memset(bytes, 0xAB, *size); // the slack stays garbage, as it may on a real platform
    tav::IpAdapterInfo* previous = nullptr;
    for (qsizetype i = 0; i < adapters.size(); ++i) {
        auto* record = new (bytes + i * sizeof(tav::IpAdapterInfo)) tav::IpAdapterInfo{};
        const Adapter& a = adapters[i];
        std::memcpy(record->Description, a.description.constData(),
                    std::min<std::size_t>(a.description.size(), sizeof record->Description));
        std::memcpy(record->IpAddressList.IpAddress, a.address.constData(),
                    std::min<std::size_t>(a.address.size(), sizeof record->IpAddressList.IpAddress));
        if (previous)
            previous->Next = record;
        previous = record;
    }
    // previous is not null here, as an empty list has already returned.
    if (brokenChain)
        previous->Next = reinterpret_cast<tav::IpAdapterInfo*>(bytes + needed());
    return tav::err::Success;
}
