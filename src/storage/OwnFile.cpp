#include "storage/OwnFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tav {

OwnFile openOwnFile(const QString& path, FileAccess access)
{
    OwnFile file;
    // Non-blocking, so that a pipe in the file's place cannot hang the program.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        file.error = errno;
        if (file.error == ELOOP)
            file.refusal = QStringLiteral("it is a symbolic link");
        return file;
    }
    if (::fstat(fd, &file.info) != 0) {
        file.error = errno;
        ::close(fd);
        return file;
    }
    const mode_t mode = file.info.st_mode;
    if (S_ISDIR(mode))
        file.refusal = QStringLiteral("a folder is in its place");
    else if (!S_ISREG(mode))
        file.refusal = QStringLiteral("it is not a regular file");
    else if (file.info.st_uid != ::geteuid())
        file.refusal = QStringLiteral("it belongs to another user (user id %1)").arg(file.info.st_uid);
    else if (access == FileAccess::OwnerOnly && (mode & 077) != 0)
        file.refusal = QStringLiteral("other users have rights to it (mode %1)")
                           .arg(int(mode & 07777), 4, 8, QLatin1Char('0'));
    if (!file.refusal.isEmpty()) {
        ::close(fd);
        return file;
    }
    // A regular file never blocks; the flag only had to keep the open from doing so.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd = fd;
    return file;
}

} // namespace tav
