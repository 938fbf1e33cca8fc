#pragma once

#include <QString>

#include <optional>

namespace tav {

// A terminal as --terminal names it: HOST, HOST:PORT, or [HOST]:PORT (an IPv6 address with a
// port); a bare IPv6 address is a host. The port, when given, is that of its FTP.
struct TerminalAddress {
    QString host;
    std::optional<quint16> ftpPort;
};
// nullopt with `error` set for an empty host or a port that is no number from 1 to 65535.
std::optional<TerminalAddress> parseTerminalAddress(const QString& text, QString& error);
// A terminal entry as the list holds it: HOST:PORT where it is written so, else the text as a
// host (as the command line takes a stored one).
TerminalAddress storedTerminalAddress(const QString& entry);

} // namespace tav
