#pragma once

// A local file on its way to the terminal. Inside the FTP client only; not for the layers above.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tav {

// The file is opened with open(2) and fstat(2) alone: a file's cost is the protocol's, not the stat
// calls and extra reads of a QFileInfo and a buffered QFile. It opens without waiting for a writer,
// and only a regular file: a pipe or a device would hold the send open for ever. Failures throw
// FtpFailure with the error and text that the send reports.
class FtpSendSource {
public:
    explicit FtpSendSource(const QString& path);
    ~FtpSendSource();
    FtpSendSource(FtpSendSource&& other) noexcept;
    FtpSendSource& operator=(FtpSendSource&&) = delete;
    FtpSendSource(const FtpSendSource&) = delete;
    FtpSendSource& operator=(const FtpSendSource&) = delete;

    const QString& path() const { return m_path; }
    std::int64_t size() const { return m_size; }
    // Up to `capacity` bytes; 0 at the end.
    std::size_t read(char* buffer, std::size_t capacity);

private:
    QString m_path;
    int m_fd = -1;
    std::int64_t m_size = 0;
};

} // namespace tav
