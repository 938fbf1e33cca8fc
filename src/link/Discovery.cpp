#include "link/Discovery.h"

#include <QRegularExpression>

namespace tav {

namespace {

std::uint32_t maskOf(int prefix)
{
    return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
}

// A stored entry as the terminal it names: HOST:PORT with the settings' port is HOST.
QString sameTerminalKey(const QString& entry, std::uint16_t settingsPort)
{
    const QString suffix = u':' + QString::number(settingsPort);
    if (entry.count(u':') == 1 && entry.endsWith(suffix))
        return entry.chopped(suffix.size());
    return entry;
}

} // namespace

QString ipv4Text(std::uint32_t hostOrder)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(hostOrder >> 24)
        .arg((hostOrder >> 16) & 0xFF)
        .arg((hostOrder >> 8) & 0xFF)
        .arg(hostOrder & 0xFF);
}

QString SearchNetwork::text() const
{
    return ipv4Text(network) + u'/' + QString::number(prefix);
}

QList<std::uint32_t> SearchNetwork::hosts() const
{
    const std::uint64_t size = std::uint64_t(1) << (32 - prefix);
    std::uint64_t first = network;
    std::uint64_t last = network + size - 1;
    // A /31 is a link of two hosts, a /32 one host: neither has a network or broadcast address.
    if (prefix < 31) {
        ++first;
        --last;
    }
    QList<std::uint32_t> addresses;
    for (std::uint64_t a = first; a <= last; ++a)
        addresses.append(std::uint32_t(a));
    return addresses;
}

std::optional<SearchNetwork> parseSearchNetwork(const QString& text, QString& error)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})/(\\d{1,2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        error =
            QStringLiteral("%1 is no network: give an IPv4 network as NETWORK/PREFIX, e.g. 192.168.0.0/24")
                .arg(text);
        return std::nullopt;
    }
    std::uint32_t address = 0;
    for (int part = 1; part <= 4; ++part) {
        const QString digits = match.captured(part);
        const uint value = digits.toUInt();
        // A leading zero is octal to other readers: refused rather than guessed.
        if (value > 255 || (digits.size() > 1 && digits.startsWith(u'0'))) {
            error = QStringLiteral("%1 is no network: %2 is no part of an IPv4 address").arg(text, digits);
            return std::nullopt;
        }
        address = address << 8 | value;
    }
    const int prefix = match.captured(5).toInt();
    if (prefix > 32) {
        error = QStringLiteral("%1 is no network: the prefix is at most 32").arg(text);
        return std::nullopt;
    }
    if (prefix < kWidestSearchPrefix) {
        error = QStringLiteral("%1 is too large to search: at most a /%2 (%3 addresses) is searched at once; "
                               "search its parts one after another")
                    .arg(text)
                    .arg(kWidestSearchPrefix)
                    .arg(1 << (32 - kWidestSearchPrefix));
        return std::nullopt;
    }
    return SearchNetwork{address & maskOf(prefix), prefix};
}

bool FoundHost::isFtpServer() const
{
    return problem.isEmpty() && (greeting.startsWith("220 ") || greeting.startsWith("220-"));
}

namespace {

// The greeting's first reply: its first line, or of a reply "220-" its lines up to the one that
// starts with "220 ". What a host sends after it is no part of the greeting.
QByteArray firstReply(const QByteArray& bytes)
{
    const auto lineEnd = [&bytes](qsizetype from) {
        const qsizetype end = bytes.indexOf('\n', from);
        return end < 0 ? bytes.size() : end + 1;
    };
    qsizetype end = lineEnd(0);
    if (bytes.size() < 4 || bytes[3] != '-')
        return bytes.left(end);
    const QByteArray last = bytes.left(3) + ' ';
    while (end < bytes.size() && !bytes.mid(end).startsWith(last))
        end = lineEnd(end);
    return bytes.left(end < bytes.size() ? lineEnd(end) : end);
}

} // namespace

