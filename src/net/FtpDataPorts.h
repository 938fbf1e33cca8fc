#pragma once

// The data ports of one FTP connection in active mode: the listener offered by PORT (made ahead
// while files follow), the search for a port when the range is used up, and the accept that lets
// only the terminal in. Inside the FTP client only; not for the layers above.

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <optional>
#include <string>

namespace tav {

class FtpDataPorts {
public:
    // Listens where `control` is bound locally, for connections from its peer only.
    FtpDataPorts(const Poco::Net::StreamSocket& control, int timeoutMs, const bool& filesFollow);

    // The listener for the next data connection: the one made ahead, if any, or a new one.
    Poco::Net::ServerSocket take();
    // Closes the next file's listener, if one was made.
    void dropNext() { m_nextListener.reset(); }
    void prepareNext();
    std::optional<Poco::Net::StreamSocket> acceptTerminal(Poco::Net::ServerSocket& listener);

    // The argument of PORT for the listener's address; an IPv6 one cannot be offered.
    static std::string portArgument(const Poco::Net::SocketAddress& address);

private:
    Poco::Net::ServerSocket newListener();
    bool bindToWaitingPort(Poco::Net::ServerSocket& listener, const Poco::Net::IPAddress& host);

    int m_timeoutMs;
    const bool& m_filesFollow;
    unsigned m_nextWaitingPort = 0;   // where bindToWaitingPort goes on, counted from the range's start
    Poco::Net::IPAddress m_localHost; // where our data ports listen
    Poco::Net::IPAddress m_server;    // the only peer a data connection may come from
    std::optional<Poco::Net::ServerSocket> m_nextListener; // open only while files follow
};

} // namespace tav
