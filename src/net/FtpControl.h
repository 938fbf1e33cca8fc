#pragma once

// The control connection of one FTP connection: commands, their replies and the transfers they
// start. Inside the FTP client only; not for the layers above.

#include "net/FtpConversation.h"
#include "net/FtpDataPorts.h"
#include "net/FtpReplyReader.h"
#include "net/FtpSendSource.h"
#include "net/FtpWait.h"
#include "net/FtpWire.h"
#include "net/PocoFtpService.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tav {

// A file up to this size is sent without waiting for the server's preliminary reply, as soon as the
// server has connected: a socket's send buffer takes it at once, so a server that refuses the
// command leaves nothing half-sent to wait on.
constexpr std::size_t kEarlyBytes = 16 * 1024;

// How long the probe after the login waits for the reply of the second of two commands sent in one
// write: a terminal that reads one command per write never answers it.
constexpr int kPipelineProbeMs = 2000;
// A file goes ahead (its PORT and STOR while the terminal finishes the file before) only up to this
// size: one that is then not asked for is still sent whole before anything else, without a stop.
constexpr std::int64_t kAheadBytes = 64 * 1024;
// How long the check whether the terminal holds commands that come during a transfer waits for an
// answer to a NOOP sent then: this many of the login's round trips (a terminal that reads it then
// answers within one).
constexpr int kHoldProbeRoundTrips = 4;
// The check runs only where that wait is at least this long: over a faster link a file that goes
// ahead saves less than the check costs, and the machine's own delays weigh more beside the wait.
constexpr std::chrono::microseconds kHoldProbeMinWait{4000};
// The longest wait of each step of a file that went ahead but was not asked for.
constexpr int kSettleMs = 10000;

// DELEs in one write: a cleaning of any size needs no more buffer than this many command lines.
constexpr std::size_t kDeleteBatch = 64;
// RNFR and RNTO pairs in one write: the same command lines as a DELE batch.
constexpr std::size_t kRenameBatch = kDeleteBatch / 2;

// The size that a server names in its opening reply, "150 Opening ... (1234 bytes)."; -1 if none.
std::int64_t sizeInReply(const std::string& text);

// The control connection: our own FTP client over a plain TCP socket. What is sent is matched to
// what comes back through one FtpConversation; a reply that no command sent can have ends the
// connection.
class PocoFtpService::ControlConnection {
public:
    using Reply = FtpReply;

    struct Command {
        std::string verb;
        std::string argument = {};
        bool mayBeDropped = false;
    };

    // `refused` is the record, kept across connections to the same terminal, that it does not
    // take pipelined commands.
    ControlConnection(const Poco::Net::StreamSocket& socket, const FtpOptions& options,
                      std::string& lastReply, ActivityPump& pump, const bool& filesFollow, bool& refused);

    // Reads the greeting and logs in; returns the login directory. With `pipelining` Auto it
    // finds out whether the terminal answers commands that go in one write.
    QString logIn(const std::string& user, const std::string& password, FtpPipelining pipelining);
    bool pipelined() const { return m_pipelined; }
    FtpState state() const { return m_conversation.state(); }