QString FoundHost::shownGreeting() const
{
    QByteArray body = firstReply(greeting);
    while (body.endsWith('\n') || body.endsWith('\r'))
        body.chop(1);
    QString shown;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const uchar c = uchar(body[i]);
        if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            continue; // the CR of a line end
        if (c == '\n')
            shown += QStringLiteral(" | ");
        else if (c == '\\')
            shown += QStringLiteral("\\\\");
        else if (c >= 0x20 && c < 0x7F)
            shown += QLatin1Char(char(c));
        else
            shown += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0'));
    }
    return shown;
}

QString FoundHost::description() const
{
    if (problem.isEmpty())
        return shownGreeting();
    if (greeting.isEmpty())
        return u'(' + problem + u')';
    return shownGreeting() + QStringLiteral(" (") + problem + u')';
}

QString SearchResult::summary() const
{
    qsizetype servers = 0;
    for (const FoundHost& host : hosts)
        servers += host.isFtpServer();
    const QString how =
        method == ProbeMethod::Echo ? QStringLiteral("the echo") : QStringLiteral("on the FTP port");
    QString text = QStringLiteral("%1 of %2 addresses of %3 answered %4, %5 of them with an FTP greeting")
                       .arg(hosts.size())
                       .arg(probed)
                       .arg(network.text(), how)
                       .arg(servers);
    if (stopped)
        text += QStringLiteral(" (the search was stopped before its end)");
    return text;
}

QString SearchResult::methodNote() const
{
    if (method == ProbeMethod::Echo)
        return QString();
    return QStringLiteral("Ping is not permitted here; each host was probed on its FTP port instead (%1)")
        .arg(echoRefused.isEmpty() ? QStringLiteral("no ICMP socket could be opened") : echoRefused);
}

SearchResult searchNetwork(DiscoveryService& service, const SearchNetwork& network, std::uint16_t ftpPort,
                           const std::function<bool()>& stop, const ProbeLimits& limits)
{
    SearchResult result;
    result.network = network;
    const QList<std::uint32_t> addresses = network.hosts();
    result.probed = int(addresses.size());
    const ProbeRun run = service.probe(addresses, ftpPort, limits, stop);
    result.method = run.method;
    result.echoRefused = run.echoRefused;
    QList<std::uint32_t> answered;
    for (const ProbeAnswer& answer : run.answers)
        answered.append(answer.address);
    const QList<Greeting> greetings = service.readGreetings(answered, ftpPort, limits, stop);
    for (qsizetype i = 0; i < run.answers.size(); ++i) {
        FoundHost host;
        host.address = ipv4Text(run.answers[i].address);
        host.roundTripMs = run.answers[i].roundTripMs;
        if (i < greetings.size()) {
            host.greeting = greetings[i].bytes.left(limits.greetingBytes);
            host.problem = greetings[i].problem;
        } else {
            host.problem = QStringLiteral("not read: the search was stopped");
        }
        result.hosts.append(host);
    }
    result.stopped = stop && stop();
    return result;
}

QString terminalEntryFor(const FoundHost& host, std::uint16_t ftpPort, std::uint16_t settingsPort)
{
    return ftpPort == settingsPort ? host.address : host.address + u':' + QString::number(ftpPort);
}

TerminalAdditions terminalAdditions(const QStringList& stored, const QStringList& entries, int capacity,
                                    std::uint16_t settingsPort)
{
    TerminalAdditions additions;
    QStringList present;
    for (const QString& entry : stored)
        present << sameTerminalKey(entry, settingsPort);
    qsizetype count = stored.size();
    for (const QString& entry : entries) {
        const QString key = sameTerminalKey(entry, settingsPort);
        if (present.contains(key)) {
            if (!additions.added.contains(entry) && !additions.alreadyStored.contains(entry))
                additions.alreadyStored << entry;
            continue;
        }
        if (count >= capacity) {
            if (!additions.noRoom.contains(entry))
                additions.noRoom << entry;
            continue;
        }
        additions.added << entry;
        present << key;
        ++count;
    }
    return additions;
}

} // namespace tav
