#include "transfer/TerminalInUse.h"

#include "net/TerminalAddress.h"

namespace tav {

TerminalLock lockSelectedTerminal(const Context& ctx)
{
    const QString entry = ctx.state.terminals.selectedEntry();
    const TerminalAddress address = storedTerminalAddress(entry);
    return TerminalLock(entry, address.host, address.ftpPort.value_or(ctx.config.ftpPort));
}

} // namespace tav
