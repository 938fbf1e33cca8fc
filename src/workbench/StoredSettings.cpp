/*
 * Loads the project list, the terminal list and the configuration from a SettingsStore, and writes
 * the two lists back. Bad values do not stop a load: a default or an empty value takes their
 * place, and problems found are collected as lines for the caller to show. Each terminal's login
 * carries both the usable password and the form in which it was stored, because saving compares
 * the two to decide whether the old value can stay. Lists given to saveStoredLists should
 * therefore still hold the storedPassword that loadStoredLists put there.
 */
#include "workbench/StoredSettings.h"

#include "transfer/Backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <climits>
#include <unistd.h>

namespace tav {

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kConfig = QStringLiteral("Config");
// Takes the place of an entry that the count covers but the settings lack, so that the later
// entries keep their numbers.
const QString kMissing = QStringLiteral("???");

// Entries are numbered from 0: "Hmi" and 2 give "Hmi2".
QString numbered(const char* key, int index)
{
    return QLatin1StringView(key) + QString::number(index);
}

// Both bounds are included, and the whole text must be a number: with 1 to 65535, " 21 " gives 21,
// while "21x" and "70000" give the fallback. A caller that has to notice a failure passes a
// fallback outside its range.
int numberInRange(const QString& text, int low, int high, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok && value >= low && value <= high ? value : fallback;
}

// The link opens in the user's browser, so only a web address is taken.
bool isWebAddress(const QString& text)
{
    // StrictMode refuses malformed text instead of repairing it. QUrl turns the scheme to lower
    // case, so the comparison below also accepts one written in capitals.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

} // namespace

// Reads the digits at the start and ignores what follows: "12abc" gives 12, and "abc" gives 0, the
// same as a real "0".
int leadingCount(const QString& text)
{
    qint64 count = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        count = count * 10 + (c.unicode() - u'0');
        // Tested after each digit, so the 64-bit count stays below about ten times INT_MAX and
        // cannot overflow, however long the text is.
        if (count > INT_MAX)
            return INT_MAX;
    }
    return int(count);
}

StoredLists loadStoredLists(const SettingsStore& settings, PasswordProtector& passwords,
                            const QString& programFolder)
{
    const auto get = [&settings](const QString& key, const QString& defaultValue) {
        return settings.getSetting(kProgramName, kGeneral, key, defaultValue);
    };
    StoredLists lists;
    if (const QString problem = settings.openProblem(); !problem.isEmpty())
        lists.reportLines.append(problem);

    // A count that holds no number leaves its list empty, and the next save writes 0 over it: the
    // user has to learn that the stored entries were not read. So do the entries beyond the limit.
    const auto readCount = [&](const char* key, const char* what, int limit) {
        // With "0" as the default, settings without this key give an empty list and no report
        // line.
        const QString text = get(QLatin1StringView(key), QStringLiteral("0"));
        const QLatin1StringView plural(what);
        // leadingCount answers 0 both for "0" and for text without a number; counting the digits
        // here tells the two apart.
        qsizetype digits = 0;
        while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
            ++digits;
        if (digits == 0) {
            // The arg() call with three strings fills the markers in one pass, so a stored text
            // that itself contains "%3" is not expanded again. chopped(1) makes "project" of
            // "projects".
            lists.reportLines.append(
                QStringLiteral(
                    "The number of %1 in the settings (\"%2\") could not be read; the %3 list starts "
                    "empty.")
                    .arg(plural, text, plural.chopped(1)));
            return 0;
        }
        const int count = leadingCount(text);
        if (count <= limit)
            return count;
        // Quotes the digits as they were stored, because count itself stops at INT_MAX.
        lists.reportLines.append(QStringLiteral("The settings hold %1 %2; only the first %3 are read.")
                                     .arg(text.left(digits), plural)
                                     .arg(limit));
        return limit;
    };

    const int projects = readCount("IdxProgHmi", "projects", kProjectListBound);
    for (int n = 0; n < projects; ++n)
        lists.projects.append(get(numbered("ProgHmi", n), kMissing));

    // The limit is the size of the login table that runs parallel to the terminal list: a stored
    // count of 14 reads Hmi0 to Hmi10 and adds a report line.
    const int terminals = readCount("IdxHmi", "terminals", kTerminalCapacity);
    QStringList unread;
    for (int n = 0; n < terminals; ++n) {
        const QString address = get(numbered("Hmi", n), kMissing);
        TerminalLogin login;
        login.user = get(numbered("Login", n), kMissing);
        login.storedPassword = get(numbered("PW", n), kMissing);
        // A value that is not in protected form is taken as the password itself. If recovery
        // fails, the password stays empty, but storedPassword keeps the unreadable value so that
        // the next save can write it back.
        if (passwords.isProtected(login.storedPassword)) {
            const std::optional<QString> recovered = passwords.recover(login.storedPassword);
            if (!recovered)
                unread.append(
                    QStringLiteral("Stored password of terminal %1 could not be read").arg(address));
            login.password = recovered.value_or(QString());
        } else {
            login.password = login.storedPassword;
        }
        // Address and login are appended together, so one index finds both; saveStoredLists relies
        // on that.
        lists.terminals.append(address);
        lists.logins.append(login);
    }
    // The reason once, before the terminals that it concerns.
    if (const QString problem = passwords.problem(); !problem.isEmpty())
        lists.reportLines.append(problem);
    lists.reportLines += unread;

    lists.projectDir = get(QStringLiteral("ProjectPath"), defaultProjectDir(programFolder));
    return lists;
}

