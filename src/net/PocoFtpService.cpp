#include "net/PocoFtpService.h"

#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "net/FtpControl.h"
#include "net/FtpReplyReader.h"
#include "net/FtpWait.h"
#include "net/FtpWire.h"
#include "storage/LocalFileWriter.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tav {

PocoFtpService::FileReport::FileReport(ActivityPump& p, const QString& name, bool sending, std::int64_t total)
    : pump(p)
{
    pump.beginFile(name, sending, total);
}

PocoFtpService::FileReport::~FileReport()
{
    pump.endFile();
}

PocoFtpService::PocoFtpService(FtpOptions options)
    : m_options(options)
    , m_pump(std::make_unique<ActivityPump>())
{
}

void PocoFtpService::setActivityHandler(FtpActivityHandler handler)
{
    m_pump->setHandler(std::move(handler));
}

void PocoFtpService::setDataGate(FtpDataGate gate)
{
    m_pump->setDataGate(std::move(gate));
}

void PocoFtpService::setTraceHandler(FtpTraceHandler handler)
{
    m_pump->setTrace(std::move(handler));
}

void PocoFtpService::setNoticeHandler(FtpNoticeHandler handler)
{
    m_pump->setNotice(std::move(handler));
}

void PocoFtpService::setFilesFollow(bool follow)
{
    m_filesFollow = follow;
    if (follow)
        return;
    for (auto& [handle, connection] : m_connections) {
        if (!connection.control)
            continue;
        connection.control->dropNextListener();
        if (m_pump->inHandler())
            continue;
        // The loop has ended, perhaps before the file it announced: that file is not left for
        // the next command to finish, the terminal holding it empty meanwhile.
        try {
            connection.control->settleAhead();
        } catch (...) {
            connection.control.reset(); // the next call on it tells the lost connection
        }
    }
}

PocoFtpService::~PocoFtpService()
{
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
}

bool PocoFtpService::fail(std::uint32_t error, const QString& text)
{
    m_lastError = error;
    m_lastErrorText = text;
    return false;
}

bool PocoFtpService::succeed()
{
    m_lastError = err::Success;
    m_lastErrorText.clear();
    return true;
}

InternetHandle PocoFtpService::createSession(const QString&)
{
    const InternetHandle handle = m_nextHandle++;
    m_sessions[handle];
    succeed();
    return handle;
}

InternetHandle PocoFtpService::connectTo(InternetHandle session, const QString& server, quint16 port,
                                         const QString& user, const QString& password)
{
    const auto sessionEntry = m_sessions.find(session);
    if (sessionEntry == m_sessions.end()) {
        fail(err::InvalidHandle);
        return kNoHandle;
    }
    const auto host = toWire(server);
    const auto wireUser = toWire(user);
    const auto wirePassword = toWire(password);
    if (!host || !wireUser || !wirePassword) {
        fail(err::InvalidParameter);
        return kNoHandle;
    }

    if (m_pump->inHandler()) {
        fail(err::TransferInProgress);
        return kNoHandle;
    }
    Poco::Net::StreamSocket socket;
    try {
        connectSocket(socket, resolve(*host, port));
    } catch (const FtpFailure& failure) {
        fail(failure.error);
        return kNoHandle;
    } catch (const Poco::TimeoutException&) {
        fail(err::Timeout);
        return kNoHandle;
    } catch (const Poco::Exception&) {
        // Refused, unreachable, no route: all mean nothing can be reached there.
        fail(err::CannotConnect);
        return kNoHandle;
    }

    Connection connection;
    connection.session = session;
    bool& refused = m_pipeliningRefused[*host + ':' + std::to_string(port)];
    const FtpPipelining pipelining =
        refused && m_pipelining == FtpPipelining::Auto ? FtpPipelining::Off : m_pipelining;
    try {
        connection.control = std::make_unique<ControlConnection>(socket, m_options, m_lastReply, *m_pump,
                                                                 m_filesFollow, refused);
        connection.startDirectory = connection.control->logIn(*wireUser, *wirePassword, pipelining);
    } catch (const FtpFailure& failure) {
        if (!failure.reply.empty())
            m_lastReply = failure.reply;
        fail(failure.error);
        return kNoHandle;
    } catch (const Poco::Exception& e) {
        fail(errorOf(e));
        return kNoHandle;
    } catch (...) {
        fail(err::ConnectionAborted);
        return kNoHandle;
    }

    const InternetHandle handle = m_nextHandle++;
    m_connections.emplace(handle, std::move(connection));
    sessionEntry->second.connections.insert(handle);
    succeed();
    return handle;
}

