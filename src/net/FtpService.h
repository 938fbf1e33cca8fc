#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

class ListingLines;

// Opaque handle of the FTP client service; kNoHandle means "none".
using InternetHandle = std::uint64_t;
constexpr InternetHandle kNoHandle = 0;

// One entry of a remote listing. Only the name field is filled: the raw LIST line as the
// server sent it (ISO 8859-1 bytes, without CR LF), NUL-padded, cut at 259 characters.
struct FindData {
    std::array<char, 260> line{};
    // The server's line was longer than the field: what the field holds is not the whole line.
    bool cut = false;
};

enum class TransferType : std::uint32_t { Ascii = 1, Binary = 2 };

// Where a running FTP call stands.
struct FtpActivity {
    QString file;            // the remote name of the file on the way; empty for other calls
    bool sending = false;    // the file goes to the server
    std::int64_t done = 0;   // bytes of it moved so far
    std::int64_t total = -1; // its size; -1 while not known
    bool finished = false;   // the file's last report: its transfer has ended, well or not
};

// Runs while a call blocks (pending events, progress); false stops the call, which then fails
// with error 12017 and drops its connection.
using FtpActivityHandler = std::function<bool(const FtpActivity&)>;
// Runs right before the command that moves a file's data (STOR, RETR, LIST) goes out, after the
// data port is agreed, or, where that command went while the terminal finished the file before
// (FtpService::setFollowingFile), in the file's own call before its data moves; it may wait (for
// the window to show the last file's line) and must not call the service.
using FtpDataGate = std::function<void()>;
// What a received file holds, seen before it takes the place of the destination.
struct ReceivedFile {
    qint64 size = 0;
    qint64 carriageReturns = 0; // counted in ASCII transfers only
};
// Whether a received file may take its place; false leaves the destination as it was.
using ReceiveCheck = std::function<bool(const ReceivedFile&)>;
// One line of the control connection as it goes: a command as sent (`sent`) or a reply as received.
using FtpTraceHandler = std::function<void(bool sent, const QString& line)>;
// A line for the report about how the connection goes on (e.g. without pipelined commands); it
// must not call the service.
using FtpNoticeHandler = std::function<void(const QString& line)>;
// The outcome of one name of FtpService::deleteFiles, right after its reply: lastError() and the
// last reply are those of this name's DELE. Returns whether further DELEs may go.
using DeleteOutcome = std::function<bool(qsizetype index, bool deleted)>;
// One rename of FtpService::renameFiles: the name it has and the name it gets.
struct RenamePair {
    QString from;
    QString to;
};
// The outcome of one pair of FtpService::renameFiles, right after its replies: lastError() and the
// last reply are those of renameFile for this pair. Returns whether further renames may go.
using RenameOutcome = std::function<bool(qsizetype index, bool renamed)>;

// The file that a loop moves after the one of its next sendFile or fetchFile call, on the same
// connection, in the same direction, directory and type.
struct FollowingFile {
    QString remoteName;
    QString localPath; // where a sent file is read from; unused by fetches
    TransferType type = TransferType::Binary;
};

// Whether commands go without waiting for the replies of those before them. Auto finds out once
// after the login whether the terminal reads them so, and goes one at a time at the first sign
// of trouble.
enum class FtpPipelining { Auto, On, Off };

// Whether a name can go into an FTP command: ISO 8859-1 only, and no CR, LF or NUL, which would end
// the command early and let the rest pass as a second one.
inline bool fitsFtpCommand(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0xFF || u == u'\r' || u == u'\n' || u == 0)
            return false;
    }
    return true;
}

// The FTP client operations the program relies on. Every call sets lastError();
// a successful call sets it to 0. Texts are converted to ISO 8859-1 inside the layer;
// an argument that holds CR or LF (or a character outside that code page) is refused
// with error 87 and never sent.
class FtpService {
public:
    virtual ~FtpService() = default;

    virtual InternetHandle createSession(const QString& agent) = 0;
    // Connects and logs in; the connection's current directory is the login directory.
    virtual InternetHandle connectTo(InternetHandle session, const QString& server, quint16 port,
                                     const QString& user, const QString& password) = 0;
    virtual bool closeHandle(InternetHandle handle) = 0;

    // LIST with the pattern as argument; the first raw line goes into `data`.
    virtual InternetHandle findFirstFile(InternetHandle connection, const QString& pattern,
                                         FindData& data) = 0;
    // Next raw line; false with lastError() 18 at the end, 6 on a handle that is none or closed.
    virtual bool findNextFile(InternetHandle find, FindData& data) = 0;
    // Hands over every raw line of the listing, from its first, in place of findNextFile calls: the
    // caller reads them where the service held them, since a copy of ten thousand lines would hold
    // the listing twice. The handle then stands at the listing's end. False where the service holds
    // no such lines; the caller then reads them one by one.
    virtual bool takeListing(InternetHandle find, ListingLines& lines)
    {
        (void)find;
        (void)lines;
        return false;
    }