    // DELE for each argument, in one write; `perReply` gets each reply in order. Every reply of
    // what was sent is read, so the connection stays in step whatever `perReply` does.
    template <typename PerReply>
    void deleteAll(const std::vector<std::string>& arguments, PerReply&& perReply)
    {
        std::vector<Command> commands;
        commands.reserve(arguments.size());
        for (const std::string& argument : arguments)
            commands.push_back(Command{"DELE", argument});
        const std::vector<FtpTicket> tickets = sendCommands(commands);
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            const Reply reply = pipelinedAnswer(tickets[i], i + 1 < tickets.size());
            m_lastReply = reply.text;
            perReply(reply);
        }
    }

    // RNFR and RNTO for each pair of arguments, in one write; `perPair` gets each pair's two
    // replies in order. Every reply of what was sent is read, so the connection stays in step
    // whatever `perPair` does.
    template <typename PerPair>
    void renameAll(const std::vector<std::pair<std::string, std::string>>& pairs, PerPair&& perPair)
    {
        std::vector<Command> commands;
        commands.reserve(pairs.size() * 2);
        for (const auto& [from, to] : pairs) {
            commands.push_back(Command{"RNFR", from});
            commands.push_back(Command{"RNTO", to});
        }
        const std::vector<FtpTicket> tickets = sendCommands(commands);
        for (std::size_t i = 0; i + 1 < tickets.size(); i += 2) {
            const Reply from = pipelinedAnswer(tickets[i], true);
            const Reply to = pipelinedAnswer(tickets[i + 1], i + 2 < tickets.size());
            m_lastReply = to.text;
            perPair(from, to);
        }
    }

    // Closes the next file's listener, if one was made.
    void dropNextListener() { m_ports.dropNext(); }

    // The file that the caller moves after this call's, if any (FtpService::setFollowingFile).
    void setFollowing(std::optional<FollowingFile> following) { m_following = std::move(following); }
    // The file that went ahead but is not the one asked for (or none is): sent whole, or for a
    // fetch its connection dropped, before any other command goes.
    void settleAhead();
    // The opened file of a send that went ahead as `argument` from `localPath`, if one did; one
    // that went ahead as another is first sent whole.
    std::optional<FtpSendSource> takeAheadSource(const std::string& argument, const QString& localPath);
    // Whether a file that went ahead was then sent whole while its call had not come yet (the
    // file before it had to be sent again first): its call then has nothing left to send.
    bool takeSentWhole(const std::string& argument, const QString& localPath);

    // Whether the next file's commands went while the last transfer was open.
    bool aheadWentDuringLast() const { return m_aheadDuringLast; }
    // A file sent while the next one's commands had gone was found cut: one at a time from now.
    void distrustAhead() { aheadTrouble(); }

    void quit();
    Reply exchange(const std::string& verb, const std::string& argument = {});

    static void expect(const Reply& reply, int kind)
    {
        if (reply.code / 100 != kind)
            throw FtpFailure{err::ExtendedError, false, QString(), reply.text};
    }

    // The server keeps the type in force until it is told another, so TYPE goes out only when the
    // type changes; one per file would cost each file of a project another round trip.
    void setType(TransferType type);

    // Runs a command whose data the server sends, handing each received piece to `sink`.
    template <typename Sink> void receive(const std::string& verb, const std::string& argument, Sink&& sink)
    {
        Transfer transfer = startTransfer(verb, argument);
        awaitOpening(transfer);
        Poco::Net::StreamSocket data = acceptData(transfer);
        m_pump.setTotal(sizeInReply(transfer.opening));
        std::optional<FtpFailure> broken;
        try {
            TransferBuffer& buffer = m_buffer;
            StallGuard stall(m_options.timeoutMs);
            for (;;) {
                waitFor(data, Poco::Net::Socket::SELECT_READ, stall.deadline(), m_pump);
                const int received = data.receiveBytes(buffer.data(), int(buffer.size()));
                if (received <= 0)
                    break;
                stall.moved(std::size_t(received));
                sink(buffer.data(), std::size_t(received));
                m_pump.moved(std::size_t(received));
            }
        } catch (const FtpFailure& failure) {
            if (failure.fatal)
                throw stalled(failure);
            broken = failure;
        } catch (const Poco::Exception& e) {
            broken = dataFailure(e);
        }
        data.close();
        if (!broken && verb == "RETR")
            sendAhead(verb);
        finishTransfer(transfer, broken);
    }

    // A timeout on the data connection is the stall rule's: too little moved in the span.
    FtpFailure stalled(const FtpFailure& failure) const;

    // Runs a command whose data we send; `source` fills the buffer and returns 0 at the end.
    template <typename Source>
    void send(const std::string& verb, const std::string& argument, Source&& source)
    {
        TransferBuffer& buffer = m_buffer;
        // Read before the command goes: a small file in hand whole is sent as soon as the server
        // has connected, while its preliminary reply is still on the way.
        std::size_t pending = source(buffer.data(), buffer.size());
        bool whole = pending == 0;
        if (pending > 0 && pending <= kEarlyBytes) {
            const std::size_t more = source(buffer.data() + pending, buffer.size() - pending);
            whole = more == 0;
            pending += more;
        }
        Transfer transfer = startTransfer(verb, argument);
        if (!whole)
            awaitOpening(transfer);
        Poco::Net::StreamSocket data = whole ? connectEarly(transfer) : acceptData(transfer);
        std::optional<FtpFailure> broken;
        if (m_holds == Holds::Unknown && m_pipelined && holdCheckPays() && followingMayGoAhead()) {
            awaitOpening(transfer);
            startHoldCheck();
        }
        StallGuard stall(m_options.timeoutMs);
        if (!transfer.opened) {
            // What the socket takes at once; the rest, if any, once the server has said yes.
            std::size_t taken = 0;
            try {
                taken = sendNow(data, buffer.data(), pending);
            } catch (const FtpFailure& failure) {
                broken = FtpFailure{failure.error, false};
            }
            stall.moved(taken);
            m_pump.moved(taken);
            // All of it gone: the end goes too, so that the server can finish the file without
            // waiting for us to read its preliminary reply first.
            if (taken == pending)
                data.close();
            awaitOpening(transfer); // a refusal of the command ends the call here
            std::memmove(buffer.data(), buffer.data() + taken, pending - taken);
            pending -= taken;
        }
        try {
            while (!broken) {
                if (pending > 0) {
                    sendAll(data, buffer.data(), pending, stall, m_pump);
                    m_pump.moved(pending);
                }
                if (whole)
                    break;
                pending = source(buffer.data(), buffer.size());
                if (pending == 0)
                    break;
            }
        } catch (const FtpFailure& failure) {
            if (failure.fatal && (failure.error == err::Timeout || failure.error == err::OperationCancelled))
                throw stalled(failure);
            broken = FtpFailure{failure.error, false, failure.text};
        } catch (const Poco::Exception& e) {
            broken = dataFailure(e);
        }
        if (m_holds == Holds::Checking && !broken)
            awaitHoldAnswer(transfer);
        data.close();
        if (!broken)
            sendAhead(verb);
        finishTransfer(transfer, broken);
    }

