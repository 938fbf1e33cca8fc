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

PocoFtpService::ControlConnection::ControlConnection(const Poco::Net::StreamSocket& socket,
                                                     const FtpOptions& options, std::string& lastReply,
                                                     ActivityPump& pump, const bool& filesFollow,
                                                     bool& refused)
    : m_socket(socket)
    , m_options(options)
    , m_lastReply(lastReply)
    , m_pump(pump)
    , m_ports(m_socket, options.timeoutMs, filesFollow)
    , m_refused(refused)
{
    m_socket.setSendTimeout(timespanOf(options.timeoutMs));
    m_socket.setReceiveTimeout(timespanOf(options.timeoutMs));
    // A command that follows another before its reply must not wait for the first one's ACK.
    m_socket.setNoDelay(true);
}

QString PocoFtpService::ControlConnection::logIn(const std::string& user, const std::string& password,
                                                 FtpPipelining pipelining)
{
    m_conversation.beginLogin();
    const Reply greeting = answerOf(m_conversation.sent(FtpCommandSent{""})); // "120" first is taken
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
    const auto sent = std::chrono::steady_clock::now();
    const Reply pwd = pipelining == FtpPipelining::Auto ? probe() : exchange("PWD");
    if (pipelining != FtpPipelining::Auto)
        m_roundTrip = std::chrono::ceil<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
    m_conversation.endLogin();
    m_lastReply = pwd.text; // the login's last word is its PWD, with the probe as without
    return pwd.code == 257 ? fromWire(quotedPath(pwd.text)) : QString();
}

// PWD and NOOP in one write: both answered, in that order and soon, and the terminal reads
// pipelined commands. Otherwise the NOOP's answer may still be on its way; a PWD alone then
// brings the replies back in step, the conversation taking a late 200 as the NOOP's.
PocoFtpService::ControlConnection::Reply PocoFtpService::ControlConnection::probe()
{
    const auto sent = std::chrono::steady_clock::now();
    const std::vector<FtpTicket> tickets = sendCommands({Command{"PWD"}, Command{"NOOP", {}, true}});
    const Reply first = answerOf(tickets[0]);
    m_roundTrip = std::chrono::ceil<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
    if (answerWithin(tickets[1], std::min(kPipelineProbeMs, m_options.timeoutMs))) {
        m_pipelined = true;
        return first;
    }
    m_mode = FtpPipelining::Off;
    m_refused = true;
    m_pump.notice(QStringLiteral("The terminal does not take pipelined FTP commands: one at a time from "
                                 "now on"));
    m_conversation.forget(tickets[1]);
    return exchange("PWD");
}

void PocoFtpService::ControlConnection::quit()
{
    if (m_conversation.lost())
        return;
    try {
        exchange("QUIT");
    } catch (...) {
        // The connection is being dropped either way.
    }
}

PocoFtpService::ControlConnection::Reply
PocoFtpService::ControlConnection::exchange(const std::string& verb, const std::string& argument)
{
    const Reply reply = answerOf(sendCommand(verb, argument));
    m_lastReply = reply.text;
    return reply;
}

FtpTicket PocoFtpService::ControlConnection::sendCommand(const std::string& verb, const std::string& argument,
                                                         bool ahead)
{
    return sendCommands({Command{verb, argument}}, ahead).front();
}

std::vector<FtpTicket> PocoFtpService::ControlConnection::sendCommands(const std::vector<Command>& commands,
                                                                       bool ahead)
{
    if (!ahead)
        settleAhead();
    if (m_conversation.lost())
        lostTrack();
    std::string lines;
    std::vector<FtpTicket> tickets;
    tickets.reserve(commands.size());
    for (const Command& command : commands) {
        std::string line = command.verb;
        if (!command.argument.empty())
            line += ' ' + command.argument;
        m_pump.trace(true, line);
        lines += line;
        lines += "\r\n";
        tickets.push_back(m_conversation.sent(FtpCommandSent{command.verb, ahead, command.mayBeDropped}));
    }
    StallGuard stall(m_options.timeoutMs); // command lines are shorter than the rule's bytes
    sendAll(m_socket, lines.data(), lines.size(), stall, m_pump);
    return tickets;
}

PocoFtpService::ControlConnection::Reply PocoFtpService::ControlConnection::answerOf(FtpTicket ticket,
                                                                                     int timeoutMs)
{
    const Deadline deadline(timeoutMs);
    for (;;) {
        if (std::optional<FtpAnswer> answer = m_conversation.takeAnswer(ticket))
            return std::move(answer->reply);
        readReply(deadline);
    }
}

