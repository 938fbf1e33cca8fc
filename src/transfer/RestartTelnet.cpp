#include "transfer/RestartTelnet.h"

namespace tav {

namespace {
// RFC 854's command bytes.
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSubBegin = 250;
constexpr unsigned char kSubEnd = 240;
} // namespace

TelnetCommands::Read TelnetCommands::feed(QByteArrayView bytes)
{
    Read read;
    read.text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        switch (m_state) {
        case State::Text:
            if (c == kIac)
                m_state = State::Command;
            else
                read.text += byte;
            break;
        case State::Command:
            if (c == kIac) {
                read.text += byte;
                m_state = State::Text;
            } else if (c >= kWill && c <= kDont) {
                m_verb = c;
                m_state = State::Option;
            } else {
                // SB opens a subnegotiation; any other command (NOP, GA, ...) is one byte.
                m_state = c == kSubBegin ? State::Sub : State::Text;
            }
            break;
        case State::Option:
            // A WONT or DONT only confirms the state the link is in already: it needs no answer.
            if (m_verb == kWill || m_verb == kDo) {
                read.answer += char(kIac);
                read.answer += char(m_verb == kWill ? kDont : kWont);
                read.answer += byte;
                ++read.requests;
            }
            m_state = State::Text;
            break;
        case State::Sub:
            if (c == kIac)
                m_state = State::SubCommand;
            break;
        case State::SubCommand:
            m_state = c == kSubEnd ? State::Text : State::Sub;
            break;
        }
    }
    return read;
}

} // namespace tav
