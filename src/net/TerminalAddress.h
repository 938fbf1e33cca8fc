#pragma once

#include <QString>

#include <optional>

namespace tav {

// A terminal as the user names it: HOST or HOST:PORT, HOST a dotted IPv4 address or a host name.
// IPv6 is refused: the data connection is offered with PORT, which carries an IPv4 address only.
// The port, when given, is that of its FTP.
struct TerminalAddress {
    QString host;
    std::optional<quint16> ftpPort;
};
// nullopt with `error` set for an empty host, a host that is neither a dotted IPv4 address nor a
// host name, an IPv6 address, or a port that is no number from 1 to 65535. No name is looked up.
std::optional<TerminalAddress> parseTerminalAddress(const QString& text, QString& error);
// A terminal entry as the list holds it: HOST:PORT where it is written so, else the text as a
// host (as the command line takes a stored one).
TerminalAddress storedTerminalAddress(const QString& entry);

// Whether the text is a plain a.b.c.d with decimal parts 0-255 (no leading zero: other readers
// take it as octal).
bool isDottedIpv4(const QString& text);
// Letters, digits, "-" and "_" in labels of 1 to 63 characters, at most 253 in all, no label
// starting or ending with "-", the last label not all digits (so "999.1.1.1" is none).
bool isHostName(const QString& text);
// Whether `host` lies under the reserved .invalid, which never resolves.
bool isInvalidName(const QString& host);
// Why `host` cannot name a terminal, as the end of a sentence after the host ("is an IPv6
// address: ..."); empty when it is a dotted IPv4 address or a host name.
QString hostProblem(const QString& host);

// A host's IPv4 address: a dotted IPv4 address as it is, a host name by the system's resolver
// (the first IPv4 answer). `error` says in words why there is none ("NAME: no IPv4 address
// (Name or service not known)").
struct ResolvedHost {
    QString address; // dotted IPv4; empty on failure
    QString error;
};
ResolvedHost resolveHost(const QString& host);

} // namespace tav
