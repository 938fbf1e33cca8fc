// What lets a file's commands go while the terminal finishes the file before: the check whether
// the terminal holds commands that come during a transfer, the commands that go ahead, and the
// replies told apart from the transfer's own.

#include "net/FtpControl.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace tav {

std::optional<FtpSendSource> PocoFtpService::Channel::takeAheadSource(const std::string& argument,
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

void PocoFtpService::Channel::sendAhead(const std::string& verb)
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
    sendCommands({Command{"PORT", port}, Command{verb, argument}});
    m_ahead.emplace(Ahead{verb, argument, std::move(listener), std::move(source)});
}

void PocoFtpService::Channel::settleAhead()
{
    if (!m_ahead)
        return;
    Ahead ahead = std::move(*m_ahead);
    m_ahead.reset();
    // Not stopped by the caller's handler: a file that the terminal has begun to store is
    // finished rather than left half there. Each step is bounded all the same.
    withoutStop([&] {
        try {
            bool preliminaryRead = ahead.preliminaryRead;
            bool portPending = ahead.portPending;
            if (preliminaryRead && !ahead.portRefused)
                serveAhead(ahead);
            for (;;) {
                const Reply reply = readReply(std::min(m_options.timeoutMs, kSettleMs));
                if (reply.code / 100 == 1) {
                    if (preliminaryRead)
                        outOfStep();
                    preliminaryRead = true;
                    if (!ahead.portRefused)
                        serveAhead(ahead);
                } else if (portPending) {
                    portPending = false;
                    ahead.portRefused = ahead.portRefused || reply.code / 100 != 2;
                } else {
                    return; // the command's last word, whatever it is
                }
            }
        } catch (const FtpFailure& failure) {
            throw FtpFailure{failure.error, true, failure.text};
        } catch (const Poco::Exception& e) {
            throw FtpFailure{errorOf(e), true};
        }
    });
}

void PocoFtpService::Channel::serveAhead(Ahead& ahead)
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

PocoFtpService::Channel::Reply PocoFtpService::Channel::transferEnd()
{
    if (m_holds == Holds::Checking) {
        // The check's NOOP went before the data; its answer and the transfer's end come in either order.
        m_holds = Holds::No;
        if (m_holdEarlyRefusal) { // a no during the data: the NOOP's, or the transfer's own end
            const Reply early = *std::exchange(m_holdEarlyRefusal, std::nullopt);
            const std::string earlyText = m_lastReply;
            const Reply next = readReply();
            if (endsTransfer(next))
                return next;
            if (next.code / 100 == 1)
                outOfStep();
            m_lastReply = earlyText;
            return early;
        }
        if (!m_holdNoopPending)
            return readReply(); // answered during the transfer
        m_holdNoopPending = false;
        const Reply first = readReply();
        if (first.code == 200) // answered during the data after all
            return readReply();
        const std::string firstText = m_lastReply;
        const Reply noop = readReply();
        if (noop.code / 100 == 1)
            outOfStep();
        m_lastReply = firstText;
        if (noop.code == 200 && endsTransfer(first))
            m_holds = Holds::Yes; // held until the transfer's end: sent files may go ahead
        return first;
    }
    if (!m_ahead || !m_ahead->portPending)
        return readReply();
    const Reply reply = readReply();
    if (endsTransfer(reply))
        return reply;
    if (reply.code / 100 == 1)
        outOfStep();
    if (reply.code == 200) { // PORT answered before the transfer's end: read during the transfer
        m_ahead->portPending = false;
        aheadTrouble();
        const Reply end = readReply();
        if (end.code / 100 == 1 || end.code == 200)
            outOfStep(); // the next file began before this one ended
        return end;
    }
    // A no: the transfer's, or PORT's read during the transfer. What follows tells.
    const std::string text = m_lastReply;
    const Reply next = readReply();
    m_ahead->portPending = false;
    if (endsTransfer(next)) { // PORT refused, then the transfer's end
        m_ahead->portRefused = true;
        aheadTrouble();
        return next;
    }
    m_lastReply = text;
    if (next.code / 100 == 1) { // the next command's yes before PORT's
        m_ahead->portPending = true;
        m_ahead->preliminaryRead = true;
    } else if (next.code / 100 != 2) {
        m_ahead->portRefused = true;
        aheadTrouble();
    }
    return reply;
}

bool PocoFtpService::Channel::followingMayGoAhead() const
{
    struct stat info {};
    return m_following && m_following->type == m_type &&
           ::stat(QFile::encodeName(m_following->localPath).constData(), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_size <= kAheadBytes;
}

void PocoFtpService::Channel::startHoldCheck()
{
    m_holds = Holds::Checking;
    sendCommand("NOOP", {});
    m_holdNoopPending = true;
}

void PocoFtpService::Channel::awaitHoldAnswer()
{
    const std::optional<Reply> answer = replyWithin(std::max(kHoldProbeMinMs, 4 * m_roundTripMs));
    if (!answer)
        return; // held, so far: the order of the replies at the end confirms it
    m_holdNoopPending = false;
    if (answer->code / 100 == 1 || endsTransfer(*answer))
        outOfStep();
    if (answer->code / 100 != 2)
        m_holdEarlyRefusal = answer;
}

std::optional<PocoFtpService::Channel::Reply> PocoFtpService::Channel::replyWithin(int ms)
{
    try {
        return readReply(ms);
    } catch (const FtpFailure& failure) {
        if (failure.error != err::Timeout)
            throw;
        return std::nullopt;
    }
}

void PocoFtpService::Channel::aheadTrouble()
{
    m_holds = Holds::No;
    if (m_mode != FtpPipelining::Auto || !m_pipelined)
        return;
    m_pipelined = false;
    m_pump.notice(QStringLiteral("The terminal read FTP commands sent during a transfer: one at a time from "
                                 "now on"));
}

} // namespace tav
