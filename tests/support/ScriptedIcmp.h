#pragma once

#include "net/IcmpService.h"

#include <QList>
#include <QStringList>

// Plays back scripted echo outcomes and records every call, in order, into `calls` (which a test
// may share with other doubles to see the order across them).
class ScriptedIcmp : public tav::IcmpService {
public:
    struct Outcome {
        std::uint32_t count = 0;
        std::uint32_t status = tav::icmp::TimedOut;
    };
    struct Echo {
        tav::IcmpHandle handle = tav::kInvalidIcmpHandle;
        std::uint32_t destination = 0;
        tav::IpOptionInformation options;
        std::size_t replySize = 0;
        std::uint32_t timeoutMs = 0;
    };
    struct PortConnect {
        std::uint32_t destination = 0;
        std::uint16_t port = 0;
        std::uint32_t timeoutMs = 0;
    };

    // Echo outcomes in order; once they run out every echo goes unanswered.
    QList<Outcome> outcomes;
    // What each connection to a port finds, in order; once they run out none is answered.
    QList<tav::PortAnswer> portAnswers;
    QList<PortConnect> portConnects;
    bool createFails = false;
    QString failureText = QStringLiteral("no ICMP socket: allow ping sockets or give cap_net_raw");
    std::uint32_t address = 0x0A00A8C0; // 192.168.0.10 in network order

    QStringList ownCalls;
    QStringList* calls = &ownCalls;
    QList<Echo> echoes;
    QList<QByteArray> addressTexts;
    QList<tav::IcmpHandle> created;
    QList<tav::IcmpHandle> closed;
    int startups = 0;
    int cleanups = 0;
    QList<std::uint16_t> versions;

    int startNetwork(std::uint16_t version) override;
    int stopNetwork() override;
    tav::IcmpHandle openEcho() override;
    bool closeEcho(tav::IcmpHandle handle) override;
    std::uint32_t parseAddress(const QByteArray& text) override;
    std::uint32_t sendEcho(tav::IcmpHandle handle, std::uint32_t destination,
                           const tav::IpOptionInformation& options, std::span<std::uint8_t> reply,
                           std::uint32_t timeoutMs) override;
    tav::PortAnswer connectToPort(std::uint32_t destination, std::uint16_t port,
                                  std::uint32_t timeoutMs) override;
    QString lastFailureText() const override { return createFails ? failureText : QString(); }

private:
    tav::IcmpHandle m_next = 40;
};
