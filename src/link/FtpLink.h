#pragma once

#include "net/FtpService.h"
#include "view/Config.h"
#include "view/MainView.h"
#include "view/Selections.h"

namespace tav {

// The run's internet session and its FTP connection (none: kNoHandle). Only the link opens and
// closes them; the routines work on the connection it holds.
struct FtpHandles {
    InternetHandle session = kNoHandle;
    InternetHandle connection = kNoHandle;
};

// The run's internet session and the FTP connection to the selected terminal.
class FtpLink {
public:
    FtpLink(MainView& view, FtpService& ftp, const Config& config, const TerminalTable& terminals,
            FtpHandles& handles);

    // The connection to the selected terminal; kNoHandle when there is none.
    InternetHandle connection() const { return m_handles.connection; }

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
    MainView& m_view;
    FtpService& m_ftp;
    const Config& m_config;
    const TerminalTable& m_terminals;
    FtpHandles& m_handles;
};

} // namespace tav