// The attempt waits in slices like every other wait, so the activity handler runs meanwhile.
void PocoFtpService::connectSocket(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address)
{
    socket.connectNB(address);
    waitFor(socket, Poco::Net::Socket::SELECT_WRITE, Deadline(m_options.connectTimeoutMs), *m_pump);
    if (socket.impl()->socketError() != 0)
        throw FtpFailure{err::CannotConnect, false};
    socket.setBlocking(true);
}

bool PocoFtpService::closeHandle(InternetHandle handle)
{
    // The handler of a running call must not take its connection away under it.
    if (m_pump->inHandler())
        return fail(err::TransferInProgress);
    if (const auto session = m_sessions.find(handle); session != m_sessions.end()) {
        const std::set<InternetHandle> connections = session->second.connections;
        for (const InternetHandle connection : connections)
            closeConnection(connection);
        m_sessions.erase(handle);
    } else if (m_connections.contains(handle)) {
        closeConnection(handle);
    } else if (m_finds.contains(handle)) {
        closeFind(handle);
    } else {
        return fail(err::InvalidHandle);
    }
    return succeed();
}

void PocoFtpService::closeConnection(InternetHandle handle)
{
    Connection& connection = m_connections.at(handle);
    for (const InternetHandle find : connection.finds)
        m_finds.erase(find);
    if (connection.control)
        connection.control->quit();
    if (const auto session = m_sessions.find(connection.session); session != m_sessions.end())
        session->second.connections.erase(handle);
    m_connections.erase(handle);
}

void PocoFtpService::closeFind(InternetHandle handle)
{
    const auto find = m_finds.find(handle);
    if (const auto connection = m_connections.find(find->second.connection);
        connection != m_connections.end())
        connection->second.finds.erase(handle);
    m_finds.erase(find);
}

PocoFtpService::Connection* PocoFtpService::connectionOf(InternetHandle handle)
{
    const auto connection = m_connections.find(handle);
    return connection == m_connections.end() ? nullptr : &connection->second;
}

template <typename Operation> bool PocoFtpService::onConnection(InternetHandle handle, Operation&& operation)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return fail(err::InvalidHandle);
    if (!connection->control)
        return fail(err::ConnectionAborted);
    // The following file is the next transfer call's to take; any other call forgets it.
    const std::optional<FollowingFile> following = std::exchange(m_following, std::nullopt);
    if (m_pump->inHandler())
        return fail(err::TransferInProgress);
    connection->control->setFollowing(following);
    std::uint32_t error = err::ConnectionAborted;
    bool fatal = true;
    QString text;
    try {
        operation(*connection->control);
        return succeed();
    } catch (const FtpFailure& failure) {
        error = failure.error;
        fatal = failure.fatal;
        text = failure.text;
        // The refusal that is the cause, whatever was read after it.
        if (!failure.reply.empty())
            m_lastReply = failure.reply;
    } catch (const Poco::Exception& e) {
        error = errorOf(e);
    } catch (...) {
    }
    if (fatal)
        connection->control.reset();
    return fail(error, text);
}

