#include "net/FtpWire.h"

#include "net/ErrorCodes.h"
#include "net/FtpService.h"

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
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), std::size_t(latin1.size()));
}

std::string wireArgument(const QString& text)
{
    auto wire = toWire(text);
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
    return Poco::Timespan(Poco::Timespan::TimeDiff(std::max(ms, 0)) * 1000);
}

std::uint32_t errorOf(const Poco::Exception& e)
{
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

namespace {

bool isInvalidName(std::string host)
{
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return host == "invalid" || (host.size() > 8 && host.ends_with(".invalid"));
}

// Whether a lookup could turn the text into an address: letters, digits, '-' and '_' in labels of
// 1 to 63 characters, at most 253 in all, the last label not a number (so "999.1.1.1" is none).
bool isHostName(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLabelChar = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    };
    std::string_view label;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), isLabelChar))
            return false;
        start = dot + 1;
    }
    return !std::all_of(label.begin(), label.end(), isDigit);
}

} // namespace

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
    if (!isHostName(host) || isInvalidName(host))
        throw FtpFailure{err::NameNotResolved, false};
    try {
        return Poco::Net::SocketAddress(Poco::Net::SocketAddress::IPv4, host, port);
    } catch (const Poco::Exception&) {
        throw FtpFailure{err::NameNotResolved, false};
    }
}

} // namespace tav
