#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace tav {

// The limits of one search of a network: how fast probes go out, how many wait for an answer at
// once, and how long each may take. A search never floods the network or waits without end.
struct ProbeLimits {
    int probesPerSecond = 200;
    int inFlight = 100;              // probes sent and neither answered nor given up
    std::uint32_t answerMs = 1000;   // how long one probe waits for its answer
    int greetingsAtOnce = 32;        // FTP greetings read at the same time
    std::uint32_t greetingMs = 2000; // connecting and reading one greeting, together
    int greetingBytes = 4096;        // the most of a greeting that is read
};

// How the hosts were probed.
enum class ProbeMethod {
    Echo,   // ICMP echo
    FtpPort // a TCP connection to the FTP port, where no ICMP socket may be opened
};

struct ProbeAnswer {
    std::uint32_t address = 0; // host byte order
    std::uint32_t roundTripMs = 0;
};

struct ProbeRun {
    ProbeMethod method = ProbeMethod::Echo;
    QList<ProbeAnswer> answers; // in the order of the addresses probed
    QString echoRefused;        // with FtpPort: why no ICMP socket could be opened
    QString failure;            // the probing could not run at all
};

struct Greeting {
    std::uint32_t address = 0; // host byte order
    QByteArray bytes;          // as received, at most ProbeLimits::greetingBytes
    QString problem;           // why there is no (complete) greeting: refused, timed out, ...
};

// Probing many hosts of a network at once, and reading what their FTP servers say first.
class DiscoveryService {
public:
    virtual ~DiscoveryService() = default;
    // Probes each address (host byte order) within the limits; `stop` is asked now and then and
    // ends the probing early when it says so.
    virtual ProbeRun probe(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort,
                           const ProbeLimits& limits, const std::function<bool()>& stop) = 0;
    // The first reply of the FTP server of each address: its lines up to the last line of the
    // reply, or what came within the limits. In the order of `addresses`.
    virtual QList<Greeting> readGreetings(const QList<std::uint32_t>& addresses, std::uint16_t ftpPort,
                                          const ProbeLimits& limits, const std::function<bool()>& stop) = 0;
};

} // namespace tav
