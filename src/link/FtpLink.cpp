#include "link/FtpLink.h"

#include "net/ErrorCodes.h"
#include "net/TerminalAddress.h"

namespace tav {

FtpLink::FtpLink(MainView& view, FtpService& ftp, const Config& config, const TerminalTable& terminals,
                 FtpHandles& handles)
    : m_view(view)
    , m_ftp(ftp)
    , m_config(config)
    , m_terminals(terminals)
    , m_handles(handles)
{
}

void FtpLink::openSession()
{
    FtpService& ftp = m_ftp;
    m_handles.session = ftp.createSession(QStringLiteral("MyFTPControl"));
    if (m_handles.session == kNoHandle)
        m_view.addReport(QString::number(ftp.lastError()));
}

void FtpLink::openConnection()
{
    MainView& view = m_view;

    closeConnection();
    view.setControlVisible(Control::ReachableSign, false);
    view.setControlVisible(Control::UnreachableSign, false);

    const QString address = m_terminals.selectedEntry();
    std::uint32_t error = 0;
    m_handles.connection = connectToSelected(error);
    if (m_handles.connection != kNoHandle) {
        view.addReport(QStringLiteral("Connected to ") + address);
        view.setControlVisible(Control::ReachableSign, true);
    } else {
        reportFailure(address, error);
    }
}

bool FtpLink::reconnect(std::uint32_t& error)
{
    closeConnection();
    m_handles.connection = connectToSelected(error);
    return m_handles.connection != kNoHandle;
}

InternetHandle FtpLink::connectToSelected(std::uint32_t& error)
{
    MainView& view = m_view;
    FtpService& ftp = m_ftp;
    const int index = m_terminals.list.selected;
    if (index < 0 || index >= kTerminalCapacity) {
        // No credential entry to use: no attempt, told like any failed connection.
        error = err::InvalidParameter;
        return kNoHandle;
    }
    const TerminalLogin& login = m_terminals.logins[index];
    ftp.setPipelining(m_config.ftpPipelining);
    ftp.setNoticeHandler([&view](const QString& line) { view.addReport(line); });
    // A HOST:PORT entry is connected on its own port; a host name goes to the IPv4 address that the
    // reachability check used; the report names the entry as listed.
    const TerminalAddress terminal = storedTerminalAddress(m_terminals.selectedEntry());
    const ResolvedHost resolved =
        isDottedIpv4(terminal.host) ? ResolvedHost{terminal.host, {}} : resolveHost(terminal.host);
    const InternetHandle connection =
        ftp.connectTo(m_handles.session, resolved.error.isEmpty() ? resolved.address : terminal.host,
                      terminal.ftpPort.value_or(m_config.ftpPort), login.user, login.password);
    error = connection == kNoHandle ? ftp.lastError() : 0;
    return connection;
}

void FtpLink::reportFailure(const QString& address, std::uint32_t error)
{
    MainView& view = m_view;
    view.addReport(QStringLiteral("Unable to open a connexion to ") + address);
    view.addReport(QString::number(error));
    view.addReport(QStringLiteral("Be sur that ZR FTP access is set to 'enable'"));
    view.setControlVisible(Control::UnreachableSign, true);
}

void FtpLink::closeConnection()
{
    if (m_handles.connection != kNoHandle) {
        m_ftp.closeHandle(m_handles.connection);
        m_handles.connection = kNoHandle;
    }
}

bool FtpLink::returnToStartDirectory(bool reportFailure)
{
    FtpService& ftp = m_ftp;
    const InternetHandle connection = m_handles.connection;
    const QString start = ftp.startDirectory(connection);
    if (!start.isEmpty()) {
        if (ftp.setCurrentDirectory(connection, start))
            return true;
        if (reportFailure)
            m_view.addReport(QString::number(ftp.lastError()));
    }
    openConnection();
    return m_handles.connection != kNoHandle;
}

void FtpLink::closeSession()
{
    if (m_handles.session != kNoHandle) {
        m_ftp.closeHandle(m_handles.session);
        m_handles.session = kNoHandle;
    }
}

} // namespace tav
