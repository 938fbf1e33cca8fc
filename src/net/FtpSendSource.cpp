/*
 * Opens a local file and takes its size in the constructor, then hands out its bytes in order
 * through read; the descriptor has one owner at a time, which closes it.
 */
#include "net/FtpSendSource.h"

#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "net/FtpWire.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tav {

FtpSendSource::FtpSendSource(const QString& path)
    : m_path(path)
{
    m_fd =
        path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Kept at once, before a later call can overwrite errno; it means nothing for an empty path,
    // where open never ran.
    const int openError = errno;
    if (m_fd < 0)
        throw FtpFailure{path.isEmpty() || openError == ENOENT || openError == ENOTDIR ? err::FileNotFound
                                                                                       : err::AccessDenied,
                         false, path.isEmpty() ? QString() : localFailureText(openError)};
    struct stat info {};
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        throw FtpFailure{err::AccessDenied, false, QStringLiteral("not a regular file")};
    }
    // The size at opening; a file that changes later may yield more or fewer bytes.
    m_size = std::int64_t(info.st_size);
}

FtpSendSource::~FtpSendSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left with -1, so its destructor closes nothing.
FtpSendSource::FtpSendSource(FtpSendSource&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
}

std::size_t FtpSendSource::read(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t read = ::read(m_fd, buffer, capacity);
        if (read >= 0)
            return std::size_t(read);
        // EINTR means that no byte was read yet, so trying again skips nothing.
        if (errno != EINTR)
            throw FtpFailure{err::AccessDenied, false, localFailureText(errno)};
    }
}

} // namespace tav
