/*
 * Polls descriptors against a deadline: pollOnce() makes one poll(2) call and names its outcome,
 * and waitReady() repeats it only when a signal interrupts.
 */
#include "net/Wait.h"

#include <algorithm>
#include <cerrno>

namespace tav {

PollOutcome pollOnce(std::span<pollfd> requests, const Deadline& deadline, int sliceMs)
{
    const int left = deadline.remainingMs();
    const int ready = ::poll(requests.data(), nfds_t(requests.size()), std::min(left, sliceMs));
    if (ready > 0)
        return PollOutcome::Ready;
    // TimeUp needs a call that began with nothing left; a 500 ms wait that runs out gives
    // SliceOver.
    if (ready == 0)
        return left == 0 ? PollOutcome::TimeUp : PollOutcome::SliceOver;
    return errno == EINTR ? PollOutcome::Interrupted : PollOutcome::Failed;
}

bool waitReady(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        if (deadline.passed())
            return false;
        pollfd request{fd, events, 0};
        switch (pollOnce(std::span(&request, 1), deadline)) {
        case PollOutcome::Ready:
            return true;
        case PollOutcome::Interrupted:
            continue;
        case PollOutcome::TimeUp:
        // With the default slice the poll used all the time left, so this too means the deadline.
        case PollOutcome::SliceOver:
        case PollOutcome::Failed:
            return false;
        }
    }
}

} // namespace tav
