#pragma once

#include "net/FtpReplyReader.h"
#include "net/FtpService.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Poco::Net {
class SocketAddress;
class StreamSocket;
} // namespace Poco::Net

namespace tav {

// Bounds on every wait for the terminal: the TCP connect, each reply on the control connection,
// the server's data connection in active mode and each read or write on it.
struct FtpOptions {
    int connectTimeoutMs = 10000;
    int timeoutMs = 30000;
};

// The FTP client service, our own over POCO's sockets: active mode with PORT only, raw LIST lines
// as listing entries, files streamed, a last error number after every call. A timeout or a lost
// control connection closes that connection; its handle stays valid until it is closed.
class PocoFtpService : public FtpService {
public:
    explicit PocoFtpService(FtpOptions options = {});
    ~PocoFtpService() override;
    PocoFtpService(const PocoFtpService&) = delete;
    PocoFtpService& operator=(const PocoFtpService&) = delete;

    InternetHandle createSession(const QString& agent) override;
    InternetHandle connectTo(InternetHandle session, const QString& server, quint16 port, const QString& user,
                             const QString& password) override;
    bool closeHandle(InternetHandle handle) override;

    InternetHandle findFirstFile(InternetHandle connection, const QString& pattern, FindData& data) override;
    bool findNextFile(InternetHandle find, FindData& data) override;
    bool takeListing(InternetHandle find, ListingLines& lines) override;

    bool deleteFile(InternetHandle connection, const QString& remoteName) override;
    qsizetype deleteFiles(InternetHandle connection, const QStringList& names,
                          const DeleteOutcome& outcome) override;
    bool sendFile(InternetHandle connection, const QString& localPath, const QString& remoteName,
                  TransferType type) override;
    bool fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                   TransferType type) override;
    bool fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                   TransferType type, const ReceiveCheck& check) override;
    bool setCurrentDirectory(InternetHandle connection, const QString& directory) override;
    bool renameFile(InternetHandle connection, const QString& from, const QString& to) override;
    qsizetype renameFiles(InternetHandle connection, const QList<RenamePair>& pairs,
                          const RenameOutcome& outcome) override;
    QStringList sendAgain(InternetHandle connection, const QStringList& names) override;

    // These two only report; they leave lastError() as it was.
    QString lastResponse() const override;
    QString startDirectory(InternetHandle connection) const override;
    bool connectionLost(InternetHandle connection) const override;
    std::uint32_t lastError() const override { return m_lastError; }
    bool lastDeleteUnknown() const override { return m_deleteUnknown; }
    QString lastErrorText() const override { return m_lastErrorText; }

    void setActivityHandler(FtpActivityHandler handler) override;
    void setDataGate(FtpDataGate gate) override;
    void setFilesFollow(bool follow) override;
    void setTraceHandler(FtpTraceHandler handler) override;
    void setPipelining(FtpPipelining mode) override { m_pipelining = mode; }
    void setFollowingFile(const std::optional<FollowingFile>& file) override { m_following = file; }
    void setNoticeHandler(FtpNoticeHandler handler) override;
    std::unique_ptr<FtpService> another() const override;

    class ActivityPump;

private:
    class ControlConnection; // one FTP connection's commands and replies
    struct Session {
        std::set<InternetHandle> connections;
    };
    struct Connection {
        InternetHandle session = kNoHandle;
        std::unique_ptr<ControlConnection> control; // null once the control connection is lost
        QString startDirectory;
        std::set<InternetHandle> finds;
        // The files sent while the next one's commands had gone ahead, in their order (the last send
        // of a name counts). A deque: ten thousand of them without a tree node or a doubled array each.
        struct SentAhead {
            QString name;
            QString localPath;
            TransferType type;
        };
        std::deque<SentAhead> sentWithAhead;
    };
    struct Find {
        InternetHandle connection = kNoHandle;
        ListingLines lines;
        std::size_t next = 0;
    };

    // One file's transfer as the activity handler sees it, from its start to its end.
    struct FileReport {
        FileReport(ActivityPump& pump, const QString& name, bool sending, std::int64_t total);
        ~FileReport();
        FileReport(const FileReport&) = delete;
        FileReport& operator=(const FileReport&) = delete;
        ActivityPump& pump;
    };

    void connectSocket(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address);
    Connection* connectionOf(InternetHandle handle);
    // Runs one operation on an open connection and turns every failure into a last error number.
    template <typename Operation> bool onConnection(InternetHandle handle, Operation&& operation);
    void closeConnection(InternetHandle handle);
    void closeFind(InternetHandle handle);
    bool fail(std::uint32_t error, const QString& text = QString());
    bool succeed();

    FtpOptions m_options;
    std::unique_ptr<ActivityPump> m_pump;
    InternetHandle m_nextHandle = 1;
    std::map<InternetHandle, Session> m_sessions;
    std::map<InternetHandle, Connection> m_connections;
    std::map<InternetHandle, Find> m_finds;
    std::string m_lastReply;
    std::uint32_t m_lastError = 0;
    bool m_deleteUnknown = false;
    QString m_lastErrorText;
    bool m_filesFollow = false;
    FtpPipelining m_pipelining = FtpPipelining::Auto;
    std::optional<FollowingFile> m_following; // for the next call only
    // The terminals (host and port) found not to take pipelined commands, as long as this lives.
    std::map<std::string, bool> m_pipeliningRefused;
};

} // namespace tav
