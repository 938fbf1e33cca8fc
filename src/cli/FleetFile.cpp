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

FleetFile readFleetFile(const QString& path)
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
        for (qsizetype i = 0; i + 1 < fleet.entries.size(); ++i)
            if (addressOf(fleet.entries[i]) == addressOf(entry))
                // Served twice, a terminal would be cleaned and sent to by two transfers at once.
                return QStringLiteral("terminals %1 and %2 have the same address %3")
                    .arg(fleet.entries[i].name, entry.name, addressOf(entry));
        return QString();
    };

    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        ++number;
        const QString line = raw.trimmed();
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
                    QStringLiteral("Address is a host name or an IP address, no port (that is FtpPort): %1")
                        .arg(value));
            entry.host = value;
        } else if (folded == u"ftpport" || folded == u"telnetport") {
            const std::optional<quint16> port = portOf(value);
            if (!port)
                return fail(QStringLiteral("%1 must be a number from 1 to 65535, not %2").arg(key, value));
            (folded == u"ftpport" ? entry.ftpPort : entry.telnetPort) = port;
        } else if (folded == u"login") {
            entry.login = value;
        } else if (folded == u"passwordfile") {
            entry.passwordFile = QDir::cleanPath(folder.absoluteFilePath(value));
        } else if (folded == u"passwordvariable") {
            if (!QRegularExpression(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$")).match(value).hasMatch())
                return fail(
                    QStringLiteral("PasswordVariable is the name of an environment variable: %1").arg(value));
            entry.passwordVariable = value;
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
        Target target{addressOf(entry), {}, entry.host, entry.ftpPort, entry.telnetPort, entry.name};
        if (!entry.passwordFile.isEmpty()) {
            QString problem;
            const std::optional<QString> password = readPasswordFile(entry.passwordFile, problem);
            if (!password) {
                error = QStringLiteral("terminal %1: %2").arg(entry.name, problem);
                return std::nullopt;
            }
            target.login = {entry.login, *password};
        } else if (!entry.passwordVariable.isEmpty()) {
            const QString password = qEnvironmentVariable(qPrintable(entry.passwordVariable));
            if (password.isEmpty()) {
                error = QStringLiteral("terminal %1: the environment variable %2 is not set or empty")
                            .arg(entry.name, entry.passwordVariable);
                return std::nullopt;
            }
            target.login = {entry.login, password};
        } else {
            qsizetype index = -1;
            for (qsizetype i = 0; i < stored.terminals.size() && index < 0; ++i)
                if (stored.terminals[i] == entry.host &&
                    (entry.login.isEmpty() || stored.logins.value(i).user == entry.login))
                    index = i;
            if (index < 0) {
                error = entry.login.isEmpty()
                            ? QStringLiteral("terminal %1: %2 is not stored: give Login and PasswordFile or "
                                             "PasswordVariable")
                                  .arg(entry.name, entry.host)
                            : QStringLiteral("terminal %1: %2 is not stored with the login %3: give "
                                             "PasswordFile or PasswordVariable")
                                  .arg(entry.name, entry.host, entry.login);
                return std::nullopt;
            }
            target.login = stored.logins.value(index);
            if (target.login.password.isEmpty()) {
                error = QStringLiteral("terminal %1: the stored password of %2 is empty or could not be read")
                            .arg(entry.name, entry.host);
                return std::nullopt;
            }
        }
        targets << target;
    }
    return targets;
}

} // namespace tav::cli
