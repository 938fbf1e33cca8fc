#include "net/FtpControl.h"

#include <algorithm>
#include <array>
#include <chrono>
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
                                 std::string& lastReply, ActivityPump& pump, const bool& filesFollow,
                                 bool& refused)
    : FTPClientSession(socket, false)
    , m_socket(socket)
    , m_options(options)
    , m_lastReply(lastReply)
    , m_pump(pump)
    , m_ports(m_socket, options.timeoutMs, filesFollow)
    , m_refused(refused)
{
    setPassive(false, false);
    setTimeout(timespanOf(options.timeoutMs));
    m_socket.setSendTimeout(timespanOf(options.timeoutMs));
    // A command that follows another before its reply must not wait for the first one's ACK.
    m_socket.setNoDelay(true);
}

QString PocoFtpService::Channel::logIn(const std::string& user, const std::string& password,
                                       FtpPipelining pipelining)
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
    m_mode = pipelining;
    m_pipelined = pipelining == FtpPipelining::On;
    const Reply pwd = pipelining == FtpPipelining::Auto ? probe() : exchange("PWD");
    return pwd.code == 257 ? fromWire(quotedPath(pwd.text)) : QString();
}

// PWD and NOOP in one write: both answered, in that order and soon, and the terminal reads
// pipelined commands. Otherwise the NOOP's reply may still be on its way; a PWD alone then
// brings the replies back in step, whatever 200 comes before its own reply being the NOOP's.
PocoFtpService::Channel::Reply PocoFtpService::Channel::probe()
{
    const auto sent = std::chrono::steady_clock::now();
    sendCommands({Command{"PWD"}, Command{"NOOP"}});
    const Reply first = readReply();
    m_roundTripMs = int(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
    std::optional<Reply> second;
    try {
        second = readReply(std::min(kPipelineProbeMs, m_options.timeoutMs));
    } catch (const FtpFailure& failure) {
        if (failure.error != err::Timeout)
            throw;
    }
    if (second && first.code / 100 != 1 && second->code / 100 != 1 &&
        (first.code == 257 || second->code != 257)) {
        m_pipelined = true;
        m_lastReply = first.text; // the login's last word is its PWD, as without the probe
        return first;
    }
    m_mode = FtpPipelining::Off;
    m_refused = true;
    m_pump.notice(QStringLiteral("The terminal does not take pipelined FTP commands: one at a time from "
                                 "now on"));
    if (second) { // both came, out of order: in step all the same
        const Reply& pwd = second->code == 257 ? *second : first;
        m_lastReply = pwd.text;
        return pwd;
    }
    sendCommand("PWD", {});
    const Reply reply = readReply();
    return reply.code == 200 ? readReply() : reply;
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
    settleAhead();
    std::string line = verb;
    if (!argument.empty())
        line += ' ' + argument;
    m_pump.trace(true, line);
    line += "\r\n";
    StallGuard command(m_options.timeoutMs); // a command line is shorter than the rule's bytes
    sendAll(m_socket, line.data(), line.size(), command, m_pump);
}

void PocoFtpService::Channel::sendCommands(const std::vector<Command>& commands)
{
    settleAhead();
    std::string lines;
    for (const Command& command : commands) {
        std::string line = command.verb;
        if (!command.argument.empty())
            line += ' ' + command.argument;
        m_pump.trace(true, line);
        lines += line;
        lines += "\r\n";
    }
    StallGuard stall(m_options.timeoutMs);
    sendAll(m_socket, lines.data(), lines.size(), stall, m_pump);
}

PocoFtpService::Channel::Reply PocoFtpService::Channel::pipelinedReply(bool moreOnTheWay)
{
    if (!moreOnTheWay)
        return readReply();
    try {
        return readReply();
    } catch (const FtpFailure& failure) {
        if (failure.fatal)
            pipelineTrouble(failure.error);
        throw;
    }
}

void PocoFtpService::Channel::outOfStep()
{
    pipelineTrouble(err::ExtendedError);
    throw FtpFailure{err::ExtendedError, true};
}

// The connection is lost with it (the replies can no longer be matched to the commands); the
// next one to this terminal goes one command at a time. Nothing is sent again: what the terminal
// did with the commands whose replies are missing is not known.
void PocoFtpService::Channel::pipelineTrouble(std::uint32_t error)
{
    if (error == err::OperationCancelled || m_mode != FtpPipelining::Auto || !m_pipelined)
        return;
    m_pipelined = false;
    if (m_refused)
        return;
    m_refused = true;
    m_pump.notice(QStringLiteral("The terminal lost track of pipelined FTP commands: one at a time from the "
                                 "next connection on"));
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
    bool preliminaryRead = false;
    Poco::Net::ServerSocket listener = startTransfer(command, arg, preliminaryRead);
    if (!preliminaryRead)
        expect(readReply(), 1);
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
    Poco::Net::ServerSocket listener = startTransfer(command, arg, preliminaryRead);
    const Deadline deadline(m_options.timeoutMs);
    std::array<pollfd, 2> requests{pollRequest(listener, Poco::Net::Socket::SELECT_READ),
                                   pollRequest(m_socket, Poco::Net::Socket::SELECT_READ)};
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

Poco::Net::ServerSocket PocoFtpService::Channel::startTransfer(const std::string& command,
                                                               const std::string& arg, bool& preliminaryRead)
{
    preliminaryRead = false;
    if (m_ahead && m_ahead->verb == command && m_ahead->argument == arg && !m_ahead->portRefused &&
        (command != "STOR" || !m_ahead->source)) { // a sent file's call has taken its source
        // Its commands went while the terminal finished the file before; the gate is passed
        // before its data moves instead.
        Ahead ahead = std::move(*m_ahead);
        m_ahead.reset();
        m_pump.beforeDataCommand();
        preliminaryRead = ahead.preliminaryRead;
        readTransferStart(ahead.portPending, preliminaryRead);
        return std::move(ahead.listener);
    }
    settleAhead();
    Poco::Net::ServerSocket listener = m_ports.take();
    const std::string port = FtpDataPorts::portArgument(listener.address());
    if (!m_pipelined) {
        expect(exchange("PORT", port), 2);
        m_pump.beforeDataCommand();
        sendCommand(command, arg);
        return listener;
    }
    // PORT goes at once, so that the window's paint at the gate overlaps its way to the terminal;
    // the command follows without waiting for its reply.
    sendCommand("PORT", port);
    m_pump.beforeDataCommand();
    sendCommand(command, arg);
    readTransferStart(true, preliminaryRead);
    return listener;
}

void PocoFtpService::Channel::readTransferStart(bool portPending, bool& preliminaryRead)
{
    if (!portPending)
        return;
    if (preliminaryRead) { // the command's yes came first; PORT's must follow
        if (pipelinedReply(false).code / 100 != 2)
            outOfStep();
        return;
    }
    const Reply first = pipelinedReply(true);
    if (first.code / 100 == 2)
        return;
    // A server that answers PORT only once it has connected may answer the command first. The
    // codes tell the two apart: PORT never gets a preliminary reply, the data command no plain yes.
    const std::string firstText = m_lastReply;
    const Reply second = pipelinedReply(false);
    m_lastReply = firstText; // the 150 that may name the size, or the refusal that says why
    if (first.code / 100 == 1) {
        if (second.code / 100 != 2)
            outOfStep(); // the command was taken over a port that the server refused
        preliminaryRead = true;
        return;
    }
    // A refusal first: PORT's, the command's reply after it, or the command's, PORT's late yes
    // after it. Nothing moves either way, unless the command was taken over the refused port: its
    // data would then go where nobody agreed on, so the connection goes.
    throw FtpFailure{err::ExtendedError, second.code / 100 == 1};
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
    // With a sent file gone ahead, a stop would drop the connection while the terminal may be
    // storing that file: the wait is bounded by the timeout alone, and the file goes whole.
    const Reply reply = m_ahead && m_ahead->source ? withoutStop([&] { return transferEnd(); }) : transferEnd();
    if (broken && (broken->error == err::AccessDenied || broken->error == err::NotEnoughMemory))
        throw *broken;
    expect(reply, 2);
    if (broken)
        throw *broken;
}

PocoFtpService::Channel::Reply PocoFtpService::Channel::readReply(int timeoutMs)
{
    const Deadline deadline(timeoutMs);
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