InternetHandle PocoFtpService::findFirstFile(InternetHandle connection, const QString& pattern,
                                             FindData& data)
{
    ListingLines lines;
    const bool listed = onConnection(connection, [&](ControlConnection& control) {
        const std::string argument = wireArgument(pattern);
        ListingLineSplitter splitter(lines);
        control.receive("LIST", argument, [&](const char* bytes, std::size_t size) {
            if (!splitter.feed(bytes, size))
                throw FtpFailure{err::NotEnoughMemory, false};
        });
        if (!splitter.finish())
            throw FtpFailure{err::NotEnoughMemory, false};
        if (lines.empty())
            throw FtpFailure{err::NoMoreFiles, false};
    });
    if (!listed)
        return kNoHandle;

    fillEntry(data, lines[0]);
    const InternetHandle handle = m_nextHandle++;
    m_finds.emplace(handle, Find{connection, std::move(lines), 1});
    m_connections.at(connection).finds.insert(handle);
    return handle;
}

bool PocoFtpService::findNextFile(InternetHandle find, FindData& data)
{
    const auto entry = m_finds.find(find);
    if (entry == m_finds.end())
        return fail(err::InvalidHandle);
    Find& listing = entry->second;
    if (listing.next >= listing.lines.size()) {
        // The handle stays open until it is closed, but its lines are done with: a listing of ten
        // thousand names need not be held beside the caller's copy while it is read.
        listing.lines = ListingLines();
        return fail(err::NoMoreFiles);
    }
    fillEntry(data, listing.lines[listing.next++]);
    return succeed();
}

bool PocoFtpService::takeListing(InternetHandle find, ListingLines& lines)
{
    const auto entry = m_finds.find(find);
    if (entry == m_finds.end())
        return fail(err::InvalidHandle);
    Find& listing = entry->second;
    lines = std::move(listing.lines);
    listing.lines = ListingLines();
    listing.next = 0;
    return succeed();
}

bool PocoFtpService::deleteFile(InternetHandle connection, const QString& remoteName)
{
    const Connection* entry = connectionOf(connection);
    const bool open = entry && entry->control && !m_pump->inHandler() && fitsFtpCommand(remoteName);
    const bool deleted = onConnection(connection, [&](ControlConnection& control) {
        ControlConnection::expect(control.exchange("DELE", wireArgument(remoteName)), 2);
    });
    // The DELE went, and the connection was lost before its reply: the terminal may have done it.
    m_deleteUnknown =
        !deleted && open && m_lastError != err::ExtendedError && !connectionOf(connection)->control;
    return deleted;
}

qsizetype PocoFtpService::deleteFiles(InternetHandle connection, const QStringList& names,
                                      const DeleteOutcome& outcome)
{
    qsizetype told = 0;
    const auto tell = [&](bool deleted) {
        return m_pump->asHandler([&] { return outcome(told++, deleted); });
    };
    while (told < names.size()) {
        const Connection* entry = connectionOf(connection);
        std::vector<std::string> arguments;
        if (entry && entry->control && entry->control->pipelined() && !m_pump->inHandler())
            for (qsizetype i = told; i < names.size() && arguments.size() < kDeleteBatch; ++i) {
                const std::optional<std::string> wire = toWire(names[i]);
                if (!wire || !fitsFtpCommand(names[i]))
                    break;
                arguments.push_back(*wire);
            }
        // One at a time where the connection does not pipeline, and for a name that no command
        // can carry, which fails alone as it would without pipelining.
        if (arguments.empty()) {
            if (!tell(deleteFile(connection, names[told])))
                return told;
            continue;
        }
        bool goOn = true;
        const qsizetype first = told;
        const bool whole = onConnection(connection, [&](ControlConnection& control) {
            control.deleteAll(arguments, [&](const FtpReply& reply) {
                const bool deleted = reply.code / 100 == 2;
                deleted ? succeed() : fail(err::ExtendedError);
                m_deleteUnknown = false;
                goOn = tell(deleted) && goOn;
            });
        });
        // The names whose replies did not come fail as a lone DELE would; where the connection
        // went with them, the terminal may have deleted them all the same. The rest of a batch
        // that is still in step goes on the next round.
        const bool lost = !whole && !connectionOf(connection)->control;
        if (!whole && told < first + qsizetype(arguments.size())) {
            m_deleteUnknown = lost;
            goOn = tell(false) && goOn;
        }
        while (lost && told < first + qsizetype(arguments.size())) {
            fail(err::ConnectionAborted);
            m_deleteUnknown = true;
            goOn = tell(false) && goOn;
        }
        if (!goOn)
            return told;
    }
    return told;
}

