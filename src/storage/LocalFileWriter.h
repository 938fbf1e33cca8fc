#pragma once

#include <QString>

#include <cstddef>
#include <string>

namespace tav {

// Writes a local file that takes its place only once complete: until commit() an existing file
// stays as it was, and a writer given up (or a program that ends half-way) leaves nothing behind.
// The bytes go into an unnamed file in the destination's folder where the file system allows it.
// Unlike QSaveFile it waits for the bytes to reach the disk only where the file replaces an
// existing one: fetching a new project of a thousand files would spend most of its time in those
// waits, while replacing a file must never leave an empty one after a power loss.
class LocalFileWriter {
public:
    explicit LocalFileWriter(const QString& path);
    ~LocalFileWriter();
    LocalFileWriter(const LocalFileWriter&) = delete;
    LocalFileWriter& operator=(const LocalFileWriter&) = delete;

    // False when the destination cannot be written: no path, a symbolic link, anything but a
    // regular file, a read-only file, or a folder that is missing or refuses new files.
    bool open();
    bool write(const char* data, std::size_t size);
    // Puts the file in place of the destination (keeping an existing file's permissions).
    bool commit();
    // The errno of the step that failed last (EFBIG, ENOSPC, EACCES, ...); 0 when none failed.
    int error() const { return m_error; }

private:
    void discard();

    std::string m_target; // the destination, in the file system's encoding
    std::string m_folder;
    std::string m_tempPath; // the named file beside the destination, where no unnamed one could be made
    int m_fd = -1;
    int m_error = 0;
};

} // namespace tav
