#include "net/FtpDataPorts.h"

#include "net/ErrorCodes.h"
#include "net/FtpWire.h"

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <fstream>

namespace tav {

FtpDataPorts::FtpDataPorts(const Poco::Net::StreamSocket& control, int timeoutMs, const bool& filesFollow)
    : m_timeoutMs(timeoutMs)
    , m_filesFollow(filesFollow)
    , m_localHost(control.address().host())
    , m_server(control.peerAddress().host())
{
}

Poco::Net::ServerSocket FtpDataPorts::take()
{
    Poco::Net::ServerSocket listener = m_nextListener ? std::move(*m_nextListener) : newListener();
    m_nextListener.reset();
    return listener;
}

// Without SO_REUSEADDR and SO_REUSEPORT, which POCO's constructor sets. With SO_REUSEPORT
// another socket of this user could listen on the same port and take the connection. With
// SO_REUSEADDR Linux looks for a free port in half its range only, and every sent file
// leaves its port in TIME_WAIT here (we close first): after some thousand files each bind
// searched thousands of ports.
Poco::Net::ServerSocket FtpDataPorts::newListener()
{
    const Poco::Net::SocketAddress local(m_localHost, 0);
    Poco::Net::ServerSocket listener;
    try {
        listener.bind(local, false, false);
    } catch (const Poco::Exception&) {
        if (!bindToWaitingPort(listener, local.host()))
            throw;
    }
    listener.listen(1);
    return listener;
}

// The next file's listener, made while the terminal finishes this file rather than after its
// reply, when files follow one another. Where none can be made now, the next file tries again
// and says why.
void FtpDataPorts::prepareNext()
{
    if (!m_filesFollow || m_nextListener)
        return;
    try {
        m_nextListener = newListener();
    } catch (const Poco::Exception&) {
    }
}

// The connection waiting on the listener, if it comes from the terminal; any other is closed.
std::optional<Poco::Net::StreamSocket> FtpDataPorts::acceptTerminal(Poco::Net::ServerSocket& listener)
{
    Poco::Net::SocketAddress from;
    Poco::Net::StreamSocket data = listener.acceptConnection(from);
    if (from.host() != m_server) {
        data.close(); // not the terminal: whoever else found the port gets nothing
        return std::nullopt;
    }
    // We close first, so the port waits in TIME_WAIT; flagged, it stays open to
    // bindToWaitingPort.
    data.setReuseAddress(true);
    data.setReceiveTimeout(timespanOf(m_timeoutMs));
    data.setSendTimeout(timespanOf(m_timeoutMs));
    return data;
}

// Every port of the ephemeral range is taken or in TIME_WAIT (tens of thousands of files within
// a minute). A bind to port 0 takes no port that holds a socket, not even with SO_REUSEADDR, so
// this tries the ports of the range by number with SO_REUSEADDR alone: one whose TIME_WAIT is a
// data connection of ours (flagged on accept) serves again; a port another socket listens on
// or holds unflagged stays refused. The search goes on after the port it took last, so that a
// terminal that connects from one fixed port does not meet the same pair of ports in TIME_WAIT.
bool FtpDataPorts::bindToWaitingPort(Poco::Net::ServerSocket& listener, const Poco::Net::IPAddress& host)
{
    unsigned low = 32768;
    unsigned high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    low = std::max(low, 1u);
    high = std::min(high, 65535u);
    if (high < low)
        return false;
    const unsigned count = high - low + 1;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned port = low + (m_nextWaitingPort + i) % count;
        try {
            listener.bind(Poco::Net::SocketAddress(host, Poco::UInt16(port)), true, false);
            m_nextWaitingPort = port - low + 1;
            return true;
        } catch (const Poco::Exception&) {
        }
    }
    return false;
}

std::string FtpDataPorts::portArgument(const Poco::Net::SocketAddress& address)
{
    if (address.family() != Poco::Net::SocketAddress::IPv4)
        throw FtpFailure{err::CannotConnect, false};
    std::string argument = address.host().toString();
    std::replace(argument.begin(), argument.end(), '.', ',');
    argument += ',' + std::to_string(address.port() / 256) + ',' + std::to_string(address.port() % 256);
    return argument;
}

} // namespace tav
