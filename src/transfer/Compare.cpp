/*
 * Tells how a project on the PC differs from what the connected terminal holds. The local files
 * are opened first, then the terminal's are fetched, and the two sides are matched by name. An
 * empty result means no difference, while nullopt means that no comparison was made.
 */
#include "transfer/Compare.h"

#include "storage/LocalProjectFiles.h"
#include "transfer/Backup.h"
#include "transfer/Download.h"
#include "transfer/Verify.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <array>
#include <cstring>

namespace tav {

// A file that cannot be opened counts as different, and unequal sizes settle it before anything is
// read.
bool sameContent(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    std::array<char, 64 * 1024> left{};
    std::array<char, 64 * 1024> right{};
    for (;;) {
        const qint64 n = a.read(left.data(), qint64(left.size()));
        const qint64 m = b.read(right.data(), qint64(right.size()));
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        // Only the `n` bytes just read count: a file of 100000 bytes may come as 65536, then
        // 34464, with the first piece still in the rest of the buffer.
        if (std::memcmp(left.data(), right.data(), std::size_t(n)) != 0)
            return false;
    }
}

std::optional<QStringList> compareWithTerminal(const TerminalFetch& fetch, const ProjectPaths& paths,
                                               TransferSummary& summary)
{
    MainView& view = fetch.view;
    // The PC's side is what a download would send: the regular files of the project folder.
    LocalProjectFiles local;
    if (!local.open(paths.projectFile, paths.projectFolder)) {
        view.addReport(local.refusal());
        return std::nullopt;
    }
    for (const QString& name : local.skipped())
        view.addReport(QStringLiteral("Skipped (not a regular file of the project folder): ") + name);
    // Must outlive the comparisons below, as its removal at the end of the scope takes the fetched
    // files with it.
    QTemporaryDir fetched;
    if (!fetched.isValid()) {
        view.addReport(QStringLiteral("Cannot create a temporary folder"));
        return std::nullopt;
    }
    // The whole listing is needed: a file that the cleaning leaves alone could otherwise be
    // reported as only on the PC.
    const std::optional<QList<BackupFile>> files =
        fetchTerminalFiles(fetch, fetched.path(), summary, TerminalFiles::Whole);
    view.setProgressText(QString());
    if (!files)
        return std::nullopt;

    // Name on the terminal -> the PC's file, as a download would place them.
    QMap<QString, QString> login{{paths.remoteProjectName, local.projectPath()}};
    QMap<QString, QString> settings;
    for (const LocalProjectFiles::Source& file : local.folderFiles())
        (isIniFileName(file.name) ? settings : login).insert(file.name, file.path);
    // Keyed by the bare name, as `login` is: "APP/A.TXT" becomes "A.TXT".
    QMap<QString, QString> onTerminal;
    for (const BackupFile& file : *files)
        if (file.path.startsWith(u"APP/"))
            onTerminal.insert(file.path.mid(4), fetched.path() + u'/' + file.path);
    const QString etc = fetched.path() + QStringLiteral("/ETC/");

    QStringList lines;
    for (auto it = login.cbegin(); it != login.cend(); ++it) {
        if (!onTerminal.contains(it.key()))
            lines << QStringLiteral("only on the PC: ") + it.key();
        else if (!sameContent(it.value(), onTerminal.value(it.key())))
            lines << QStringLiteral("differs: ") + it.key();
    }
    // The reverse look covers the login directory alone; an INI file found there is listed too, as
    // the project's INI files are in `settings`.
    for (auto it = onTerminal.cbegin(); it != onTerminal.cend(); ++it)
        if (!login.contains(it.key()))
            lines << QStringLiteral("only on the terminal: ") + it.key();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (!QFileInfo::exists(etc + it.key()))
            lines << QStringLiteral("only on the PC: ") + it.key();
        // Sent in ASCII, an INI file may be held with LF line ends: that is no difference.
        else if (!sameText(it.value(), etc + it.key()))
            lines << QStringLiteral("differs: ") + it.key();
    }
    return lines;
}

} // namespace tav
