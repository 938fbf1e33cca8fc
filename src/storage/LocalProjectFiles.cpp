#include "storage/LocalProjectFiles.h"

#include <QFile>
#include <QStringBuilder>
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tav {

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

enum class Opening { Opened, NotRegular, ForeignLink, Failed };

struct OpenResult {
    Opening outcome = Opening::Failed;
    int fd = -1;
    int error = 0;
};

OpenResult regularOnly(int fd)
{
    if (fd < 0)
        return {errno == ELOOP ? Opening::NotRegular : Opening::Failed, -1, errno};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {Opening::NotRegular, -1, 0};
    }
    if (info.st_nlink > 1 && info.st_uid != ::geteuid()) {
        ::close(fd);
        return {Opening::ForeignLink, -1, 0};
    }
    return {Opening::Opened, fd, 0};
}

// Opens `relative` below the folder `dir` one step at a time, following no link on the way: a
// name swapped for a link after the check is refused rather than followed.
OpenResult openBeneath(int dir, const QByteArray& relative)
{
    const QList<QByteArray> parts = relative.split('/');
    int current = dir;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(current, parts[i].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (current != dir)
            ::close(current);
        if (next < 0)
            return {Opening::NotRegular, -1, error};
        current = next;
    }
    // Checked before the opening: opening a device may already do something.
    struct stat info {};
    OpenResult result{Opening::NotRegular, -1, 0};
    if (::fstatat(current, parts.last().constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
        result = regularOnly(::openat(current, parts.last().constData(), kReadFlags));
    if (current != dir)
        ::close(current);
    return result;
}

QByteArray canonical(const QByteArray& path)
{
    char real[PATH_MAX];
    return ::realpath(path.constData(), real) ? QByteArray(real) : QByteArray();
}

QString openFailure(const QString& path, int error)
{
    return QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + qt_error_string(error);
}

// Every file of a large project stays open until it has been sent, which can pass the usual soft
// limit of 1024 descriptors; the hard limit is the user's to take (nothing here uses select()).
bool raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The names in the opened folder `dir`, hidden ones (and "." and "..") left out, as QDirIterator
// would give them, without the file information it builds for every entry. A name that does not
// survive decoding names no file that could be opened again, and is left out. False with errno
// set when the folder cannot be read to its end.
bool listFolder(int dir, QStringList& names)
{
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 && errno == EMFILE && raiseDescriptorLimit())
        copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* const listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        const int error = errno;
        if (copy >= 0)
            ::close(copy);
        errno = error;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        QString name = QFile::decodeName(entry->d_name);
        if (name.contains(QChar::ReplacementCharacter) && QFile::encodeName(name) != entry->d_name)
            continue;
        names.append(std::move(name));
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0;
}

bool procFdAvailable()
{
    return ::access("/proc/self/fd", F_OK) == 0;
}

} // namespace

LocalProjectFiles::~LocalProjectFiles()
{
    close();
}

void LocalProjectFiles::close()
{
    if (m_project.fd >= 0)
        ::close(m_project.fd);
    m_project = {};
    m_projectFallback.clear();
    m_inside.clear();
    for (Opened& file : m_files)
        ::close(file.fd);
    m_files.clear();
    m_linkTargets.clear();
}

