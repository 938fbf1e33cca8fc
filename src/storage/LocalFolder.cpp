/*
 * Makes a single folder with mkdir and maps the errno of a failure to one of the folder:: codes.
 */
#include "storage/LocalFolder.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tav {

std::uint32_t createFolder(const QString& path)
{
    // A NUL would silently cut the path handed to the system.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return folder::InvalidName;
    const QByteArray native = QFile::encodeName(path);
    // The umask narrows 0777.
    if (::mkdir(native.constData(), 0777) == 0)
        return folder::Created;

    switch (errno) {
    case EEXIST: {
        // stat follows links, so a link to a folder counts as the folder; a dangling link makes
        // stat fail and gives FileExists.
        struct stat info {};
        if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return folder::AlreadyExists;
        return folder::FileExists;
    }
    case ENOENT:
    // A file stands where the path needs a parent folder.
    case ENOTDIR:
        return folder::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return folder::AccessDenied;
    case ENAMETOOLONG:
    case EINVAL:
        return folder::InvalidName;
    default:
        return folder::GeneralFailure;
    }
}

} // namespace tav
