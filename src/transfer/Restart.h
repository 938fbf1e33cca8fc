#pragma once

#include "net/TcpClient.h"
#include "transfer/PasswordMask.h"
#include "transfer/RestartTelnet.h"
#include "transfer/TransferSummary.h"
#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <functional>
#include <optional>

namespace tav {

class FtpLink;

// The terminal restart over Telnet after a download, and the closing steps that end the download.
class Restart {
public:
    Restart(MainView& view, TcpClient& telnet, Dialogs& dialogs, const Config& config,
            const TerminalTable& terminals, FtpLink& link);
    ~Restart();
    Restart(const Restart&) = delete;
    Restart& operator=(const Restart&) = delete;

    // Logs in over Telnet, sends "reset", reports the outcome (which the download's counts decide),
    // then runs the closing steps.
    void restartTerminal(const TransferCounts& counts);
    // The same, with the line that tells the routine completed (a restore's own words).
    void restartTerminal(const QString& completedLine);
    // Leaves the busy state in two stages, tells the user the terminal restarts and reconnects.
    // With the restart left out (Config::restartAfterDownload false): no waits and no notice. With
    // Config::reconnectAfterDownload false, no new login at the end.
    void closingSteps();
    // Whether the last restartTerminal got to its end line (or left the restart out as told).
    bool completed() const { return m_completed; }
    // Why the last restartTerminal did not get there ("Telnet connection refused on port 23; see
    // --telnet-port"); empty when it did, or when the program began closing.
    QString failure() const { return m_failure; }

    // Where the Telnet dialogue stands. It outlives one restart: the closing steps' waits end at
    // once while the reply of the last step still counts as received.
    struct Dialogue {
        QString expectedReply; // what the terminal's next chunk is searched for
        bool replyReceived = false;
        double waitStart = 0.0; // when the running wait began (monotonicSeconds)
    };
    Dialogue& dialogue() { return m_dialogue; }

private:
    void onTelnetData();
    void onTelnetError(const QString& description);
    // Lets pending events run until `seconds` have passed since the wait began or `done` holds; at least
    // one pass. False once the program is closing: the caller then returns at once.
    bool timedWait(double seconds, const std::function<bool()>& done);
    // One Telnet step: sends `line`, then waits up to a second for `expected`. nullopt when the
    // program is closing.
    std::optional<bool> dialogueStep(const QString& expected, const QString& line);

    MainView& m_view;
    TcpClient& m_telnet;
    Dialogs& m_dialogs;
    const Config& m_config;
    const TerminalTable& m_terminals; // whose login the restart uses
    FtpLink& m_link;
    // Reports what the mask still holds back of the Telnet text: at the end of the dialogue.
    void flushTelnetText();

    PasswordMask m_mask; // the password of the terminal being restarted, kept out of the report
    TelnetCommands m_telnetCommands;
    Dialogue m_dialogue;
    bool m_completed = false;
    QString m_failure;
    QString m_linkError; // the TCP client's last error during the connect wait
};

// Seconds on a clock that does not wrap.
double monotonicSeconds();

} // namespace tav