// Takes the program's folder if this user may write there, else the documents folder if it exists,
// else the home folder. loadStoredLists uses the result only as the default for ProjectPath.
QString defaultProjectDir(const QString& programFolder)
{
    QString folder = QDir::homePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!programFolder.isEmpty() && ::access(QFile::encodeName(programFolder).constData(), W_OK) == 0)
        folder = programFolder;
    else if (!documents.isEmpty() && QFileInfo(documents).isDir())
        folder = documents;
    // Same form as a ProjectDir derived from a project: the folder with its separator at the end.
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

namespace {

// The PW value to store for a terminal, and why what it should hold cannot be stored.
QString passwordValueToStore(PasswordProtector& passwords, const TerminalLogin& login, QString& problem)
{
    // A value that the program cannot read (another key, a damaged key file) may be read again
    // once the right key is back; one that still holds this password need not change.
    // No password is no secret: a terminal stored without one (found on the network) keeps none.
    if (login.password.isEmpty() && login.storedPassword.isEmpty())
        return QString();
    // Comparing the recovered password, not the stored text, lets an unchanged one keep its stored
    // value exactly. A value not in protected form skips this step and is protected below.
    if (passwords.isProtected(login.storedPassword)) {
        const std::optional<QString> recovered = passwords.recover(login.storedPassword);
        if (!recovered || *recovered == login.password)
            return login.storedPassword;
    }
    if (const std::optional<QString> protectedForm = passwords.protect(login.password))
        return *protectedForm;
    // Never in the clear: what the file held goes back as it was.
    if (login.password != login.storedPassword)
        problem = passwords.problem().isEmpty() ? QStringLiteral("it holds a character that is no text")
                                                : QStringLiteral("the key file cannot be used");
    // For a terminal added in this run this is empty: its password is then not stored, and problem
    // tells the caller why.
    return login.storedPassword;
}

} // namespace

// Returns one line for each terminal whose password could not be stored; such a failure does not
// stop the loop, so the other values are still written.
QStringList saveStoredLists(SettingsStore& settings, PasswordProtector& passwords, const StoredLists& lists)
{
    QStringList problems;
    const auto put = [&settings](const QString& key, const QString& value) {
        settings.saveSetting(kProgramName, kGeneral, key, value);
    };
    put(QStringLiteral("IdxProgHMI"), QString::number(lists.projects.size()));
    for (int n = 0; n < lists.projects.size(); ++n)
        put(numbered("ProgHmi", n), lists.projects.at(n));
    put(QStringLiteral("IdxHMI"), QString::number(lists.terminals.size()));
    for (int n = 0; n < lists.terminals.size(); ++n) {
        // value() gives an empty login where logins is shorter than terminals, while at() would be
        // out of range.
        const TerminalLogin login = lists.logins.value(n);
        put(numbered("Hmi", n), lists.terminals.at(n));
        put(numbered("Login", n), login.user);
        // Declared inside the loop, so one terminal's failure is not reported again for the next.
        QString problem;
        put(numbered("PW", n), passwordValueToStore(passwords, login, problem));
        if (!problem.isEmpty())
            problems.append(QStringLiteral("The password of terminal %1 could not be stored: %2")
                                .arg(lists.terminals.at(n), problem));
    }
    put(QStringLiteral("ProjectPath"), lists.projectDir);
    return problems;
}

