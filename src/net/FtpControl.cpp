#include "net/FtpControl.h"

#include <array>
#include <span>

namespace tav {

std::int64_t sizeInReply(const std::string& text)
{
    const std::size_t end = text.rfind(" bytes)");
    if (end == std::string::npos)
        return -1;
    const std::size_t open = text.rfind('(', end);
    if (open == std::string::npos || open + 1 == end || end - open > 19)
        return -1;
    std::int64_t size = 0;
    for (std::size_t i = open + 1; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        size = size * 10 + (text[i] - '0');
    }
    return size;
}

PocoFtpService::Channel::Channel(const Poco::Net::StreamSocket& socket, const FtpOptions& options,
                                 std::string& lastReply, ActivityPump& pump, const bool& filesFollow)
    : FTPClientSession(socket, false)
    , m_socket(socket)
    , m_options(options)
    , m_lastReply(lastReply)
    , m_pump(pump)
    , m_ports(m_socket, options.timeoutMs, filesFollow)
{
    setPassive(false, false);
    setTimeout(timespanOf(options.timeoutMs));
    m_socket.setSendTimeout(timespanOf(options.timeoutMs));
}

QString PocoFtpService::Channel::logIn(const std::string& user, const std::string& password)
{
    Reply greeting = readReply();
    if (greeting.code == 120) // "ready in a moment"
        greeting = readReply();
    expect(greeting, 2);
    Reply reply = exchange("USER", user);
    if (reply.code / 100 == 3) {
        reply = exchange("PASS", password);
        if (reply.code / 100 != 2)
            throw FtpFailure{err::PasswordFailure, false};
    } else if (reply.code / 100 != 2) {
        throw FtpFailure{err::LoginFailure, false};
    }
    const Reply pwd = exchange("PWD");
    return pwd.code == 257 ? fromWire(quotedPath(pwd.text)) : QString();
}

void PocoFtpService::Channel::quit()
{
    try {
        exchange("QUIT");
    } catch (...) {
        // The connection is being dropped either way.
    }
}

PocoFtpService::Channel::Reply PocoFtpService::Channel::exchange(const std::string& verb,
                                                                 const std::string& argument)
{
    sendCommand(verb, argument);
    return readReply();
}

void PocoFtpService::Channel::sendCommand(const std::string& verb, const std::string& argument)
{
    std::string line = verb;
    if (!argument.empty())
        line += ' ' + argument;
    m_pump.trace(true, line);
    line += "\r\n";
    StallGuard command(m_options.timeoutMs); // a command line is shorter than the rule's bytes
    sendAll(m_socket, line.data(), line.size(), command, m_pump);
}

void PocoFtpService::Channel::setType(TransferType type)
{
    if (m_type == type)
        return;
    m_type.reset(); // unknown until the server has accepted the new one
    expect(exchange("TYPE", type == TransferType::Ascii ? "A" : "I"), 2);
    m_type = type;
}

FtpFailure PocoFtpService::Channel::stalled(const FtpFailure& failure) const
{
    if (failure.error != err::Timeout)
        return failure;
    return FtpFailure{failure.error, failure.fatal, StallGuard::stallText(m_options.timeoutMs)};
}

Poco::Net::StreamSocket PocoFtpService::Channel::establishDataConnection(const std::string& command,
                                                                         const std::string& arg)
{
    Poco::Net::ServerSocket listener = openDataPort();
    m_pump.beforeDataCommand();
    expect(exchange(command, arg), 1);
    const Deadline deadline(m_options.timeoutMs);
    for (;;) {
        waitFor(listener, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
        if (auto data = m_ports.acceptTerminal(listener))
            return *data;
    }
}

Poco::Net::StreamSocket PocoFtpService::Channel::connectEarly(const std::string& command,
                                                              const std::string& arg, bool& preliminaryRead)
{
    Poco::Net::ServerSocket listener = openDataPort();
    m_pump.beforeDataCommand();
    sendCommand(command, arg);
    const Deadline deadline(m_options.timeoutMs);
    std::array<pollfd, 2> requests{pollRequest(listener, Poco::Net::Socket::SELECT_READ),
                                   pollRequest(m_socket, Poco::Net::Socket::SELECT_READ)};
    preliminaryRead = false;
    for (;;) {
        // Once the reply has been read, only the connection is waited for.
        const std::span<pollfd> waited(requests.data(), preliminaryRead ? 1 : 2);
        if (waitForAny(waited, deadline, m_pump) == 1) {
            expect(readReply(), 1);
            preliminaryRead = true;
        } else if (auto data = m_ports.acceptTerminal(listener)) {
            return *data;
        }
    }
}

Poco::Net::ServerSocket PocoFtpService::Channel::openDataPort()
{
    Poco::Net::ServerSocket listener = m_ports.take();
    expect(exchange("PORT", FtpDataPorts::portArgument(listener.address())), 2);
    return listener;
}

FtpFailure PocoFtpService::Channel::dataFailure(const Poco::Exception& e)
{
    const std::uint32_t error = errorOf(e);
    if (error == err::Timeout)
        throw FtpFailure{error, true};
    return FtpFailure{error, false};
}

void PocoFtpService::Channel::finishTransfer(const std::optional<FtpFailure>& broken)
{
    m_ports.prepareNext();
    const Reply reply = readReply();
    if (broken && (broken->error == err::AccessDenied || broken->error == err::NotEnoughMemory))
        throw *broken;
    expect(reply, 2);
    if (broken)
        throw *broken;
}

PocoFtpService::Channel::Reply PocoFtpService::Channel::readReply()
{
    const Deadline deadline(m_options.timeoutMs);
    Reply reply;
    for (;;) {
        switch (m_reader.next(reply)) {
        case FtpReplyReader::Status::Reply:
            m_lastReply = reply.text;
            m_pump.trace(false, reply.text);
            return reply;
        case FtpReplyReader::Status::Broken:
            throw FtpFailure{err::ConnectionAborted, true};
        case FtpReplyReader::Status::NeedMore:
            break;
        }
        waitFor(m_socket, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
        char buffer[4096];
        const int received = m_socket.receiveBytes(buffer, int(sizeof buffer));
        if (received <= 0)
            throw FtpFailure{err::ConnectionAborted, true}; // the server closed the connection
        m_reader.feed(buffer, std::size_t(received));
    }
}

} // namespace tav
