#include "storage/ProjectLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tav {

namespace {

constexpr int kAttempts = 10;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the lock folder, made where it is missing. A folder that another user could enter or
// replace would let that user take the locks away: such a folder is refused, with the reason.
int openLockFolder(const QString& path, QString& why)
{
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(parent))
        QDir().mkpath(parent); // the cache folder of a new account; its failure shows below
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("the lock folder %1 cannot be made (%2)").arg(path, errnoText(errno));
        return -1;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(native.constData(), &named) == 0 && S_ISLNK(named.st_mode))
            why = QStringLiteral("the lock folder %1 is a symbolic link").arg(path);
        else if (error == ENOTDIR)
            why = QStringLiteral("the lock folder %1 is not a folder").arg(path);
        else
            why = QStringLiteral("the lock folder %1 cannot be opened (%2)").arg(path, errnoText(error));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        why = QStringLiteral("the lock folder %1 cannot be read (%2)").arg(path, errnoText(errno));
    else if (info.st_uid != ::geteuid())
        why = QStringLiteral("the lock folder %1 belongs to another user").arg(path);
    else if ((info.st_mode & 077) != 0)
        why = QStringLiteral("the lock folder %1 is open to other users (mode %2)")
                  .arg(path, QString::number(info.st_mode & 07777, 8));
    if (!why.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lock file's name: the folder by device and inode (so that every path to it, through links
// or "..", gives one name, and a project file not yet made has one too) and the file's name. A
// folder not yet made is named by the nearest one that is, and the path on from there: nothing
// can be written in it, but the transfer that finds so still has the project to itself.
QByteArray lockName(const QString& projectFile, QString& why)
{
    const QFileInfo info(projectFile);
    QString folder = info.absolutePath();
    QString rest = info.fileName();
    struct stat place {};
    for (;;) {
        const int result = ::stat(QFile::encodeName(folder).constData(), &place);
        if (result == 0 && S_ISDIR(place.st_mode))
            break;
        if (result != 0 && errno != ENOENT && errno != ENOTDIR) {
            why = QStringLiteral("its folder %1 cannot be read (%2)").arg(folder, errnoText(errno));
            return {};
        }
        const QFileInfo up(folder);
        if (up.isRoot()) {
            why = QStringLiteral("no folder of %1 can be read").arg(info.absoluteFilePath());
            return {};
        }
        rest = up.fileName() + u'/' + rest;
        folder = up.absolutePath();
    }
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(rest), QCryptographicHash::Sha256).toHex().left(32);
    return QByteArray::number(quint64(place.st_dev), 16) + '-' +
           QByteArray::number(quint64(place.st_ino), 16) + '-' + name + ".lock";
}

} // namespace

QString ProjectLock::lockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/tavorlin");
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || QDir::isRelativePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache) + QStringLiteral("/tavorlin");
}

ProjectLock::ProjectLock(const QString& projectFile, Mode mode)
    : m_projectFile(projectFile)
    , m_busyText(busyText(projectFile))
{
    m_name = lockName(projectFile, m_why);
    if (m_name.isEmpty())
        return;
    m_folder = openLockFolder(lockFolder(), m_why);
    if (m_folder < 0)
        return;
    take(m_folder, m_name, mode);
}

ProjectLock::ProjectLock(const QByteArray& name, const QString& subject, const QString& busy, Mode mode)
    : m_projectFile(subject)
    , m_busyText(busy)
    , m_name(name)
{
    m_folder = openLockFolder(lockFolder(), m_why);
    if (m_folder < 0)
        return;
    take(m_folder, m_name, mode);
}

void ProjectLock::take(int folder, const QByteArray& name, Mode mode)
{
    const QString shown = lockFolder() + u'/' + QString::fromLatin1(name);
    // Never through a link and never blocking on whatever else stands under that name.
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    // The holder before us removes the file as it lets go: a lock taken on the removed file holds
    // nothing, so it is taken again on the file now under the name.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_fd = ::openat(folder, name.constData(), flags, 0600);
        if (m_fd < 0) {
            m_why =
                errno == ELOOP
                    ? QStringLiteral("the lock file %1 is a symbolic link").arg(shown)
                    : QStringLiteral("the lock file %1 cannot be opened (%2)").arg(shown, errnoText(errno));
            return;
        }
        struct stat held {};
        if (::fstat(m_fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
            m_why = QStringLiteral("the lock file %1 is not a regular file of the user's own").arg(shown);
            release();
            return;
        }
        int result;
        do
            result = ::flock(m_fd, operation);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            if (errno == EWOULDBLOCK)
                m_state = State::Busy;
            else
                m_why = QStringLiteral("the lock file %1 cannot be locked (%2)").arg(shown, errnoText(errno));
            release();
            return;
        }
        struct stat named {};
        if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_state = State::Held;
            return;
        }
        release();
    }
    m_why = QStringLiteral("the lock file %1 was replaced at every attempt").arg(shown);
}

ProjectLock::~ProjectLock()
{
    // The last holder removes the file, so that the lock folder does not fill up. Only alone may
    // it do so: a reader that still shares the lock keeps it.
    if (m_state == State::Held && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(m_folder, m_name.constData(), 0);
    release();
    if (m_folder >= 0)
        ::close(m_folder);
}

void ProjectLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString ProjectLock::refusal() const
{
    switch (m_state) {
    case State::Held:
        return {};
    case State::Busy:
        return m_busyText;
    case State::Unavailable:
        break;
    }
    return QStringLiteral("No lock can be taken on ") + m_projectFile + QStringLiteral(": ") + m_why;
}

QString ProjectLock::busyText(const QString& projectFile)
{
    return QStringLiteral("The project ") + projectFile + QStringLiteral(" is in use by another transfer");
}

} // namespace tav