// Starts from the defaults of Config and replaces only what the settings hold in a usable form.
Config loadConfig(const SettingsStore& settings)
{
    const auto get = [&settings](const char* key) {
        return settings.getSetting(kProgramName, kConfig, QLatin1StringView(key), QString());
    };
    Config config;
    config.defaultPassword = get("DefaultPassword");
    if (const QString url = get("SupportUrl"); isWebAddress(url))
        config.supportUrl = url.trimmed();
    // A value that cannot be read leaves the default in force, and a line says which.
    const auto number = [&](const char* key, int low, int high, int fallback) {
        const QString text = get(key);
        // INT_MIN lies below every range used here, so it can only mean failure. FtpPort=70000
        // thus adds a line and returns the fallback, while an absent or blank value returns it
        // silently.
        const int value = numberInRange(text, low, high, INT_MIN);
        if (value != INT_MIN)
            return value;
        if (!text.trimmed().isEmpty())
            config.problems.append(QStringLiteral("%1=%2 in [Config] is no number from %3 to %4: %5 is used")
                                       .arg(QLatin1StringView(key), text)
                                       .arg(low)
                                       .arg(high)
                                       .arg(fallback));
        return fallback;
    };
    // The range up to 65535 makes the cast to quint16 lossless. The field's present value serves
    // as the fallback, so the default is stated only in Config.
    config.ftpPort = quint16(number("FtpPort", 1, 65535, config.ftpPort));
    config.telnetPort = quint16(number("TelnetPort", 1, 65535, config.telnetPort));
    config.ftpConnectTimeoutSeconds = number("FtpConnectTimeout", 1, 3600, config.ftpConnectTimeoutSeconds);
    config.ftpTimeoutSeconds = number("FtpTimeout", 1, 3600, config.ftpTimeoutSeconds);
    // With 1 as the fallback, this and the two backup switches stay on when the key is absent or
    // unreadable; it takes a 0 to turn one off.
    config.verifyTransfers = number("VerifyTransfers", 0, 1, 1) == 1;
    config.backupBeforeDownload = number("BackupBeforeDownload", 0, 1, 1) == 1;
    config.backupBeforeUpload = number("BackupBeforeUpload", 0, 1, 1) == 1;
    config.backupKeep = number("BackupKeep", 1, 10000, config.backupKeep);
    config.ftpConnections = number("FtpConnections", 1, kMaxFtpConnections, config.ftpConnections);
    // Counted in MiB; up to 16 TiB, which no backup disk of a PC is near.
    constexpr int kMaxBudget = 16 * 1024 * 1024;
    const QString budget = get("BackupMaxMB");
    // 0 is outside the range and marks a failure, so BackupMaxMB=0 does not lift the limit: it
    // adds a line and the default stays.
    const int megabytes = numberInRange(budget, 1, kMaxBudget, 0);
    if (megabytes > 0)
        config.backupMaxMegabytes = megabytes;
    else if (!budget.isEmpty())
        config.problems.append(
            QStringLiteral("BackupMaxMB=%1 in [Config] is no number of MB from 1 to %2: the "
                           "backups are kept within %3 MB")
                .arg(budget)
                .arg(kMaxBudget)
                .arg(config.backupMaxMegabytes));
    // The backup root comes from defaultBackupRoot(), not from a key in the settings.
    config.backupRoot = defaultBackupRoot();
    // Case and outer spaces do not matter, so " ON " counts as on; the message reads the key again
    // to quote the text as it was stored.
    const QString pipelining = get("FtpPipelining").trimmed().toLower();
    if (pipelining == u"on")
        config.ftpPipelining = FtpPipelining::On;
    else if (pipelining == u"off")
        config.ftpPipelining = FtpPipelining::Off;
    else if (!pipelining.isEmpty() && pipelining != u"auto")
        config.problems.append(QStringLiteral("FtpPipelining=%1 is none of auto, on and off: auto is used")
                                   .arg(get("FtpPipelining")));
    // Only "on" sets the field; "off", an absent key and an unknown word leave it at its default,
    // the last with a line.
    const QString staged = get("StagedDownload").trimmed().toLower();
    if (staged == u"on")
        config.stagedDownload = true;
    else if (!staged.isEmpty() && staged != u"off")
        config.problems.append(QStringLiteral("StagedDownload=%1 is neither on nor off: off is used")
                                   .arg(get("StagedDownload")));
    return config;
}

} // namespace tav