std::optional<FtpAnswer> PocoFtpService::ControlConnection::answerWithin(FtpTicket ticket, int ms)
{
    try {
        const Reply reply = answerOf(ticket, ms);
        return FtpAnswer{reply, false};
    } catch (const FtpFailure& failure) {
        if (failure.error != err::Timeout || m_conversation.lost())
            throw;
        return std::nullopt;
    }
}

bool PocoFtpService::ControlConnection::replyWithin(const Deadline& deadline)
{
    try {
        readReply(deadline);
        return true;
    } catch (const FtpFailure& failure) {
        if (failure.error != err::Timeout || m_conversation.lost())
            throw;
        return false;
    }
}

void PocoFtpService::ControlConnection::readReply(const Deadline& deadline)
{
    Reply reply;
    for (;;) {
        switch (m_reader.next(reply)) {
        case FtpReplyReader::Status::Reply:
            m_pump.trace(false, reply.text);
            m_conversation.take(reply);
            if (m_conversation.lost())
                lostTrack();
            return;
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

PocoFtpService::ControlConnection::Reply PocoFtpService::ControlConnection::pipelinedAnswer(FtpTicket ticket,
                                                                                            bool moreOnTheWay)
{
    if (!moreOnTheWay)
        return answerOf(ticket);
    try {
        return answerOf(ticket);
    } catch (const FtpFailure& failure) {
        if (failure.fatal && !m_conversation.lost())
            pipelineTrouble(failure.error);
        throw;
    }
}

// The reply that no command sent can have is told once; the connection goes with it (what the
// terminal did with the commands whose replies are missing is not known, so nothing is sent again),
// and where the program found out that the terminal takes pipelined commands, the next
// connection goes one command at a time.
void PocoFtpService::ControlConnection::lostTrack()
{
    if (!m_lostTold) {
        m_lostTold = true;
        m_pump.notice(fromWire(m_conversation.lostText()));
        if (m_mode == FtpPipelining::Auto && m_pipelined && !m_refused) {
            m_refused = true;
            m_pump.notice(QStringLiteral("One FTP command at a time from the next connection on"));
        }
        m_pipelined = false;
    }
    // A lost connection, not the reply that was read: a success or a preliminary reply is never
    // the cause of a failure.
    throw FtpFailure{err::ConnectionAborted, true};
}

// A reply that does not come while more commands are on the way: the connection is lost with it;
// the next one to this terminal goes one command at a time.
void PocoFtpService::ControlConnection::pipelineTrouble(std::uint32_t error)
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

void PocoFtpService::ControlConnection::setType(TransferType type)
{
    if (m_type == type)
        return;
    m_type.reset(); // unknown until the server has accepted the new one
    expect(exchange("TYPE", type == TransferType::Ascii ? "A" : "I"), 2);
    m_type = type;
}

FtpFailure PocoFtpService::ControlConnection::stalled(const FtpFailure& failure) const
{
    if (failure.error != err::Timeout)
        return failure;
    return FtpFailure{failure.error, failure.fatal, StallGuard::stallText(m_options.timeoutMs)};
}

PocoFtpService::ControlConnection::Transfer
PocoFtpService::ControlConnection::startTransfer(const std::string& command, const std::string& argument)
{
    if (m_ahead && m_ahead->verb == command && m_ahead->argument == argument && !m_ahead->portRefused &&
        (command != "STOR" || !m_ahead->source)) { // a sent file's call has taken its source
        // Its commands went while the terminal finished the file before; the gate is passed
        // before its data moves instead.
        Ahead ahead = std::move(*m_ahead);
        m_ahead.reset();
        m_pump.beforeDataCommand();
        Transfer transfer{std::move(ahead.listener), ahead.command};
        if (m_conversation.due(ahead.port) || m_conversation.answered(ahead.port))
            confirmPort(ahead.port, transfer);
        return transfer;
    }
    settleAhead();
    Transfer transfer{m_ports.take()};
    const std::string port = FtpDataPorts::portArgument(transfer.listener.address());
    if (!m_pipelined) {
        expect(exchange("PORT", port), 2);
        m_pump.beforeDataCommand();
        transfer.command = sendCommand(command, argument);
        return transfer;
    }
    // PORT goes at once, so that the window's paint at the gate overlaps its way to the terminal;
    // the command follows without waiting for its reply.
    const FtpTicket portTicket = sendCommand("PORT", port);
    m_pump.beforeDataCommand();
    transfer.command = sendCommand(command, argument);
    confirmPort(portTicket, transfer);
    return transfer;
}

void PocoFtpService::ControlConnection::confirmPort(FtpTicket port, Transfer& transfer)
{
    const Reply reply = pipelinedAnswer(port, true);
    if (reply.code / 100 == 2)
        return;
    // A no to PORT; the command's own reply after it says whether it was taken over that port:
    // its data would then go where nobody agreed on, so the connection goes.
    while (!m_conversation.answered(transfer.command)) {
        if (m_conversation.takePreliminary(transfer.command))
            throw FtpFailure{err::ExtendedError, true, QString(), reply.text};
        readReply(Deadline(m_options.timeoutMs));
    }
    if (m_conversation.takePreliminary(transfer.command))
        throw FtpFailure{err::ExtendedError, true, QString(), reply.text};
    m_conversation.takeAnswer(transfer.command);
    throw FtpFailure{err::ExtendedError, false, QString(), reply.text};
}

void PocoFtpService::ControlConnection::checkOpening(Transfer& transfer)
{
    if (transfer.opened)
        return;
    if (std::optional<Reply> opening = m_conversation.takePreliminary(transfer.command)) {
        transfer.opened = true;
        transfer.opening = std::move(opening->text);
        m_lastReply = transfer.opening;
        return;
    }
    if (std::optional<FtpAnswer> refusal = m_conversation.takeAnswer(transfer.command))
        throw FtpFailure{err::ExtendedError, false, QString(), refusal->reply.text};
}

void PocoFtpService::ControlConnection::awaitOpening(Transfer& transfer)
{
    const Deadline deadline(m_options.timeoutMs);
    for (checkOpening(transfer); !transfer.opened; checkOpening(transfer))
        readReply(deadline);
}

Poco::Net::StreamSocket PocoFtpService::ControlConnection::acceptData(Transfer& transfer)
{
    const Deadline deadline(m_options.timeoutMs);
    for (;;) {
        waitFor(transfer.listener, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
        if (auto data = m_ports.acceptTerminal(transfer.listener))
            return *data;
    }
}

Poco::Net::StreamSocket PocoFtpService::ControlConnection::connectEarly(Transfer& transfer)
{
    const Deadline deadline(m_options.timeoutMs);
    std::array<pollfd, 2> requests{pollRequest(transfer.listener, Poco::Net::Socket::SELECT_READ),
                                   pollRequest(m_socket, Poco::Net::Socket::SELECT_READ)};
    for (checkOpening(transfer);; checkOpening(transfer)) {
        // Once the reply has been read, only the connection is waited for.
        const std::span<pollfd> waited(requests.data(), transfer.opened ? 1 : 2);
        if (waitForAny(waited, deadline, m_pump) == 1)
            readReply(deadline);
        else if (auto data = m_ports.acceptTerminal(transfer.listener))
            return *data;
    }
}

FtpFailure PocoFtpService::ControlConnection::dataFailure(const Poco::Exception& e)
{
    const std::uint32_t error = errorOf(e);
    if (error == err::Timeout)
        throw FtpFailure{error, true};
    return FtpFailure{error, false};
}

void PocoFtpService::ControlConnection::finishTransfer(const Transfer& transfer,
                                                       const std::optional<FtpFailure>& broken)
{
    m_ports.prepareNext();
    // With a sent file gone ahead, a stop would drop the connection while the terminal may be
    // storing that file: the wait is bounded by the timeout alone, and the file goes whole.
    // A fetch's commands go once all of its data has come: by then the terminal has ended it.
    const bool aheadSent = m_ahead && m_ahead->verb == "STOR";
    m_aheadDuringLast = aheadSent;
    const Reply reply = m_ahead && m_ahead->source ? withoutStop([&] { return transferEnd(transfer); })
                                                   : transferEnd(transfer);
    if (broken && (broken->error == err::AccessDenied || broken->error == err::NotEnoughMemory))
        throw *broken;
    if (reply.code / 100 != 2) {
        // A file cut off once the next one's commands had gone: the terminal read them during
        // its transfer. One at a time from here, and the file goes again.
        const bool readDuring = aheadSent && reply.code / 100 == 4;
        if (readDuring)
            aheadTrouble();
        throw FtpFailure{err::ExtendedError, false, QString(), reply.text, readDuring};
    }
    m_lastReply = reply.text;
    if (broken)
        throw *broken;
}

} // namespace tav
