/*
 * Checks how a terminal is written and turns its host into an IPv4 address. parseTerminalAddress()
 * splits the text into host and port and leaves the host to hostProblem(), which accepts what
 * isDottedIpv4() or isHostName() accepts and otherwise words the refusal. resolveHost() repeats
 * that check before it asks the system's resolver, so an unusable text that
 * storedTerminalAddress() kept whole is still refused there. The functions share no state, and
 * failures come back as text.
 */
#include "net/TerminalAddress.h"

#include <QStringList>

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tav {

namespace {

// The longest host name DNS can carry, and the longest of its labels.
constexpr qsizetype kMaxHostName = 253;
constexpr qsizetype kMaxLabel = 63;

// ASCII digits only. An empty text is refused, so callers need no check of their own for empty
// parts.
bool isDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The host as a message shows it: itself, or where it holds control characters or is longer than
// any name, its size alone.
QString shown(const QString& host)
{
    if (host.isEmpty())
        return QStringLiteral("the address");
    const bool printable = host.size() <= kMaxHostName &&
                           std::all_of(host.begin(), host.end(), [](QChar c) { return c.isPrint(); });
    return printable ? host : QStringLiteral("the address (%1 characters)").arg(host.size());
}

} // namespace

// Letters, digits, "-" and "_" in labels of 1 to 63 characters, no label starting or ending with
// "-"; the last label not all digits, so that a mistyped IPv4 address is never looked up.
bool isHostName(const QString& text)
{
    QString name = text;
    // One closing dot, the absolute form of a DNS name, does not count towards the length; a
    // second one leaves an empty label, which is refused below.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > kMaxHostName)
        return false;
    const QStringList labels = name.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > kMaxLabel || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        // The ASCII limit is needed because isLetterOrNumber() also accepts letters of other
        // scripts; resolveHost() relies on it when it converts the name to Latin-1.
        for (const QChar c : label)
            if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_')))
                return false;
    }
    return !isDigits(labels.last());
}

bool isInvalidName(const QString& host)
{
    QString name = host.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    // The dot belongs to the suffix: "tcu.INVALID." matches, "notinvalid" does not.
    return name == u"invalid" || name.endsWith(u".invalid");
}

bool isDottedIpv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // The length test keeps toUInt() to at most 999, so it cannot overflow. "0" passes; "01"
        // and the empty part of "1..2.3" do not.
        if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == u'0') ||
            part.toUInt() > 255)
            return false;
    }
    return true;
}

QString hostProblem(const QString& host)
{
    if (isDottedIpv4(host) || isHostName(host))
        return QString();
    if (host.isEmpty())
        return QStringLiteral("is empty");
    if (host.count(u':') > 1)
        return QStringLiteral("is an IPv6 address: a terminal is reached over IPv4 only (the data "
                              "connection's PORT carries an IPv4 address)");
    bool numeric = !host.isEmpty();
    for (const QChar c : host)
        numeric = numeric && (c == u'.' || (c >= u'0' && c <= u'9'));
    if (numeric)
        return QStringLiteral("is no IPv4 address (four numbers from 0 to 255, without leading zeros, "
                              "such as 192.168.1.30)");
    return QStringLiteral("is neither an IPv4 address (such as 192.168.1.30) nor a host name (letters, "
                          "digits, \"-\" and \".\")");
}

std::optional<TerminalAddress> parseTerminalAddress(const QString& text, QString& error)
{
    TerminalAddress address;
    QString port;
    if (text.startsWith(u'[')) {
        // The form of an IPv6 address with a port: named so that the refusal says why.
        const qsizetype close = text.indexOf(u']');
        // For "[::1]:21" the bracket closes at index 4, so three characters from index 1 give
        // "::1"; without a closing bracket the whole rest is taken.
        address.host = close < 0 ? text.mid(1) : text.mid(1, close - 1);
        if (address.host.count(u':') > 1)
            error =
                QStringLiteral("%1: %2 %3").arg(shown(text), shown(address.host), hostProblem(address.host));
        else
            error = QStringLiteral("%1: a terminal is HOST or HOST:PORT, without brackets").arg(shown(text));
        return std::nullopt;
    }
    // Exactly one colon separates a port: "tcu:2121" gives "tcu" and "2121". With more, the whole
    // text stays the host, and hostProblem() reports it as IPv6.
    if (text.count(u':') == 1) {
        address.host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
        // An empty port would pass below as no port given; this text fails the number test
        // instead, so "tcu:" is refused.
        if (port.isEmpty())
            port = QStringLiteral("(none)");
    } else {
        address.host = text;
    }
    if (address.host.isEmpty()) {
        error = QStringLiteral("--terminal needs an address");
        return std::nullopt;
    }
    if (const QString problem = hostProblem(address.host); !problem.isEmpty()) {
        error = shown(address.host) + u' ' + problem;
        return std::nullopt;
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // toUInt() clears ok on overflow as well, but it takes a leading plus, which is refused
        // here.
        if (!ok || number < 1 || number > 65535 || port.startsWith(u'+')) {
            error = QStringLiteral("--terminal %1: the port must be a number from 1 to 65535, not %2")
                        .arg(shown(text),
                             port.size() > 5 ? QStringLiteral("%1 characters").arg(port.size()) : port);
            return std::nullopt;
        }
        address.ftpPort = quint16(number);
    }
    return address;
}

TerminalAddress storedTerminalAddress(const QString& entry)
{
    QString error;
    // An entry such as "tcu:99999" does not parse and comes back whole as the host, without a
    // port; the error text is dropped.
    return parseTerminalAddress(entry, error).value_or(TerminalAddress{entry, std::nullopt});
}

ResolvedHost resolveHost(const QString& host)
{
    ResolvedHost resolved;
    if (isDottedIpv4(host)) {
        resolved.address = host;
        return resolved;
    }
    if (const QString problem = hostProblem(host); !problem.isEmpty()) {
        resolved.error = shown(host) + u' ' + problem;
        return resolved;
    }
    // Names under .invalid never resolve: answering at once keeps them off the network.
    if (isInvalidName(host)) {
        resolved.error = QStringLiteral("%1: no IPv4 address found (%2)")
                             .arg(host, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)));
        return resolved;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    const int failure = getaddrinfo(host.toLatin1().constData(), nullptr, &hints, &answers);
    if (failure != 0 || !answers) {
        // An empty answer without an error code is reported as an unknown name.
        resolved.error =
            QStringLiteral("%1: no IPv4 address found (%2)")
                .arg(host, QString::fromLocal8Bit(gai_strerror(failure != 0 ? failure : EAI_NONAME)));
        return resolved;
    }
    char text[INET_ADDRSTRLEN] = {};
    // The AF_INET hint makes this cast valid. The pointer leads into the answer list, which must
    // live until the text is made.
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(answers->ai_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text))
        resolved.address = QString::fromLatin1(text);
    else
        resolved.error = QStringLiteral("%1: no IPv4 address found").arg(host);
    freeaddrinfo(answers);
    return resolved;
}

} // namespace tav