bool LocalProjectFiles::open(const QString& projectFile, const QString& projectFolder,
                             bool projectFileOptional)
{
    close();
    m_skipped.clear();
    m_foreign.clear();
    m_refusal.clear();

    // The project file is the one the user chose, also through a link of their own; its final
    // opening still follows no link.
    const QByteArray file = QFile::encodeName(projectFile);
    const QByteArray real = canonical(file);
    const OpenResult project =
        regularOnly(::open(real.isEmpty() ? file.constData() : real.constData(), kReadFlags));
    const bool absent = project.outcome == Opening::Failed && project.error == ENOENT;
    if (absent && projectFileOptional) {
        m_project = {};
    } else if (project.outcome != Opening::Opened) {
        m_refusal = project.outcome == Opening::NotRegular ? QStringLiteral("Cannot open ") + projectFile +
                                                                 QStringLiteral(": not a regular file")
                    : project.outcome == Opening::ForeignLink
                        ? QStringLiteral("Cannot open ") + projectFile +
                              QStringLiteral(": a hard link to a file of another user")
                        : openFailure(projectFile, project.error);
        return false;
    } else {
        m_project = {projectFile, project.fd};
        m_projectFallback = real.isEmpty() ? projectFile : QFile::decodeName(real);
    }

    const QByteArray folder = canonical(QFile::encodeName(projectFolder));
    const int dir =
        folder.isEmpty() ? -1 : ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return true; // no folder: only the project file goes
    const QByteArray inside = folder + '/';
    QStringList entries;
    if (!listFolder(dir, entries)) {
        const int error = errno;
        m_refusal = openFailure(QFile::decodeName(folder), error);
        ::close(dir);
        close();
        return false;
    }
    std::sort(entries.begin(), entries.end()); // as QDir::Name sorts: a plain QString compare
    m_inside = QFile::decodeName(inside);
    m_files.reserve(std::size_t(entries.size()));
    for (const QString& name : entries) {
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info {};
        if (::fstatat(dir, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue;
        QByteArray relative = encoded;
        if (S_ISLNK(info.st_mode)) {
            const QByteArray target = canonical(inside + encoded);
            relative = target.startsWith(inside) ? target.mid(inside.size()) : QByteArray();
        } else if (!S_ISREG(info.st_mode)) {
            relative.clear(); // a pipe, device or socket is not opened at all
        }
        // An entry that is no link was checked just above: opening a device may already do something.
        const auto openEntry = [&] {
            return S_ISLNK(info.st_mode) ? openBeneath(dir, relative)
                                         : regularOnly(::openat(dir, encoded.constData(), kReadFlags));
        };
        OpenResult opened = relative.isEmpty() ? OpenResult{Opening::NotRegular, -1, 0} : openEntry();
        if (opened.outcome == Opening::Failed && opened.error == EMFILE && raiseDescriptorLimit())
            opened = openEntry();
        if (opened.outcome == Opening::NotRegular) {
            m_skipped << name;
            continue;
        }
        if (opened.outcome == Opening::ForeignLink) {
            m_foreign << name;
            continue;
        }
        if (opened.outcome == Opening::Failed) {
            m_refusal = openFailure(QFile::decodeName(inside + encoded), opened.error);
            ::close(dir);
            close();
            return false;
        }
        // Only a link keeps a second name: a full path for each of ten thousand files is megabytes.
        int link = -1;
        if (relative != encoded) {
            link = int(m_linkTargets.size());
            m_linkTargets.push_back(QFile::decodeName(relative));
        }
        m_files.push_back({name, opened.fd, link});
    }
    ::close(dir);
    return true;
}

QList<LocalProjectFiles::Source> LocalProjectFiles::folderFiles() const
{
    QList<Source> files;
    files.reserve(qsizetype(m_files.size()));
    for (const Opened& file : m_files)
        files.append({file.name, pathOf(file), file.link >= 0});
    return files;
}

// The descriptor's own name opens the very file checked here, even if its name now leads to a
// pipe or outside the folder. Empty where /proc is missing.
QString LocalProjectFiles::procPath(int fd)
{
    static const bool viaProc = procFdAvailable();
    // Built in one piece of its exact size: an appended string keeps room to grow, ten thousand times.
    return viaProc ? QString(QStringLiteral("/proc/self/fd/") % QString::number(fd)) : QString();
}

QString LocalProjectFiles::pathOf(const Opened& file) const
{
    const QString path = procPath(file.fd);
    return path.isEmpty() ? m_inside + (file.link < 0 ? file.name : m_linkTargets[std::size_t(file.link)])
                          : path;
}

QString LocalProjectFiles::projectPath() const
{
    if (m_project.fd < 0)
        return QString();
    const QString path = procPath(m_project.fd);
    return path.isEmpty() ? m_projectFallback : path;
}

bool isSymbolicLink(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString foreignLinkRefusal(const QString& projectFile, const QString& projectFolder)
{
    for (const QString& path : {projectFile, projectFolder}) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode) &&
            info.st_uid != ::geteuid())
            return QStringLiteral("Not following ") + path +
                   QStringLiteral(": a symbolic link that belongs to another user");
    }
    return QString();
}

} // namespace tav
