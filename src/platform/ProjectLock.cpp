#include "platform/ProjectLock.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tav {

namespace {

constexpr int kAttempts = 10;

// The same project named through a link or "..": one lock file for all its names.
QByteArray lockPath(const QString& projectFile)
{
    const QFileInfo info(projectFile);
    char real[PATH_MAX];
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (::realpath(folder.constData(), real) == nullptr)
        return {};
    return QByteArray(real) + "/." + QFile::encodeName(info.fileName()) + ".lock";
}

} // namespace

ProjectLock::ProjectLock(const QString& projectFile, Mode mode)
    : m_path(lockPath(projectFile))
{
    if (m_path.isEmpty())
        return;
    // Never through a link and never blocking on whatever else stands under that name. Another
    // user's lock file of a shared project may be read-only to us; flock works on it all the same.
    constexpr int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    // The holder before us removes the file as it lets go: a lock taken on the removed file holds
    // nothing, so it is taken again on the file now under the name.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_fd = ::open(m_path.constData(), O_RDWR | flags, 0666);
        if (m_fd < 0 && errno == EACCES)
            m_fd = ::open(m_path.constData(), O_RDONLY | flags);
        if (m_fd < 0)
            return;
        int result;
        do
            result = ::flock(m_fd, operation);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            m_state = errno == EWOULDBLOCK ? State::Busy : State::Unavailable;
            release();
            return;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_state = State::Held;
            return;
        }
        release();
    }
}

ProjectLock::~ProjectLock()
{
    // The last holder removes the file, so that no lock file stays beside the project. Only
    // alone may it do so: a reader that still shares the lock keeps it.
    if (m_state == State::Held && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(m_path.constData());
    release();
}

void ProjectLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString ProjectLock::busyText(const QString& projectFile)
{
    return QStringLiteral("The project ") + projectFile + QStringLiteral(" is in use by another transfer");
}

} // namespace tav
