/*
 * Stands in for the network calls behind a ping and a port check, without sending anything. Each
 * call adds its name to the list behind calls and its arguments to a list of its own. Results come
 * from the scripted queues or from fixed fields.
 */
#include "ScriptedIcmp.h"

#include <cstring>

int ScriptedIcmp::startNetwork(std::uint16_t version)
{
    *calls << QStringLiteral("WSAStartup");
    versions << version;
    ++startups;
    return 0;
}

int ScriptedIcmp::stopNetwork()
{
    *calls << QStringLiteral("WSACleanup");
    ++cleanups;
    return 0;
}

tav::IcmpHandle ScriptedIcmp::openEcho()
{
    *calls << QStringLiteral("IcmpCreateFile");
    // Handles count up from 40; a failed open uses up no number, yet its invalid handle is still
    // listed in created.
    const tav::IcmpHandle handle = createFails ? tav::kInvalidIcmpHandle : m_next++;
    created << handle;
    return handle;
}

bool ScriptedIcmp::closeEcho(tav::IcmpHandle handle)
{
    *calls << QStringLiteral("IcmpCloseHandle");
    closed << handle;
    return handle != tav::kInvalidIcmpHandle;
}

std::uint32_t ScriptedIcmp::parseAddress(const QByteArray& text)
{
    *calls << QStringLiteral("inet_addr");
    addressTexts << text;
    // The same address whatever the text says; the text is only recorded.
    return address;
}

std::uint32_t ScriptedIcmp::sendEcho(tav::IcmpHandle handle, std::uint32_t destination,
                                     const tav::IpOptionInformation& options, std::span<std::uint8_t> reply,
                                     std::uint32_t timeoutMs)
{
    *calls << QStringLiteral("echo");
    echoes << Echo{handle, destination, options, reply.size(), timeoutMs};
    Outcome outcome;
    // An invalid handle takes nothing from the queue, so the next valid echo still gets the first
    // outcome.
    if (handle == tav::kInvalidIcmpHandle)
        outcome = {0, tav::icmp::GeneralFailure};
    else if (!outcomes.isEmpty())
        outcome = outcomes.takeFirst();
    // A smaller buffer is left untouched, though the count is still returned.
    if (reply.size() >= tav::icmp::kEchoReplySize) {
        std::memset(reply.data(), 0, tav::icmp::kEchoReplySize);
        // The status fills bytes 4 to 7 of the reply, and the rest of the header stays zero.
        std::memcpy(reply.data() + 4, &outcome.status, sizeof outcome.status);
    }
    return outcome.count;
}

tav::PortAnswer ScriptedIcmp::connectToPort(std::uint32_t destination, std::uint16_t port,
                                            std::uint32_t timeoutMs)
{
    *calls << QStringLiteral("connect %1").arg(port);
    portConnects << PortConnect{destination, port, timeoutMs};
    return portAnswers.isEmpty() ? tav::PortAnswer::Silent : portAnswers.takeFirst();
}
