#pragma once

#include <QString>

#include <sys/stat.h>

namespace tav {

// A file of the user's own, opened for reading: never through a symbolic link, a regular file,
// owned by the effective user and, for a private file, one that nobody else has any rights to.
// Another user's file or a planted link would otherwise be read as ours and replaced by our
// writes.
struct OwnFile {
    int fd = -1;     // open, read-only and close-on-exec, when the file can be used
    int error = 0;   // errno of the failed open (ENOENT: there is no file) when refusal is empty
    QString refusal; // why an existing file is not used, as the end of a sentence
    struct stat info {};
};

enum class FileAccess { Owner, OwnerOnly };

OwnFile openOwnFile(const QString& path, FileAccess access);

} // namespace tav
