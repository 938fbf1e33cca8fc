#pragma once

// What the FTP client puts on the wire and how it tells failures: text in the command's
// encoding, host names, and the error numbers of exceptions and system calls. Inside the FTP
// client only; not for the layers above.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace Poco {
class Exception;
class Timespan;
namespace Net {
class SocketAddress;
} // namespace Net
} // namespace Poco

namespace tav {

// Ends one operation with an error number; a fatal one also closes the connection, because the
// control connection can no longer be trusted to be in step with the server.
struct FtpFailure {
    std::uint32_t error;
    bool fatal;
    QString text = QString(); // the failure in words, where the number does not say it
    std::string reply = {};   // the server's reply that is the cause, where one is
    // The file is to be sent again, whole: commands sent ahead were read during its transfer.
    bool again = false;
};

std::optional<std::string> toWire(const QString& text);
// As toWire, for the argument of a command: text that does not fit fails the operation.
std::string wireArgument(const QString& text);
QString fromWire(const std::string& bytes);

Poco::Timespan timespanOf(int ms);

std::uint32_t errorOf(const Poco::Exception& e);
// The error number of a failed send(2), from its errno.
std::uint32_t sendErrorOf(int error);

// The IPv4 address of `host`, a literal or a name to look up; fails with NameNotResolved.
Poco::Net::SocketAddress resolve(const std::string& host, quint16 port);

} // namespace tav
