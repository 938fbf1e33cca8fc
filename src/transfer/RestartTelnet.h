#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tav {

// The Telnet commands in what a terminal's console sends. A console that negotiates options starts
// no login until each of its requests is answered; the restart wants none of them, so every
// request is refused (DONT to WILL, WONT to DO), and the commands never reach the report. A
// terminal that sends none gets nothing back from here and its text passes unchanged.
class TelnetCommands {
public:
    struct Read {
        QByteArray text;   // the bytes that are no Telnet command, IAC IAC as one 255
        QByteArray answer; // the refusals to send back, in the order of the requests
        int requests = 0;  // option requests (WILL or DO) among the bytes
    };

    // Reads the next piece; a command cut between two pieces is read whole from the next one.
    Read feed(QByteArrayView bytes);

private:
    enum class State { Text, Command, Option, Sub, SubCommand };
    State m_state = State::Text;
    unsigned char m_verb = 0;
};

} // namespace tav
