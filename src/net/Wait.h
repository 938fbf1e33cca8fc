#pragma once

// Waiting on sockets with a bound: the deadline rule and one poll(2) under it. Shared by the
// network clients of this folder; not for the layers above.

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

#include <poll.h>

namespace tav {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(int ms)
        : Deadline(Clock::now(), std::chrono::milliseconds(ms))
    {
    }
    Deadline(Clock::time_point start, std::chrono::milliseconds span)
        : m_end(start + span)
    {
    }
    // Whole milliseconds, rounded up so that a wait never ends before the deadline.
    int remainingMs() const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
        return int(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
    }
    bool passed() const { return remainingMs() == 0; }

private:
    Clock::time_point m_end;
};

enum class PollOutcome {
    Ready,       // a request has events
    TimeUp,      // nothing came, and the deadline has passed
    SliceOver,   // nothing came within the slice; the deadline is still ahead
    Interrupted, // a signal came first (EINTR)
    Failed,      // poll(2) itself failed; errno says why
};

// One poll(2) on the requests for what is left of the deadline, or for `sliceMs` if that is
// sooner. Polls even once the deadline has passed, so that what is ready right then still counts.
PollOutcome pollOnce(std::span<pollfd> requests, const Deadline& deadline,
                     int sliceMs = std::numeric_limits<int>::max());

// Waits for `events` on one descriptor until the deadline, through any signals; whether they
// came. Once the deadline has passed it polls no more.
bool waitReady(int fd, short events, const Deadline& deadline);

} // namespace tav
