#include "cli/FleetFile.h"

#include "cli/CliCommand.h"

#include "workbench/StoredSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace tav::cli {

namespace {

// A fleet of thousands of terminals fits many times over; a bigger file is a wrong one.
constexpr qint64 kMaxFleetBytes = 4 * 1024 * 1024;

bool isName(const QString& text)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return name.match(text).hasMatch() && text != u"." && text != u"..";
}

std::optional<quint16> portOf(const QString& text)
{
    bool ok = false;
    const uint number = text.toUInt(&ok);
    if (!ok || number < 1 || number > 65535 || text.startsWith(u'+'))
        return std::nullopt;
    return quint16(number);
}

// The address as --terminal writes it: the lines' prefix and the JSON's terminal.
QString addressOf(const FleetEntry& entry)
{
    if (!entry.ftpPort)
        return entry.host;
    const QString host = entry.host.contains(u':') ? u'[' + entry.host + u']' : entry.host;
    return host + u':' + QString::number(*entry.ftpPort);
}

} // namespace

FleetFile readFleetFile(const QString& path, quint16 defaultFtpPort)
{
    FleetFile fleet;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fleet.error = QStringLiteral("cannot read the fleet file %1: %2").arg(path, file.errorString());
        return fleet;
    }
    const QByteArray bytes = file.read(kMaxFleetBytes + 1);
    if (bytes.size() > kMaxFleetBytes) {
        fleet.error =
            QStringLiteral("the fleet file %1 is larger than %2 bytes").arg(path).arg(kMaxFleetBytes);
        return fleet;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        fleet.error = QStringLiteral("the fleet file %1 is no UTF-8 text").arg(path);
        return fleet;
    }
    const QDir folder = QFileInfo(path).absoluteDir();

    int number = 0;
    QSet<QString> keys; // of the current section, folded
    const auto fail = [&](const QString& what) {
        fleet.entries.clear();
        fleet.error = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(what);
        return fleet;
    };
    const auto closeSection = [&]() -> QString {
        if (fleet.entries.isEmpty())
            return QString();
        const FleetEntry& entry = fleet.entries.last();
        if (entry.host.isEmpty())
            return QStringLiteral("terminal %1 has no Address").arg(entry.name);
        if (!entry.passwordFile.isEmpty() && !entry.passwordVariable.isEmpty())
            return QStringLiteral("terminal %1 has both PasswordFile and PasswordVariable").arg(entry.name);
        if ((!entry.passwordFile.isEmpty() || !entry.passwordVariable.isEmpty()) && entry.login.isEmpty())
            return QStringLiteral("terminal %1: a password from a file or variable goes with Login")
                .arg(entry.name);
        // Served twice, a terminal would be cleaned and sent to by two transfers at once; host names
        // are the same in any letter case, and a port not given is the default one.
        const auto sameTerminal = [defaultFtpPort](const FleetEntry& a, const FleetEntry& b) {
            return a.host.compare(b.host, Qt::CaseInsensitive) == 0 &&
                   a.ftpPort.value_or(defaultFtpPort) == b.ftpPort.value_or(defaultFtpPort);
        };
        for (qsizetype i = 0; i + 1 < fleet.entries.size(); ++i)
            if (sameTerminal(fleet.entries[i], entry))
                return QStringLiteral("terminals %1 and %2 have the same address %3")
                    .arg(fleet.entries[i].name, entry.name, addressOf(entry));
        return QString();
    };

    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        ++number;
        const QString line = raw.trimmed();
        // Read on, a NUL would cut the value where a C string ends: the login sent would not be
        // the one written. No character of the line is repeated: it may hold anything.
        for (const QChar c : line)
            if (c.unicode() < 0x20 && c != u'\t')
                return fail(
                    c.unicode() == 0
                        ? QStringLiteral("the line holds a NUL character")
                        : QStringLiteral("the line holds a control character (code %1)").arg(c.unicode()));
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (const QString problem = closeSection(); !problem.isEmpty()) {
                number = fleet.entries.last().line;
                return fail(problem);
            }
            if (!line.endsWith(u']'))
                return fail(QStringLiteral("a section line is [NAME]"));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (!isName(name))
                return fail(
                    QStringLiteral("a terminal's name holds letters, digits, \".\", \"_\" and \"-\": %1")
                        .arg(name));
            for (const FleetEntry& entry : std::as_const(fleet.entries))
                if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
                    return fail(QStringLiteral("terminal %1 is named twice").arg(name));
            FleetEntry entry;
            entry.name = name;
            entry.line = number;
            entry.file = path;
            fleet.entries << entry;
            keys.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("a line is [NAME], KEY=VALUE, a comment or blank"));
        if (fleet.entries.isEmpty())
            return fail(QStringLiteral("KEY=VALUE before the first [NAME]"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const QString folded = key.toLower();
        if (keys.contains(folded))
            return fail(QStringLiteral("%1 is given twice").arg(key));
        keys.insert(folded);
        FleetEntry& entry = fleet.entries.last();
        if (folded == u"password")
            // Not even repeated in the message: the line holds it.
            return fail(QStringLiteral("a password is never read from the fleet file: use PasswordFile or "
                                       "PasswordVariable, or leave both out for the stored one"));
        if (value.isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(key));
        if (folded == u"address") {
            // One colon is HOST:PORT; an IPv6 address has more than one.
            if (value.contains(QRegularExpression(QStringLiteral("[\\s/\\[\\]]"))) || value.count(u':') == 1)
                return fail(
                    QStringLiteral("Address is a host name or an IPv4 address, no port (that is FtpPort): %1")
                        .arg(value));
            if (const QString problem = hostProblem(value); !problem.isEmpty())
                return fail(QStringLiteral("Address %1 %2").arg(value, problem));
            entry.host = value;
            entry.addressLine = number;
        } else if (folded == u"ftpport" || folded == u"telnetport") {
            const std::optional<quint16> port = portOf(value);
            if (!port)
                return fail(QStringLiteral("%1 must be a number from 1 to 65535, not %2").arg(key, value));
            (folded == u"ftpport" ? entry.ftpPort : entry.telnetPort) = port;
        } else if (folded == u"login") {
            entry.login = value;
        } else if (folded == u"passwordfile") {
            entry.passwordFile = QDir::cleanPath(folder.absoluteFilePath(value));
            entry.passwordLine = number;
            if (QFileInfo(value).isRelative()) {
                // The file may be shared with any path in it: a relative one must not climb out.
                const QString base = QDir::cleanPath(folder.absolutePath());
                if (!entry.passwordFile.startsWith(base.endsWith(u'/') ? base : base + u'/'))
                    return fail(QStringLiteral("PasswordFile %1 lies outside the fleet file's folder %2: "
                                               "a relative path stays inside it")
                                    .arg(value, base));
                entry.passwordFolder = base;
            }
        } else if (folded == u"passwordvariable") {
            if (!QRegularExpression(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$")).match(value).hasMatch())
                return fail(
                    QStringLiteral("PasswordVariable is the name of an environment variable: %1").arg(value));
            entry.passwordVariable = value;
            entry.passwordLine = number;
        } else if (folded == u"groups") {
            for (const QString& group :
                 value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
                if (!isName(group))
                    return fail(
                        QStringLiteral("a group's name holds letters, digits, \".\", \"_\" and \"-\": %1")
                            .arg(group));
                entry.groups << group;
            }
        } else {
            return fail(QStringLiteral("unknown key %1 (Address, FtpPort, TelnetPort, Login, PasswordFile, "
                                       "PasswordVariable, Groups)")
                            .arg(key));
        }
    }
    if (const QString problem = closeSection(); !problem.isEmpty()) {
        number = fleet.entries.last().line;
        return fail(problem);
    }
    if (fleet.entries.isEmpty())
        fleet.error = QStringLiteral("the fleet file %1 names no terminal").arg(path);
    return fleet;
}

std::optional<QList<FleetEntry>> selectGroups(const QList<FleetEntry>& entries, const QStringList& groups,
                                              QString& error)
{
    if (groups.isEmpty())
        return entries;
    QList<FleetEntry> chosen;
    for (const QString& group : groups) {
        bool found = false;
        for (const FleetEntry& entry : entries)
            if (entry.groups.contains(group, Qt::CaseInsensitive)) {
                found = true;
                bool taken = false;
                for (const FleetEntry& already : std::as_const(chosen))
                    taken = taken || already.name == entry.name;
                if (!taken)
                    chosen << entry;
            }
        if (!found) {
            error = QStringLiteral("--group %1: no terminal of the fleet file is in it").arg(group);
            return std::nullopt;
        }
    }
    // In the order of the file, whatever the order of the groups.
    QList<FleetEntry> ordered;
    for (const FleetEntry& entry : entries)
        for (const FleetEntry& taken : std::as_const(chosen))
            if (taken.name == entry.name)
                ordered << entry;
    return ordered;
}

std::optional<QList<Target>> fleetTargets(const QList<FleetEntry>& entries, const StoredLists& stored,
                                          QString& error)
{
    QList<Target> targets;
    for (const FleetEntry& entry : entries) {
        const auto fail = [&](int line, const QString& what) {
            error = QStringLiteral("%1:%2: terminal %3: %4").arg(entry.file).arg(line).arg(entry.name, what);
            return std::nullopt;
        };
        Target target{addressOf(entry), {}, entry.host, entry.ftpPort, entry.telnetPort, entry.name, {}};
        if (!entry.passwordFile.isEmpty()) {
            if (!entry.passwordFolder.isEmpty()) {
                // A link inside the folder may point anywhere; where it leads is what is read.
                const QString real = QFileInfo(entry.passwordFile).canonicalFilePath();
                const QString base = QFileInfo(entry.passwordFolder).canonicalFilePath();
                if (!real.isEmpty() && !base.isEmpty() &&
                    !real.startsWith(base.endsWith(u'/') ? base : base + u'/'))
                    return fail(entry.passwordLine,
                                QStringLiteral("the password file %1 leads outside the fleet file's folder "
                                               "(to %2)")
                                    .arg(entry.passwordFile, real));
            }
            QString problem;
            const std::optional<QString> password = readPrivatePasswordFile(entry.passwordFile, problem);
            if (!password)
                return fail(entry.passwordLine, problem);
            target.login = {entry.login, *password};
        } else if (!entry.passwordVariable.isEmpty()) {
            const QString password = qEnvironmentVariable(qPrintable(entry.passwordVariable));
            if (password.isEmpty())
                return fail(entry.passwordLine,
                            QStringLiteral("the environment variable %1 is not set or empty: set it to the "
                                           "password")
                                .arg(entry.passwordVariable));
            target.login = {entry.login, password};
        } else {
            qsizetype index = -1;
            for (qsizetype i = 0; i < stored.terminals.size() && index < 0; ++i)
                if (stored.terminals[i].compare(entry.host, Qt::CaseInsensitive) == 0 &&
                    (entry.login.isEmpty() || stored.logins.value(i).user == entry.login))
                    index = i;
            if (index < 0)
                return fail(entry.line,
                            entry.login.isEmpty()
                                ? QStringLiteral("%1 is not stored: give Login and PasswordFile or "
                                                 "PasswordVariable")
                                      .arg(entry.host)
                                : QStringLiteral("%1 is not stored with the login %2: give PasswordFile or "
                                                 "PasswordVariable")
                                      .arg(entry.host, entry.login));
            target.login = stored.logins.value(index);
            if (target.login.password.isEmpty())
                return fail(entry.line,
                            QStringLiteral("the stored password of %1 is empty or could not be read")
                                .arg(entry.host));
        }
        targets << target;
    }
    // Looked up once every password is there: a fault in the file is named before any name is asked for.
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const ResolvedHost resolved = resolveHost(entries[i].host);
        if (!resolved.error.isEmpty()) {
            error = QStringLiteral("%1:%2: terminal %3: %4")
                        .arg(entries[i].file)
                        .arg(entries[i].addressLine)
                        .arg(entries[i].name, resolved.error);
            return std::nullopt;
        }
        if (resolved.address != targets[i].host) {
            targets[i].hostName = targets[i].host;
            targets[i].host = resolved.address;
        }
    }
    return targets;
}

} // namespace tav::cli
