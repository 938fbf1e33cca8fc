#pragma once

#include "view/Context.h"

namespace tav {

// The run's internet session and the FTP connection to the selected terminal.
class FtpLink {
public:
    explicit FtpLink(Context& ctx);

    // At load: opens the internet session; a failure is one report line with the error number.
    void openSession();
    // Closes the previous connection, then connects to the selected terminal with its credentials
    // and shows the outcome in the report and on PingOk / PingNG.
    void openConnection();
    void closeConnection();
    // Opens the connection anew in place of one that a failure ended, with the same login and
    // without report lines: the caller tells what it does with it. False, with the error number in
    // `error`, when none could be opened.
    bool reconnect(std::uint32_t& error);
    // Takes the connection back to the directory it started in, where the next cleaning works.
    // Where that directory is unknown, or the change fails (its own number reported when
    // `reportFailure`), the connection is opened anew, since a new login starts there. False when
    // no connection is left.
    bool returnToStartDirectory(bool reportFailure = true);
    void closeSession();

private:
    // Connects to the selected terminal with its credentials; the handle, or kNoHandle and `error`.
    InternetHandle connectToSelected(std::uint32_t& error);
    void reportFailure(const QString& address, std::uint32_t error);
    Context& m_ctx;
};

} // namespace tav
