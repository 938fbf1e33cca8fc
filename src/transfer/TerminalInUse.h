#pragma once

#include "storage/TerminalLock.h"
#include "view/Config.h"
#include "view/Selections.h"

namespace tav {

// The lock of the selected terminal (its entry's host and FTP port, the configured port where the
// entry names none), taken now; the caller holds it for as long as it works on the terminal.
TerminalLock lockSelectedTerminal(const TerminalTable& terminals, const Config& config);

} // namespace tav