private:
    // One data command on its way: its listener, its ticket, and its 1xx once that came.
    struct Transfer {
        Poco::Net::ServerSocket listener;
        FtpTicket command = {};
        bool opened = {};
        std::string opening = {}; // the 1xx's text, which may name the size
    };
    // A listener for the server's data connection, offered to it by PORT, and the command that
    // uses it sent after the data gate. Pipelined, the command follows PORT without waiting for
    // its reply.
    Transfer startTransfer(const std::string& command, const std::string& argument);
    // PORT's answer; where it is a no, the data command's first reply tells whether anything may
    // move over the port that the server refused.
    void confirmPort(FtpTicket port, Transfer& transfer);
    // Until the data command's 1xx; its refusal ends the call.
    void awaitOpening(Transfer& transfer);
    // Whether the 1xx or the refusal came, without waiting.
    void checkOpening(Transfer& transfer);
    Poco::Net::StreamSocket acceptData(Transfer& transfer);
    // The command goes without waiting for its preliminary reply; whichever comes first, the
    // server's connection or its reply, is taken.
    Poco::Net::StreamSocket connectEarly(Transfer& transfer);

    // A file's commands sent while the terminal finishes the one before.
    struct Ahead {
        std::string verb;
        std::string argument;
        Poco::Net::ServerSocket listener;
        std::optional<FtpSendSource> source; // a sent file's, until its call takes it
        FtpTicket port = 0;
        FtpTicket command = 0;
        bool portRefused = false;
    };
    // After this transfer's data: the following file's PORT and command, where the terminal
    // takes them so.
    void sendAhead(const std::string& verb);
    void serveAhead(Ahead& ahead);
    // The transfer's last reply; the answers of our own commands that went during it (the hold
    // check's NOOP, the PORT of a file that went ahead) are told apart by the conversation.
    Reply transferEnd(const Transfer& transfer);
    // Whether the file announced to follow may go ahead of its call: a sent one of the same type
    // and at most kAheadBytes.
    bool followingMayGoAhead() const;
    // The check whether the terminal holds commands until a transfer's end, on the first sent
    // file that has one behind it that may go ahead: a NOOP once the data connection is open,
    // then the data; before the data's end, a wait for the NOOP's answer. A terminal that reads
    // commands during a transfer answers then (some only while data comes in); one that holds
    // them answers after the 226. Only then may a sent file go ahead.
    void startHoldCheck();
    void awaitHoldAnswer(const Transfer& transfer);
    // Whether the link is slow enough for the check to pay (kHoldProbeMinWait).
    bool holdCheckPays() const { return kHoldProbeRoundTrips * m_roundTrip >= kHoldProbeMinWait; }
    // Commands sent during a transfer were read before its end: one at a time from now on.
    void aheadTrouble();
    // The answer of one of several commands in one write. Where `moreOnTheWay` (commands after it
    // in that write), an answer that does not come or a lost connection is a sign that the
    // terminal does not take commands so; for the last one it is what it would be without
    // pipelining.
    Reply pipelinedAnswer(FtpTicket ticket, bool moreOnTheWay);
    void pipelineTrouble(std::uint32_t error);
    [[noreturn]] void lostTrack();
    Reply probe();
    template <typename Call> auto withoutStop(Call&& call) { return m_pump.asHandler(std::forward<Call>(call)); }
    static FtpFailure dataFailure(const Poco::Exception& e);
    // The server's word on the transfer. A local failure outranks it; its error reply outranks a
    // broken data connection, so the caller gets the text that says why.
    void finishTransfer(const Transfer& transfer, const std::optional<FtpFailure>& broken);

    FtpTicket sendCommand(const std::string& verb, const std::string& argument, bool ahead = false);
    // The commands in one write, each traced as it goes.
    std::vector<FtpTicket> sendCommands(const std::vector<Command>& commands, bool ahead = false);
    // Reads replies until the command's answer has come.
    Reply answerOf(FtpTicket ticket) { return answerOf(ticket, m_options.timeoutMs); }
    Reply answerOf(FtpTicket ticket, int timeoutMs);
    std::optional<FtpAnswer> answerWithin(FtpTicket ticket, int ms);
    // One more reply into the conversation; fails at the deadline.
    void readReply(const Deadline& deadline);
    // Whether a reply came before the deadline, read into the conversation.
    bool replyWithin(const Deadline& deadline);

    Poco::Net::StreamSocket m_socket;
    FtpOptions m_options;
    std::string& m_lastReply;
    ActivityPump& m_pump;
    FtpDataPorts m_ports;
    FtpReplyReader m_reader;
    FtpConversation m_conversation;
    std::optional<TransferType> m_type; // the type in force on this connection, once known
    FtpPipelining m_mode = FtpPipelining::Off;
    bool m_pipelined = false;
    bool& m_refused;
    bool m_lostTold = false;
    bool m_aheadDuringLast = false;
    // The time of the login's PWD reply: the connection's round trip, the terminal's own time
    // for a command included.
    std::chrono::microseconds m_roundTrip{0};
    std::optional<FollowingFile> m_following;
    std::optional<Ahead> m_ahead;
    // A file that went ahead and was sent whole before its call came: its argument and path.
    std::optional<std::pair<std::string, QString>> m_sentWhole;
    // Whether the terminal holds commands that come during a transfer until its end.
    enum class Holds { Unknown, Checking, Yes, No };
    Holds m_holds = Holds::Unknown;
    FtpTicket m_holdCheck = 0; // the check's NOOP
    // One for every transfer of the connection: a new one per file cost more than a small file's
    // whole transfer in clearing its 64 KB.
    TransferBuffer m_buffer;
};

} // namespace tav
