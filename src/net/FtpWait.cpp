#include "net/FtpWait.h"

#include <Poco/Net/Socket.h>
#include <Poco/Net/StreamSocket.h>

#include <sys/socket.h>

#include <cerrno>

namespace tav {

// poll(2) itself: POCO's Socket::poll makes an epoll instance for every call, four system calls
// in place of one on each of the several waits of every file. The wait is cut into slices so
// that the activity handler runs while it lasts. Returns the index of a socket that is ready.
std::size_t waitForAny(std::span<pollfd> requests, const Deadline& deadline, ActivityPump& pump)
{
    for (;;) {
        pump.tick();
        switch (pollOnce(requests, deadline, pump.msUntilDue())) {
        case PollOutcome::Ready:
            for (std::size_t i = 0; i < requests.size(); ++i)
                if (requests[i].revents != 0)
                    return i;
            break;
        case PollOutcome::TimeUp:
            throw FtpFailure{err::Timeout, true};
        case PollOutcome::Failed:
            throw FtpFailure{err::ConnectionAborted, true};
        case PollOutcome::SliceOver:
        case PollOutcome::Interrupted:
            break;
        }
    }
}

pollfd pollRequest(const Poco::Net::Socket& socket, int mode)
{
    return pollfd{socket.impl()->sockfd(),
                  short((mode & Poco::Net::Socket::SELECT_WRITE) != 0 ? POLLOUT : POLLIN), 0};
}

void waitFor(const Poco::Net::Socket& socket, int mode, const Deadline& deadline, ActivityPump& pump)
{
    pollfd request = pollRequest(socket, mode);
    waitForAny(std::span(&request, 1), deadline, pump);
}

// Without waiting inside send(2): a slow link takes a chunk bit by bit, and the handler keeps
// running between the bits.
void sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size, StallGuard& stall,
             ActivityPump& pump)
{
    while (size > 0) {
        // Tried first: a socket with room (nearly always) costs no poll(2) before each command.
        pump.tick();
        const ssize_t sent =
            ::send(socket.impl()->sockfd(), data, std::min(size, kChunk), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(socket, Poco::Net::Socket::SELECT_WRITE, stall.deadline(), pump);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            throw FtpFailure{sendErrorOf(errno), true};
        if (sent == 0)
            throw FtpFailure{err::ConnectionAborted, true};
        stall.moved(std::size_t(sent));
        data += sent;
        size -= std::size_t(sent);
    }
}

// One send(2) that does not wait: how much of the bytes the socket took at once (0 when its
// buffer is full). Fails as sendAll does.
std::size_t sendNow(Poco::Net::StreamSocket& socket, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::send(socket.impl()->sockfd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return std::size_t(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            throw FtpFailure{sendErrorOf(errno), true};
    }
}

} // namespace tav
