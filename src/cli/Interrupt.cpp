#include "cli/Interrupt.h"

#include <csignal>

namespace tav::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

} // namespace

extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

bool interrupted()
{
    return g_interrupted != 0;
}

// The first Ctrl-C lets the running routine stop where the window's close would stop it; a
// second one ends the program at once. A reader that goes away (`| head`) must not end a transfer
// half-way, so a broken pipe only loses output.
void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace tav::cli