    virtual bool deleteFile(InternetHandle connection, const QString& remoteName) = 0;
    // DELE for every name in order, `outcome` called for each as its reply comes, as
    // deleteFile would give it. Once `outcome` says stop, no further DELE goes; those already
    // on the way are still told. Returns how many names were told.
    virtual qsizetype deleteFiles(InternetHandle connection, const QStringList& names,
                                  const DeleteOutcome& outcome)
    {
        for (qsizetype i = 0; i < names.size(); ++i)
            if (!outcome(i, deleteFile(connection, names[i])))
                return i + 1;
        return names.size();
    }
    virtual bool sendFile(InternetHandle connection, const QString& localPath, const QString& remoteName,
                          TransferType type) = 0;
    // Writes into a temporary file beside localPath and replaces localPath only once the whole
    // file has arrived, so a failed transfer leaves an existing local file as it was.
    virtual bool fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                           TransferType type) = 0;
    // The same, with `check` deciding before the replacement; a refused file fails with error 13
    // (invalid data) and leaves localPath as it was.
    virtual bool fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                           TransferType type, const ReceiveCheck& check) = 0;
    // On failure the current directory stays where it was.
    virtual bool setCurrentDirectory(InternetHandle connection, const QString& directory) = 0;
    // RNFR `from`, then RNTO `to`, in the current directory; a refused RNFR sends no RNTO.
    virtual bool renameFile(InternetHandle connection, const QString& from, const QString& to) = 0;
    // RNFR and RNTO for every pair in order, `outcome` called for each as its replies come, as
    // renameFile would give it: a pair whose RNFR was refused fails whatever its RNTO's reply. Once
    // `outcome` says stop, no further pair goes; those already on the way are still told. Returns
    // how many pairs were told.
    virtual qsizetype renameFiles(InternetHandle connection, const QList<RenamePair>& pairs,
                                  const RenameOutcome& outcome)
    {
        for (qsizetype i = 0; i < pairs.size(); ++i)
            if (!outcome(i, renameFile(connection, pairs[i].from, pairs[i].to)))
                return i + 1;
        return pairs.size();
    }

    // The text of the server's last reply (all lines of a multi-line reply).
    virtual QString lastResponse() const = 0;
    // The directory in which the connection started (the terminal's login directory).
    virtual QString startDirectory(InternetHandle connection) const = 0;
    // The connection was ended by a failure (a timeout, a reset, replies out of step): every call on
    // it fails from then on, and what its last commands did is known only from a new connection.
    virtual bool connectionLost(InternetHandle connection) const
    {
        (void)connection;
        return false;
    }
    virtual std::uint32_t lastError() const = 0;
    // After a failed deleteFile, or a name that deleteFiles told as not deleted: whether the DELE
    // went and its reply was lost with the connection, so that the terminal may have deleted the
    // file all the same.
    virtual bool lastDeleteUnknown() const { return false; }
    // The last failure in words where its number alone does not say it: a local file's error with
    // its path ("No space left on device (/path)"), or a stalled transfer ("less than 1 KiB in
    // 30 s"). Empty after a success and for failures that the number or the reply text tells.
    virtual QString lastErrorText() const { return QString(); }

    // Called at least every 100 ms while a connection attempt, a listing or a file is in progress.
    virtual void setActivityHandler(FtpActivityHandler handler) { (void)handler; }
    virtual void setDataGate(FtpDataGate gate) { (void)gate; }
    // While true, files follow one another on a connection: a transfer may open the next one's
    // data port while the terminal finishes it. Once false again, no such port stays open, and a
    // file announced by setFollowingFile but not asked for has been sent whole.
    virtual void setFilesFollow(bool follow) { (void)follow; }
    // Called with every command line and every reply of the control connections, for a trace. The
    // lines are as on the wire, a PASS command with its password: the receiver masks it.
    virtual void setTraceHandler(FtpTraceHandler handler) { (void)handler; }
    // Told right before a sendFile or fetchFile call: the file that the loop moves after it, if
    // any. A pipelining connection may then send that file's commands while the terminal
    // finishes the one before. The next transfer call takes it; any other call forgets it. A file
    // so announced but then not asked for is still sent whole (a fetch is dropped) before any
    // other command goes, so the terminal never keeps half of it.
    virtual void setFollowingFile(const std::optional<FollowingFile>& file) { (void)file; }
    // Of the names given (files of the current directory that the terminal was then found to hold
    // short), those sent on this connection while the next file's commands had gone ahead: a
    // terminal that ends a file when such a command comes may have cut them. Sends each of those
    // again, whole, one command at a time, as the connection goes from then on; returns the names
    // sent again.
    virtual QStringList sendAgain(InternetHandle connection, const QStringList& names)
    {
        (void)connection;
        (void)names;
        return {};
    }
    // For the connections made from now on.
    virtual void setPipelining(FtpPipelining mode) { (void)mode; }
    // A service of the same kind and options with no handle and no handler of its own, for an FTP
    // session that runs on a thread of its own (a service is used from one thread at a time); none
    // where there is no such twin: the transfers then keep to one session.
    virtual std::unique_ptr<FtpService> another() const { return nullptr; }
    virtual void setNoticeHandler(FtpNoticeHandler handler) { (void)handler; }
};

// Files follow one another on a connection while this lives (FtpService::setFilesFollow): the next
// one's data port may open while the terminal finishes the last; none stays open after it.
class FilesFollowing {
public:
    explicit FilesFollowing(FtpService& ftp)
        : m_ftp(ftp)
    {
        m_ftp.setFilesFollow(true);
    }
    ~FilesFollowing() { m_ftp.setFilesFollow(false); }
    FilesFollowing(const FilesFollowing&) = delete;
    FilesFollowing& operator=(const FilesFollowing&) = delete;

private:
    FtpService& m_ftp;
};

} // namespace tav
