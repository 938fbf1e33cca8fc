// What lets a file's commands go while the terminal finishes the file before: the check whether
// the terminal holds commands that come during a transfer, and the commands that go ahead.

#include "net/FtpControl.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace tav {

std::optional<FtpSendSource> PocoFtpService::ControlConnection::takeAheadSource(const std::string& argument,
                                                                                const QString& localPath)
{
    if (m_ahead && m_ahead->source && m_ahead->verb == "STOR" && m_ahead->argument == argument &&
        m_ahead->source->path() == localPath) {
        std::optional<FtpSendSource> source = std::move(m_ahead->source);
        m_ahead->source.reset();
        return source;
    }
    settleAhead();
    return std::nullopt;
}

bool PocoFtpService::ControlConnection::takeSentWhole(const std::string& argument, const QString& localPath)
{
    const bool whole = m_sentWhole && m_sentWhole->first == argument && m_sentWhole->second == localPath;
    m_sentWhole.reset();
    return whole;
}

void PocoFtpService::ControlConnection::sendAhead(const std::string& verb)
{
    const std::optional<FollowingFile> next = std::exchange(m_following, std::nullopt);
    if (!next || !m_pipelined || m_ahead || m_type != next->type)
        return;
    const bool sending = verb == "STOR";
    // A file that is sent may go ahead only to a terminal that holds it until this one is done: one
    // that reads it meanwhile may drop this file's data connection or store the next over it.
    if (sending && m_holds != Holds::Yes)
        return;
    std::string argument;
    std::optional<FtpSendSource> source;
    Poco::Net::ServerSocket listener;
    std::string port;
    try {
        argument = wireArgument(next->remoteName);
        if (sending) {
            source.emplace(next->localPath);
            if (source->size() > kAheadBytes)
                return;
        }
        listener = m_ports.take();
        port = FtpDataPorts::portArgument(listener.address());
    } catch (const FtpFailure&) {
        return; // its own call meets the same and says so
    } catch (const Poco::Exception&) {
        return;
    }
    const std::vector<FtpTicket> tickets =
        sendCommands({Command{"PORT", port}, Command{verb, argument}}, true);
    m_ahead.emplace(Ahead{verb, argument, std::move(listener), std::move(source), tickets[0], tickets[1]});
}

void PocoFtpService::ControlConnection::settleAhead()
{
    if (!m_ahead)
        return;
    Ahead ahead = std::move(*m_ahead);
    m_ahead.reset();
    // Not stopped by the caller's handler: a file that the terminal has begun to store is
    // finished rather than left half there. Each step is bounded all the same.
    withoutStop([&] {
        try {
            const int ms = std::min(m_options.timeoutMs, kSettleMs);
            if (m_conversation.due(ahead.port) || m_conversation.answered(ahead.port))
                ahead.portRefused = answerOf(ahead.port, ms).code / 100 != 2;
            const Deadline deadline(ms);
            bool opened = false;
            while (!m_conversation.answered(ahead.command) && !opened) {
                opened = m_conversation.takePreliminary(ahead.command).has_value();
                if (!opened)
                    readReply(deadline);
            }
            if (opened) {
                if (ahead.portRefused) // taken over a port that the server refused
                    throw FtpFailure{err::ExtendedError, true};
                serveAhead(ahead);
            }
            const Reply end = answerOf(ahead.command, ms);
            if (opened && ahead.source && end.code / 100 == 2)
                m_sentWhole.emplace(ahead.argument, ahead.source->path());
        } catch (const FtpFailure& failure) {
            throw FtpFailure{failure.error, true, failure.text};
        } catch (const Poco::Exception& e) {
            throw FtpFailure{errorOf(e), true};
        }
    });
}

void PocoFtpService::ControlConnection::serveAhead(Ahead& ahead)
{
    const Deadline deadline(std::min(m_options.timeoutMs, kSettleMs));
    std::optional<Poco::Net::StreamSocket> data;
    while (!data) {
        waitFor(ahead.listener, Poco::Net::Socket::SELECT_READ, deadline, m_pump);
        data = m_ports.acceptTerminal(ahead.listener);
    }
    // A fetch nobody asked for: the terminal's copy stays as it is, ours is not written.
    if (ahead.source) {
        StallGuard stall(std::min(m_options.timeoutMs, kSettleMs));
        for (;;) {
            const std::size_t size = ahead.source->read(m_buffer.data(), m_buffer.size());
            if (size == 0)
                break;
            sendAll(*data, m_buffer.data(), size, stall, m_pump);
        }
    }
    data->close();
}

PocoFtpService::ControlConnection::Reply
PocoFtpService::ControlConnection::transferEnd(const Transfer& transfer)
{
    const Reply end = answerOf(transfer.command);
    if (m_holds == Holds::Checking) {
        // Answered during the transfer: the terminal reads commands then. Held until its end: sent
        // files may go ahead.
        m_holds = Holds::No;
        if (m_conversation.due(m_holdCheck)) {
            if (answerOf(m_holdCheck).code == 200 && end.code / 100 == 2)
                m_holds = Holds::Yes;
        } else {
            m_conversation.takeAnswer(m_holdCheck);
        }
    }
    if (m_ahead && m_conversation.answered(m_ahead->port)) {
        const FtpAnswer port = *m_conversation.takeAnswer(m_ahead->port);
        m_ahead->portRefused = port.reply.code / 100 != 2;
        if (port.duringTransfer)
            aheadTrouble();
    }
    return end;
}

bool PocoFtpService::ControlConnection::followingMayGoAhead() const
{
    struct stat info {};
    return m_following && m_following->type == m_type &&
           ::stat(QFile::encodeName(m_following->localPath).constData(), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_size <= kAheadBytes;
}

void PocoFtpService::ControlConnection::startHoldCheck()
{
    m_holds = Holds::Checking;
    m_holdCheck = sendCommand("NOOP", {}, true);
}

void PocoFtpService::ControlConnection::awaitHoldAnswer(const Transfer& transfer)
{
    const Deadline deadline(Deadline::Clock::now(),
                            std::chrono::ceil<std::chrono::milliseconds>(kHoldProbeRoundTrips * m_roundTrip));
    while (m_conversation.due(m_holdCheck) && !m_conversation.answered(transfer.command))
        if (!replyWithin(deadline))
            return; // held, so far: the order of the replies at the end confirms it
    // The file ended before its data's end had gone: what the terminal holds of it is not known.
    if (m_conversation.answered(transfer.command))
        throw FtpFailure{err::ConnectionAborted, true};
}

void PocoFtpService::ControlConnection::aheadTrouble()
{
    m_holds = Holds::No;
    if (m_mode == FtpPipelining::Off || !m_pipelined)
        return;
    m_pipelined = false;
    m_pump.notice(QStringLiteral("The terminal read FTP commands sent during a transfer: one at a time from "
                                 "now on"));
}

} // namespace tav
