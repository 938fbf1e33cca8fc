#include "net/FtpConversation.h"

#include <algorithm>

namespace tav {

namespace {

bool isRefusal(int code)
{
    return code / 100 == 4 || code / 100 == 5;
}

// A transfer's successful end: 226 or 250, never the 200 of a command sent during it.
bool endsTransfer(int code)
{
    return code / 100 == 2 && code != 200 && code != 202 && code != 257;
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find("\r\n"));
}

} // namespace

bool FtpConversation::ends(const std::string& verb, int code)
{
    if (isRefusal(code))
        return true;
    if (verb.empty()) // the greeting
        return code / 100 == 2;
    if (isDataCommand(verb))
        return endsTransfer(code);
    if (verb == "TYPE" || verb == "PORT" || verb == "NOOP")
        return code == 200 || code == 202;
    if (verb == "PWD")
        return code == 257;
    if (verb == "USER" || verb == "PASS")
        return code / 100 == 2 || code / 100 == 3;
    if (verb == "DELE" || verb == "CWD" || verb == "RNTO")
        return code / 100 == 2;
    // RNFR's yes is that it waits for RNTO: a 2xx there is another command's.
    if (verb == "RNFR")
        return code / 100 == 3;
    // Any other command: every yes, and a 3xx for one that waits for a second.
    return code / 100 == 2 || code / 100 == 3;
}

// The one place where the state changes; once lost, it stays so.
void FtpConversation::to(FtpState next)
{
    if (m_state != FtpState::Lost)
        m_state = next;
}

void FtpConversation::settleState()
{
    if (m_state == FtpState::Lost || m_state == FtpState::LoggingIn)
        return;
    if (m_queue.empty())
        to(FtpState::Idle);
    else if (m_queue.front().opened)
        to(std::any_of(m_queue.begin() + 1, m_queue.end(),
                       [](const Due& due) { return due.command.ahead && isDataCommand(due.command.verb); })
               ? FtpState::FileAhead
               : FtpState::InTransfer);
    else
        to(FtpState::InFlight);
}

void FtpConversation::endLogin()
{
    to(FtpState::Idle);
    settleState();
}

FtpTicket FtpConversation::sent(const FtpCommandSent& command)
{
    const FtpTicket ticket = m_next++;
    m_queue.push_back(Due{ticket, command});
    settleState();
    return ticket;
}

bool FtpConversation::due(FtpTicket ticket) const
{
    for (const Due& due : m_queue)
        if (due.ticket == ticket)
            return true;
    return false;
}

void FtpConversation::complete(std::size_t index, const FtpReply& reply, bool duringTransfer)
{
    m_answers[m_queue[index].ticket] = FtpAnswer{reply, duringTransfer};
    m_queue.erase(m_queue.begin() + std::ptrdiff_t(index));
}

void FtpConversation::loseTrack(const FtpReply& reply, const std::string& where)
{
    m_lostText = "The terminal lost track of FTP commands: " + firstLine(reply.text) + " came where " + where;
    m_queue.clear();
    m_undecided.reset();
    to(FtpState::Lost);
}

void FtpConversation::take(const FtpReply& reply)
{
    if (lost())
        return;
    if (m_undecided) {
        // The refusal before this reply was the head's, unless this reply can only be the head's:
        // then the refusal was the answer of the command behind it.
        const FtpReply refusal = *std::exchange(m_undecided, std::nullopt);
        const bool duringTransfer = m_queue.front().opened;
        const bool swapped = duringTransfer
                                 ? endsTransfer(reply.code)
                                 : !isRefusal(reply.code) && ends(m_queue.front().command.verb, reply.code);
        if (swapped) {
            complete(1, refusal, duringTransfer);
            complete(0, reply, false);
            settleState();
            return;
        }
        complete(0, refusal, false);
        settleState();
    }
    // A command that a terminal may have dropped unanswered gives way to the reply of the next.
    while (!m_queue.empty() && m_queue.front().command.mayBeDropped &&
           !ends(m_queue.front().command.verb, reply.code) && m_queue.size() > 1)
        m_queue.pop_front();
    if (m_queue.empty()) {
        loseTrack(reply, "no reply was due");
        return;
    }
    Due& head = m_queue.front();
    const std::string verb = head.command.verb;
    const std::string where = (verb.empty() ? std::string("the greeting") : verb + "'s reply") + " was due";
    if (reply.code / 100 == 1) {
        if (isDataCommand(verb) && !head.opened) {
            head.opened = true;
            m_preliminaries[head.ticket] = reply;
            settleState();
            return;
        }
        // PORT's yes may come once the server has connected, after the data command's 1xx.
        if (portBeforeItsCommand()) {
            m_queue[1].opened = true;
            m_preliminaries[m_queue[1].ticket] = reply;
            return;
        }
        loseTrack(reply, where);
        return;
    }
    if (openTransferAtHead()) {
        // Commands went while the transfer is open: their replies may come before its end.
        if (endsTransfer(reply.code)) {
            complete(0, reply, false);
        } else if (isRefusal(reply.code)) {
            m_undecided = reply;
            return;
        } else if (ends(m_queue[1].command.verb, reply.code)) {
            complete(1, reply, true);
        } else {
            loseTrack(reply, where);
            return;
        }
        settleState();
        return;
    }
    // The same server may refuse the data command before it says yes to PORT: what follows tells.
    if (portBeforeItsCommand() && isRefusal(reply.code)) {
        m_undecided = reply;
        return;
    }
    // A data command ends only after its 1xx; the greeting may come without one.
    const bool endWithoutStart =
        isDataCommand(verb) && !verb.empty() && !head.opened && !isRefusal(reply.code);
    if (!ends(verb, reply.code) || endWithoutStart) {
        loseTrack(reply, where);
        return;
    }
    complete(0, reply, false);
    settleState();
}

std::optional<FtpReply> FtpConversation::takePreliminary(FtpTicket ticket)
{
    const auto found = m_preliminaries.find(ticket);
    if (found == m_preliminaries.end())
        return std::nullopt;
    FtpReply reply = std::move(found->second);
    m_preliminaries.erase(found);
    return reply;
}

std::optional<FtpAnswer> FtpConversation::takeAnswer(FtpTicket ticket)
{
    const auto found = m_answers.find(ticket);
    if (found == m_answers.end())
        return std::nullopt;
    FtpAnswer answer = std::move(found->second);
    m_answers.erase(found);
    m_preliminaries.erase(ticket);
    return answer;
}

void FtpConversation::forget(FtpTicket ticket)
{
    m_answers.erase(ticket);
    m_preliminaries.erase(ticket);
    for (Due& due : m_queue)
        if (due.ticket == ticket)
            due.command.mayBeDropped = true;
}

} // namespace tav
