#include "link/Reachability.h"

#include "link/AdapterChoice.h"
#include "net/TerminalAddress.h"

#include <array>
#include <cstring>
#include <utility>

namespace tav {

namespace {
constexpr std::uint16_t kWinsock11 = 0x0101;
constexpr std::size_t kReplyBufferSize = 278;
constexpr std::uint32_t kEchoTimeoutMs = 200;
} // namespace

QString portAnswerText(PortAnswer answer)
{
    switch (answer) {
    case PortAnswer::Accepted:
        return QStringLiteral("answers on its FTP port");
    case PortAnswer::Refused:
        return QStringLiteral("refuses its FTP port: the terminal is up but its FTP access is off");
    case PortAnswer::Silent:
        break;
    }
    return QStringLiteral("does not answer");
}

Reachability::Reachability(MainView& view, IcmpService& icmp, AdapterService& adapters, Dialogs& dialogs,
                           const Config& config, std::function<void()> openConnection)
    : m_view(view)
    , m_icmp(icmp)
    , m_adapters(adapters)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_openConnection(std::move(openConnection))
{
}

void Reachability::checkTerminal(const QString& address)
{
    MainView& view = m_view;
    IcmpService& icmp = m_icmp;

    view.setControlVisible(Control::UnreachableSign, false);
    view.setControlVisible(Control::ReachableSign, false);
    view.setHourglass(false);

    m_portCheck.reset();
    icmp.startNetwork(kWinsock11);
    const IcmpHandle handle = icmp.openEcho();
    if (handle == kInvalidIcmpHandle && !m_portCheckReported) {
        const QString why = icmp.lastFailureText();
        view.addReport(
            QStringLiteral(
                "Ping is not permitted here; the terminal was checked on its FTP port instead (%1)")
                .arg(why.isEmpty() ? QStringLiteral("no ICMP socket could be opened") : why));
        m_portCheckReported = true;
    }
    // A HOST:PORT entry is checked on HOST; its port is that of its FTP. A host name is checked at
    // the IPv4 address it stands for; text that names no host is told of in words, and the check
    // then fails as it does for any address that does not answer.
    const TerminalAddress terminal = storedTerminalAddress(address);
    m_ftpPort = terminal.ftpPort.value_or(m_config.ftpPort);
    QString destinationText = terminal.host;
    if (!isDottedIpv4(terminal.host)) {
        const ResolvedHost resolved = resolveHost(terminal.host);
        if (resolved.error.isEmpty()) {
            view.addReport(QStringLiteral("%1 is %2").arg(terminal.host, resolved.address));
            destinationText = resolved.address;
        } else {
            view.addReport(resolved.error);
        }
    }
    const std::uint32_t destination = icmp.parseAddress(destinationText.toLatin1());

    bool reachable = echo(handle, destination);
    if (!reachable && !m_adapterChosen) {
        chooseAdapter(m_adapters, m_dialogs, m_adapterChosen);
        reachable = echo(handle, destination);
    }
    // No echo was sent: the report says what was done instead, and what it found.
    if (m_portCheck)
        view.addReport(address + u' ' + portAnswerText(*m_portCheck));

    icmp.closeEcho(handle);
    icmp.stopNetwork();

    view.setControlVisible(Control::ReachableSign, reachable);
    view.setControlEnabled(Control::Download, reachable);
    view.setControlEnabled(Control::Upload, reachable);
    view.setControlVisible(Control::UnreachableSign, !reachable);

    if (view.controlVisible(Control::ReachableSign) && m_openConnection)
        m_openConnection();
}

bool Reachability::echo(IcmpHandle handle, std::uint32_t destination)
{
    if (handle == kInvalidIcmpHandle) {
        // A host that refuses the port is up, as one that answers the echo is: the same
        // terminal is reached on either path, and its FTP connection then says the rest.
        m_portCheck = m_icmp.connectToPort(destination, m_ftpPort, kEchoTimeoutMs);
        return *m_portCheck != PortAnswer::Silent;
    }
    IpOptionInformation options;
    options.Ttl = 128;
    std::array<std::uint8_t, kReplyBufferSize> reply{};
    const std::uint32_t count = m_icmp.sendEcho(handle, destination, options, reply, kEchoTimeoutMs);
    std::uint32_t status = 0;
    std::memcpy(&status, reply.data() + 4, sizeof status);
    return count != 0 && status == icmp::Success;
}

} // namespace tav