bool PocoFtpService::setCurrentDirectory(InternetHandle connection, const QString& directory)
{
    return onConnection(connection, [&](ControlConnection& control) {
        ControlConnection::expect(control.exchange("CWD", wireArgument(directory)), 2);
    });
}

bool PocoFtpService::renameFile(InternetHandle connection, const QString& from, const QString& to)
{
    return onConnection(connection, [&](ControlConnection& control) {
        const std::string target = wireArgument(to); // refused before anything goes
        ControlConnection::expect(control.exchange("RNFR", wireArgument(from)), 3);
        ControlConnection::expect(control.exchange("RNTO", target), 2);
    });
}

qsizetype PocoFtpService::renameFiles(InternetHandle connection, const QList<RenamePair>& pairs,
                                      const RenameOutcome& outcome)
{
    qsizetype told = 0;
    const auto tell = [&](bool renamed) {
        return m_pump->asHandler([&] { return outcome(told++, renamed); });
    };
    while (told < pairs.size()) {
        const Connection* entry = connectionOf(connection);
        std::vector<std::pair<std::string, std::string>> arguments;
        if (entry && entry->control && entry->control->pipelined() && !m_pump->inHandler())
            for (qsizetype i = told; i < pairs.size() && arguments.size() < kRenameBatch; ++i) {
                const RenamePair& pair = pairs[i];
                const std::optional<std::string> from = toWire(pair.from);
                const std::optional<std::string> to = toWire(pair.to);
                if (!from || !to || !fitsFtpCommand(pair.from) || !fitsFtpCommand(pair.to))
                    break;
                arguments.emplace_back(*from, *to);
            }
        // One pair at a time where the connection does not pipeline, and for a name that no
        // command can carry, which fails alone as it would without pipelining.
        if (arguments.empty()) {
            const RenamePair& pair = pairs[told];
            if (!tell(renameFile(connection, pair.from, pair.to)))
                return told;
            continue;
        }
        bool goOn = true;
        const qsizetype first = told;
        const bool whole = onConnection(connection, [&](ControlConnection& control) {
            control.renameAll(arguments, [&](const FtpReply& from, const FtpReply& to) {
                // After a refused RNFR the terminal has nothing to rename: its RNTO's answer (a 503
                // as a rule) is no success, and the RNFR's refusal is the cause.
                const bool chosen = from.code / 100 == 3;
                const bool renamed = chosen && to.code / 100 == 2;
                if (!chosen)
                    m_lastReply = from.text;
                renamed ? succeed() : fail(err::ExtendedError);
                goOn = tell(renamed) && goOn;
            });
        });
        // The pairs whose replies did not come fail as a lone rename would, the first with the
        // cause; where the connection went with them, the terminal may have renamed them all the
        // same. A failure that kept the connection came before the batch went: its rest goes on
        // the next round.
        const qsizetype sent = first + qsizetype(arguments.size());
        const bool lost = !whole && !connectionOf(connection)->control;
        if (!whole && told < sent)
            goOn = tell(false) && goOn;
        while (lost && told < sent) {
            fail(err::ConnectionAborted);
            goOn = tell(false) && goOn;
        }
        if (!goOn)
            return told;
    }
    return told;
}

QStringList PocoFtpService::sendAgain(InternetHandle connection, const QStringList& names)
{
    Connection* entry = connectionOf(connection);
    QStringList again;
    if (!entry)
        return again;
    auto& record = entry->sentWithAhead;
    const QSet<QString> wanted(names.cbegin(), names.cend());
    QHash<QString, std::size_t> latest; // name -> its last send in the record
    for (std::size_t i = 0; i < record.size(); ++i)
        if (wanted.contains(record[i].name))
            latest.insert(record[i].name, i);
    if (latest.isEmpty())
        return again;
    std::vector<Connection::SentAhead> touched;
    for (const QString& name : names)
        if (const auto found = latest.constFind(name); found != latest.cend()) {
            touched.push_back(record[*found]);
            latest.erase(found);
        }
    std::erase_if(record,
                  [&wanted](const Connection::SentAhead& sent) { return wanted.contains(sent.name); });
    if (entry->control)
        entry->control->distrustAhead();
    for (const Connection::SentAhead& source : touched)
        if (sendFile(connection, source.localPath, source.name, source.type))
            again << source.name;
    return again;
}

