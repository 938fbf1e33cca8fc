#pragma once

#include "app/Context.h"

#include <functional>

namespace tav {

// The check that the selected terminal answers an ICMP echo before the FTP connection is opened.
class Reachability {
public:
    Reachability(Context& ctx, std::function<void()> openConnection);

    // One echo; on a failure while the adapter question is open, the question and one more echo.
    // Shows the outcome on PingOk / PingNG and the transfer buttons, and on success opens the
    // connection.
    void PingHmi(const QString& address);

private:
    bool echo(IcmpHandle handle, std::uint32_t destination);

    Context& m_ctx;
    std::function<void()> m_openConnection;
};

} // namespace tav
