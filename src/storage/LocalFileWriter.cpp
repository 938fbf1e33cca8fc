#include "storage/LocalFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tav {

namespace {

constexpr int kNameAttempts = 100;

// A free name beside the destination: its own name, hidden, with a random tail.
std::string sideName(const std::string& folder, const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return folder + "/." + target.substr(slash + 1) + tail;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

LocalFileWriter::LocalFileWriter(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    m_target = QFile::encodeName(info.absoluteFilePath()).toStdString();
    m_folder = QFile::encodeName(info.absolutePath()).toStdString();
}

LocalFileWriter::~LocalFileWriter()
{
    discard();
}

bool LocalFileWriter::open()
{
    if (m_target.empty() || m_fd >= 0) {
        m_error = EINVAL;
        return false;
    }
    // Never through a symbolic link: it may lead to any file outside the folder. A link that
    // appears here before commit() is replaced, not written through.
    struct stat existing {};
    const bool exists = ::lstat(m_target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        m_error = S_ISDIR(existing.st_mode) ? EISDIR : S_ISLNK(existing.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (exists && ::access(m_target.c_str(), W_OK) != 0) {
        m_error = errno;
        return false;
    }

    // An unnamed file is gone by itself when the program ends before commit(); it is given its
    // name through /proc. Where the file system makes no unnamed files, a hidden one beside the
    // destination stands in.
    bool unnamed = ::access("/proc/self/fd", F_OK) == 0;
    if (unnamed) {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed = m_fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL);
    }
    if (!unnamed) {
        for (int attempt = 0; attempt < kNameAttempts && m_fd < 0; ++attempt) {
            m_tempPath = sideName(m_folder, m_target);
            m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (m_fd < 0) {
        m_error = errno;
        m_tempPath.clear();
        return false;
    }
    if (exists)
        ::fchmod(m_fd, existing.st_mode & 07777);
    return true;
}

bool LocalFileWriter::write(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (writeAll(m_fd, data, size))
        return true;
    m_error = errno;
    return false;
}

bool LocalFileWriter::commit()
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    // A file that replaces one already there must be on the disk before it takes the old one's
    // place: after a power loss the folder then holds the old file or the new one, never an empty
    // one. A new file replaces nothing, and the terminal still holds it.
    struct stat existing {};
    if (::lstat(m_target.c_str(), &existing) == 0 && ::fdatasync(m_fd) != 0) {
        m_error = errno;
        discard();
        return false;
    }
    bool placed = false;
    if (m_tempPath.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        placed = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0;
        // An existing file is replaced in one step: the new one is linked beside it, then renamed
        // over it.
        for (int attempt = 0; !placed && errno == EEXIST && attempt < kNameAttempts; ++attempt) {
            const std::string beside = sideName(m_folder, m_target);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0)
                continue;
            placed = ::rename(beside.c_str(), m_target.c_str()) == 0;
            if (!placed)
                ::unlink(beside.c_str());
            break;
        }
        if (!placed)
            m_error = errno;
        if (::close(m_fd) != 0 && placed) {
            m_error = errno;
            placed = false;
        }
    } else {
        placed = ::close(m_fd) == 0 && ::rename(m_tempPath.c_str(), m_target.c_str()) == 0;
        if (placed)
            m_tempPath.clear();
        else
            m_error = errno;
    }
    m_fd = -1;
    discard();
    return placed;
}

void LocalFileWriter::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

} // namespace tav
