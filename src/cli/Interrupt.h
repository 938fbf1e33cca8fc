#pragma once

namespace tav::cli {

// Ctrl-C and SIGTERM: the first lets the running routine stop where the window's close would stop
// it, a second ends the program at once; a broken pipe only loses output.
void installSignalHandlers();
// Whether the program was asked to stop.
bool interrupted();

} // namespace tav::cli
