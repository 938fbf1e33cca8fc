#include "transfer/TerminalInUse.h"

#include "net/TerminalAddress.h"

namespace tav {

TerminalLock lockSelectedTerminal(const TerminalTable& terminals, const Config& config)
{
    const QString entry = terminals.selectedEntry();
    const TerminalAddress address = storedTerminalAddress(entry);
    // One terminal however it is named: a host name locks the IPv4 address it stands for.
    const ResolvedHost resolved = isDottedIpv4(address.host) ? ResolvedHost{} : resolveHost(address.host);
    const QString host = resolved.address.isEmpty() ? address.host : resolved.address;
    return TerminalLock(entry, host, address.ftpPort.value_or(config.ftpPort));
}

} // namespace tav
