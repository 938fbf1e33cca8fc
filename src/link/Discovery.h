#pragma once

#include "net/DiscoveryService.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tav {

// The search for terminals on a network: which hosts of an IPv4 network answer, and what their
// FTP servers say first. The command line and the window run the same search and store what it
// found by the same rule.

// The widest network searched: 1022 hosts, a few seconds at the probes' rate.
constexpr int kWidestSearchPrefix = 22;
// Found terminals are stored with the login the window's Add dialog offers, and no password:
// nothing found on a network says what the password is.
inline const QString kFoundTerminalLogin = QStringLiteral("default");

struct SearchNetwork {
    std::uint32_t network = 0; // host byte order, the host bits cleared
    int prefix = 24;

    // "192.168.0.0/24"
    QString text() const;
    // The addresses searched: every one of the network, less the network's own and its broadcast
    // address below a /31.
    QList<std::uint32_t> hosts() const;
};

// NETWORK/PREFIX (dotted decimal, prefix 22 to 32); host bits given are cleared. nullopt with
// `error` saying what is wrong.
std::optional<SearchNetwork> parseSearchNetwork(const QString& text, QString& error);

QString ipv4Text(std::uint32_t hostOrder);

struct FoundHost {
    QString address;
    std::uint32_t roundTripMs = 0;
    QByteArray greeting; // as received, bounded
    QString problem;     // why its greeting is missing or incomplete; empty when it is whole

    // A whole first reply "220 ..." (or "220-" lines to the "220 " line): an FTP server ready.
    bool isFtpServer() const;
    // The greeting for a line of text: its lines joined by " | ", every other control character,
    // backslash and byte beyond ASCII written as an escape, so that nothing reaches a terminal raw.
    QString shownGreeting() const;
    // What the listing shows after the round trip: the greeting, or why there is none.
    QString description() const;
};

struct SearchResult {
    SearchNetwork network;
    int probed = 0;
    ProbeMethod method = ProbeMethod::Echo;
    QString echoRefused; // with ProbeMethod::FtpPort: why no echo could be sent
    QList<FoundHost> hosts;
    bool stopped = false;

    // "3 of 254 addresses answered the echo, 1 of them with an FTP greeting"
    QString summary() const;
    // The note on the probing where no echo could be sent; empty otherwise.
    QString methodNote() const;
};

// Probes every host of the network within the limits, then reads the greeting of each that
// answered. `stop` ends the search early (a close, Ctrl-C).
SearchResult searchNetwork(DiscoveryService& service, const SearchNetwork& network, std::uint16_t ftpPort,
                           const std::function<bool()>& stop, const ProbeLimits& limits = {});

// The entry a found host gets in the terminal list: its address, with the port where that is not
// the one the settings give every terminal.
QString terminalEntryFor(const FoundHost& host, std::uint16_t ftpPort, std::uint16_t settingsPort);

struct TerminalAdditions {
    QStringList added;         // to append to the list, in order
    QStringList alreadyStored; // the same terminal is in the list
    QStringList noRoom;        // the list is full
};

// Which of `entries` go into a terminal list that holds `stored` and takes at most `capacity`:
// none twice, none already there (a stored HOST:PORT with the settings' port is the same as HOST).
TerminalAdditions terminalAdditions(const QStringList& stored, const QStringList& entries, int capacity,
                                    std::uint16_t settingsPort);

} // namespace tav
