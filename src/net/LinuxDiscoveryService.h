#pragma once

#include "net/DiscoveryService.h"

namespace tav {

// The search over Linux sockets: the echoes go out on one ICMP socket (a ping socket, else a raw
// socket) and are told apart by their sequence numbers; the port probes and the greetings are
// non-blocking TCP connections, all waited on by one poll(2).
class LinuxDiscoveryService : public DiscoveryService {
public:
    ProbeRun probe(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort, const ProbeLimits& limits,
                   const std::function<bool()>& stop) override;
    QList<Greeting> readGreetings(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort,
                                  const ProbeLimits& limits, const std::function<bool()>& stop) override;
};

// Whether `bytes` hold a whole first reply of an FTP server: its single line, or the lines of a
// multi-line reply up to the one that ends it. A first line that is no reply ends it as well.
bool greetingComplete(const QByteArray& bytes);

} // namespace tav
