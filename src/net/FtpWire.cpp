/*
 * Turns text into command bytes and back, and turns exceptions, errno values and host names into
 * the error numbers and addresses the FTP client works with. The functions share no state; a
 * failure leaves either as a returned number or as a thrown FtpFailure.
 */
#include "net/FtpWire.h"

#include "net/ErrorCodes.h"
#include "net/FtpService.h"
#include "net/TerminalAddress.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace tav {

std::optional<std::string> toWire(const QString& text)
{
    if (!fitsFtpCommand(text))
        return std::nullopt;
    // toLatin1 reports no error for a character it cannot represent, so the check has to come
    // first.
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), std::size_t(latin1.size()));
}

std::string wireArgument(const QString& text)
{
    auto wire = toWire(text);
    // Not fatal: the argument is refused before its command is sent, so the connection stays
    // usable.
    if (!wire)
        throw FtpFailure{err::InvalidParameter, false};
    return *wire;
}

QString fromWire(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

Poco::Timespan timespanOf(int ms)
{
    // Widened before multiplying, so a large int cannot overflow; 1500 ms gives 1500000
    // microseconds, and a negative time counts as zero.
    return Poco::Timespan(Poco::Timespan::TimeDiff(std::max(ms, 0)) * 1000);
}

std::uint32_t errorOf(const Poco::Exception& e)
{
    // The types are tested before the code, since a Poco exception may carry code 0, which the
    // switch would turn into ConnectionAborted.
    if (dynamic_cast<const Poco::TimeoutException*>(&e))
        return err::Timeout;
    if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&e))
        return err::ConnectionReset;
    if (dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e))
        return err::ConnectionAborted;
    switch (e.code()) {
    case EAGAIN:
    case ETIMEDOUT:
        return err::Timeout;
    case ECONNRESET:
    case EPIPE:
        return err::ConnectionReset;
    default:
        return err::ConnectionAborted;
    }
}

std::uint32_t sendErrorOf(int error)
{
    return error == ECONNRESET || error == EPIPE ? err::ConnectionReset : err::ConnectionAborted;
}

Poco::Net::SocketAddress resolve(const std::string& host, quint16 port)
{
    // IPv4 only: the data connection is offered with PORT, which cannot carry an IPv6 address.
    Poco::Net::IPAddress literal;
    if (Poco::Net::IPAddress::tryParse(host, literal)) {
        if (literal.family() != Poco::Net::IPAddress::IPv4)
            throw FtpFailure{err::NameNotResolved, false};
        return Poco::Net::SocketAddress(literal, port);
    }
    // Text that is no host name, and names under .invalid, never resolve; answering at once keeps
    // them off the network.
    const QString name = QString::fromLatin1(host);
    if (!isHostName(name) || isInvalidName(name))
        throw FtpFailure{err::NameNotResolved, false};
    try {
        return Poco::Net::SocketAddress(Poco::Net::SocketAddress::IPv4, host, port);
    } catch (const Poco::Exception&) {
        // A timeout during the lookup also ends here, so connectTo reports NameNotResolved for it,
        // not Timeout.
        throw FtpFailure{err::NameNotResolved, false};
    }
}

} // namespace tav
