#pragma once

#include "net/AdapterService.h"

#include <QByteArray>
#include <QList>

// Writes the given adapters into the caller's buffer by the sizing contract, or refuses.
class ScriptedAdapters : public tav::AdapterService {
public:
    struct Adapter {
        QByteArray description; // copied into the 132-byte field, NUL-terminated only if it fits
        QByteArray address;
    };
    struct Call {
        bool withBuffer;
        std::uint32_t sizeIn;
    };

    ScriptedAdapters() = default;
    explicit ScriptedAdapters(QList<Adapter> list)
        : adapters(std::move(list))
    {
    }

    QList<Adapter> adapters;
    // Added to the size the records need, as a platform may ask for more than it writes.
    std::uint32_t slack = 24;
    // Makes the last record's Next point past the end of the buffer.
    bool brokenChain = false;
    // The result when there is no adapter.
    std::uint32_t refusal = 232;

    QList<Call> calls;

    std::uint32_t needed() const;
    std::uint32_t readAdapters(tav::IpAdapterInfo* buffer, std::uint32_t* size) override;
};
