#pragma once

#include "net/AdapterService.h"
#include "net/IcmpService.h"
#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"

#include <functional>
#include <optional>

namespace tav {

// The check that the selected terminal answers an ICMP echo before the FTP connection is opened.
// Where the system lets no ICMP socket be opened (an ordinary user where ping sockets are not
// allowed), each echo is replaced by a connection to the terminal's FTP port, with the same
// timeout; a host that accepts or refuses it is up, and the report says which.
// What the check on the FTP port did, as a phrase after the terminal's address.
QString portAnswerText(PortAnswer answer);

class Reachability {
public:
    Reachability(MainView& view, IcmpService& icmp, AdapterService& adapters, Dialogs& dialogs,
                 const Config& config, std::function<void()> openConnection);

    // One echo; on a failure while the adapter question is open, the question and one more echo.
    // Shows the outcome on PingOk / PingNG and the transfer buttons, and on success opens the
    // connection.
    void checkTerminal(const QString& address);

    // Whether the adapter question is settled (asked once per run, on the first failed echo).
    bool adapterChosen() const { return m_adapterChosen; }
    void setAdapterChosen(bool chosen) { m_adapterChosen = chosen; }

    // What the last check found on the FTP port where it could send no echo; none where it sent one.
    const std::optional<PortAnswer>& portCheck() const { return m_portCheck; }

private:
    bool echo(IcmpHandle handle, std::uint32_t destination);

    MainView& m_view;
    IcmpService& m_icmp;
    AdapterService& m_adapters;
    Dialogs& m_dialogs;
    const Config& m_config;
    std::function<void()> m_openConnection;
    bool m_adapterChosen = false;
    bool m_portCheckReported = false; // the report says it once per run, not at every check
    quint16 m_ftpPort = 21;           // the FTP port of the terminal being checked
    std::optional<PortAnswer> m_portCheck;
};

} // namespace tav