bool PocoFtpService::sendFile(InternetHandle connection, const QString& localPath, const QString& remoteName,
                              TransferType type)
{
    const bool sent = onConnection(connection, [&](ControlConnection& control) {
        const std::string name = wireArgument(remoteName);
        std::optional<FtpSendSource> ahead = control.takeAheadSource(name, localPath);
        if (!ahead && control.takeSentWhole(name, localPath))
            return; // it went ahead and was sent whole while the file before it went again
        FtpSendSource file = ahead ? std::move(*ahead) : FtpSendSource(localPath);
        control.setType(type);
        const FileReport report(*m_pump, remoteName, true, file.size());
        try {
            control.send("STOR", name,
                         [&](char* buffer, std::size_t capacity) { return file.read(buffer, capacity); });
        } catch (const FtpFailure& failure) {
            if (!failure.again)
                throw;
            // Cut off by the terminal that read the next file's commands during it: once more,
            // whole, one command at a time, after the file that went ahead.
            control.settleAhead();
            FtpSendSource again(localPath);
            m_pump->beginFile(remoteName, true, again.size());
            control.send("STOR", name,
                         [&](char* buffer, std::size_t capacity) { return again.read(buffer, capacity); });
        }
    });
    if (sent && m_connections.at(connection).control->aheadWentDuringLast())
        m_connections.at(connection).sentWithAhead.push_back({remoteName, localPath, type});
    return sent;
}

bool PocoFtpService::fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                               TransferType type)
{
    return fetchFile(connection, remoteName, localPath, type, ReceiveCheck());
}

bool PocoFtpService::fetchFile(InternetHandle connection, const QString& remoteName, const QString& localPath,
                               TransferType type, const ReceiveCheck& check)
{
    return onConnection(connection, [&](ControlConnection& control) {
        const std::string name = wireArgument(remoteName);
        // The file arrives beside the destination and replaces it only once complete; until then
        // an existing file stays as it was, and a failure removes the partial copy.
        LocalFileWriter file(localPath);
        const auto localFailure = [&] {
            return FtpFailure{err::AccessDenied, false, localFailureText(file.error(), localPath)};
        };
        if (localPath.isEmpty())
            throw FtpFailure{err::AccessDenied, false};
        if (!file.open())
            throw localFailure();
        control.setType(type);
        const FileReport report(*m_pump, remoteName, false, -1);
        ReceivedFile received;
        const bool countReturns = check && type == TransferType::Ascii;
        control.receive("RETR", name, [&](const char* bytes, std::size_t size) {
            if (!file.write(bytes, size))
                throw localFailure();
            received.size += qint64(size);
            if (countReturns)
                received.carriageReturns += qint64(std::count(bytes, bytes + size, '\r'));
        });
        if (check && !check(received))
            throw FtpFailure{err::InvalidData, false};
        if (!file.commit())
            throw localFailure();
    });
}

QString PocoFtpService::lastResponse() const
{
    return fromWire(m_lastReply);
}

QString PocoFtpService::startDirectory(InternetHandle connection) const
{
    const auto entry = m_connections.find(connection);
    return entry == m_connections.end() ? QString() : entry->second.startDirectory;
}

bool PocoFtpService::connectionLost(InternetHandle connection) const
{
    const auto entry = m_connections.find(connection);
    return entry != m_connections.end() && !entry->second.control;
}

std::unique_ptr<FtpService> PocoFtpService::another() const
{
    auto twin = std::make_unique<PocoFtpService>(m_options);
    twin->m_pipelining = m_pipelining;
    // What this one found out about a terminal's pipelining holds for the twin's sessions too.
    twin->m_pipeliningRefused = m_pipeliningRefused;
    return twin;
}

} // namespace tav
