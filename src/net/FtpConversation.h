#pragma once

// Which reply belongs to which command on one FTP control connection: one state and one queue of
// the replies that are due. Every command sent pushes what it waits for; every reply completes the
// head of the queue, or is told to be a reply that no command sent can have. No sockets here, so
// that every order and every split of the replies can be played against it in tests. Inside the
// FTP client only; not for the layers above.

#include "net/FtpReplyReader.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tav {

// Where the connection stands.
enum class FtpState {
    Idle,      // logged in, no reply due
    LoggingIn, // from the greeting to the login's last reply
    InFlight,  // commands sent, their replies due
    InTransfer,
    FileAhead, // the next file's commands went while a transfer is open
    Lost,      // a reply came that no command sent can have: nothing more is read or sent
};

using FtpTicket = std::uint64_t;

// What one command sent waits for.
struct FtpCommandSent {
    std::string verb;          // "" for the greeting
    bool ahead = false;        // sent while the transfer before it was open (a file gone ahead, a check)
    bool mayBeDropped = false; // a terminal that reads one command per write never answers it
};

// One command's reply, as the queue matched it.
struct FtpAnswer {
    FtpReply reply;
    // Answered while the transfer before it was still open: the terminal reads commands that come
    // during a transfer.
    bool duringTransfer = false;
};

class FtpConversation {
public:
    FtpState state() const { return m_state; }
    bool lost() const { return m_state == FtpState::Lost; }
    // The text for the report once lost: "The terminal lost track of FTP commands: REPLY came where
    // COMMAND's reply was due".
    const std::string& lostText() const { return m_lostText; }

    void beginLogin() { to(FtpState::LoggingIn); }
    void endLogin();

    FtpTicket sent(const FtpCommandSent& command);
    // Whether any reply is still due.
    bool waiting() const { return !m_queue.empty(); }
    bool due(FtpTicket ticket) const;

    // Matches one reply to the command it belongs to. Afterwards answers and preliminaries are
    // there to be taken, or the conversation is lost.
    void take(const FtpReply& reply);

    // The data command's 1xx, once it came (taken at most once).
    std::optional<FtpReply> takePreliminary(FtpTicket ticket);
    // The command's last reply, once it came (taken at most once).
    std::optional<FtpAnswer> takeAnswer(FtpTicket ticket);
    // Whether the command's last reply has come (without taking it).
    bool answered(FtpTicket ticket) const { return m_answers.contains(ticket); }
    // A command whose reply is no longer waited for (its connection goes on without it, e.g. a
    // probe's second command that the terminal dropped): a reply to it that still comes is taken.
    void forget(FtpTicket ticket);

    // Whether a reply with this code could be the last word of the command `verb`.
    static bool ends(const std::string& verb, int code);
    static bool isDataCommand(const std::string& verb)
    {
        return verb == "STOR" || verb == "RETR" || verb == "LIST" || verb == "NLST" || verb.empty();
    }

private:
    struct Due {
        FtpTicket ticket;
        FtpCommandSent command;
        bool opened = false; // its 1xx has come: the transfer is open
    };

    void to(FtpState next);
    void settleState();
    void complete(std::size_t index, const FtpReply& reply, bool duringTransfer);
    void loseTrack(const FtpReply& reply, const std::string& where);
    bool portBeforeItsCommand() const
    {
        return m_queue.size() > 1 && m_queue.front().command.verb == "PORT" && !m_queue.front().opened &&
               isDataCommand(m_queue[1].command.verb) && !m_queue[1].opened;
    }
    bool openTransferAtHead() const
    {
        return !m_queue.empty() && m_queue.front().opened && m_queue.size() > 1;
    }

    FtpState m_state = FtpState::Idle;
    std::deque<Due> m_queue;
    FtpTicket m_next = 1;
    std::map<FtpTicket, FtpReply> m_preliminaries;
    std::map<FtpTicket, FtpAnswer> m_answers;
    // A refusal that may be the head's or the next command's: while a transfer is open and
    // commands sent during it wait (its end, or one of theirs read before the end), or where PORT
    // and its data command both wait (a server that answers PORT once it has connected). The next
    // reply tells.
    std::optional<FtpReply> m_undecided;
    std::string m_lostText;
};

} // namespace tav
