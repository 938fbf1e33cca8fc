#pragma once

#include "shared/Context.h"

namespace tav {

// The run's internet session and the FTP connection to the selected terminal.
class FtpLink {
public:
    explicit FtpLink(Context& ctx);

    // At load: opens the internet session; a failure is one report line with the error number.
    void openSession();
    // Closes the previous connection, then connects to the selected terminal with its credentials
    // and shows the outcome in the report and on PingOk / PingNG.
    void OpenConnection();
    void closeConnection();
    void closeSession();

private:
    void reportFailure(const QString& address, std::uint32_t error);
    Context& m_ctx;
};

} // namespace tav
