#include "net/TerminalAddress.h"

namespace tav {

std::optional<TerminalAddress> parseTerminalAddress(const QString& text, QString& error)
{
    TerminalAddress address;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        const QString rest = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(u':'))) {
            error =
                QStringLiteral("--terminal %1: write an IPv6 address with a port as [HOST]:PORT").arg(text);
            return std::nullopt;
        }
        address.host = text.mid(1, close - 1);
        if (!rest.isEmpty())
            port = rest.mid(1);
        if (rest == u":")
            port = QStringLiteral("(none)");
    } else if (text.count(u':') == 1) {
        address.host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
        if (port.isEmpty())
            port = QStringLiteral("(none)");
    } else {
        // No colon, or an IPv6 address without brackets: a host alone.
        address.host = text;
    }
    if (address.host.isEmpty()) {
        error = QStringLiteral("--terminal needs an address");
        return std::nullopt;
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number < 1 || number > 65535 || port.startsWith(u'+')) {
            error = QStringLiteral("--terminal %1: the port must be a number from 1 to 65535, not %2")
                        .arg(text, port);
            return std::nullopt;
        }
        address.ftpPort = quint16(number);
    }
    return address;
}

TerminalAddress storedTerminalAddress(const QString& entry)
{
    QString error;
    return parseTerminalAddress(entry, error).value_or(TerminalAddress{entry, std::nullopt});
}

} // namespace tav
