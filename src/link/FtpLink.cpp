#include "link/FtpLink.h"

#include "net/ErrorCodes.h"
#include "net/TerminalAddress.h"

namespace tav {

FtpLink::FtpLink(Context& ctx)
    : m_ctx(ctx)
{
}

void FtpLink::openSession()
{
    FtpService& ftp = m_ctx.services.ftp;
    m_ctx.state.ftpSession = ftp.createSession(QStringLiteral("MyFTPControl"));
    if (m_ctx.state.ftpSession == kNoHandle)
        m_ctx.view.addReport(QString::number(ftp.lastError()));
}

void FtpLink::openConnection()
{
    MainView& view = m_ctx.view;
    State& state = m_ctx.state;

    closeConnection();
    view.setControlVisible(Control::ReachableSign, false);
    view.setControlVisible(Control::UnreachableSign, false);

    const QString address = m_ctx.state.terminals.selectedEntry();
    std::uint32_t error = 0;
    state.ftpConnection = connectToSelected(error);
    if (state.ftpConnection != kNoHandle) {
        view.addReport(QStringLiteral("Connected to ") + address);
        view.setControlVisible(Control::ReachableSign, true);
    } else {
        reportFailure(address, error);
    }
}

bool FtpLink::reconnect(std::uint32_t& error)
{
    closeConnection();
    m_ctx.state.ftpConnection = connectToSelected(error);
    return m_ctx.state.ftpConnection != kNoHandle;
}

InternetHandle FtpLink::connectToSelected(std::uint32_t& error)
{
    MainView& view = m_ctx.view;
    State& state = m_ctx.state;
    FtpService& ftp = m_ctx.services.ftp;
    const int index = state.terminals.selected;
    if (index < 0 || index >= kTerminalCapacity) {
        // No credential entry to use: no attempt, told like any failed connection.
        error = err::InvalidParameter;
        return kNoHandle;
    }
    const TerminalLogin& login = state.logins[index];
    ftp.setPipelining(m_ctx.config.ftpPipelining);
    ftp.setNoticeHandler([&view](const QString& line) { view.addReport(line); });
    // A HOST:PORT entry is connected on its own port; a host name goes to the IPv4 address that the
    // reachability check used; the report names the entry as listed.
    const TerminalAddress terminal = storedTerminalAddress(state.terminals.selectedEntry());
    const ResolvedHost resolved =
        isDottedIpv4(terminal.host) ? ResolvedHost{terminal.host, {}} : resolveHost(terminal.host);
    const InternetHandle connection =
        ftp.connectTo(state.ftpSession, resolved.error.isEmpty() ? resolved.address : terminal.host,
                      terminal.ftpPort.value_or(m_ctx.config.ftpPort), login.user, login.password);
    error = connection == kNoHandle ? ftp.lastError() : 0;
    return connection;
}

void FtpLink::reportFailure(const QString& address, std::uint32_t error)
{
    MainView& view = m_ctx.view;
    view.addReport(QStringLiteral("Unable to open a connexion to ") + address);
    view.addReport(QString::number(error));
    view.addReport(QStringLiteral("Be sur that ZR FTP access is set to 'enable'"));
    view.setControlVisible(Control::UnreachableSign, true);
}

void FtpLink::closeConnection()
{
    if (m_ctx.state.ftpConnection != kNoHandle) {
        m_ctx.services.ftp.closeHandle(m_ctx.state.ftpConnection);
        m_ctx.state.ftpConnection = kNoHandle;
    }
}

bool FtpLink::returnToStartDirectory(bool reportFailure)
{
    FtpService& ftp = m_ctx.services.ftp;
    const InternetHandle connection = m_ctx.state.ftpConnection;
    const QString start = ftp.startDirectory(connection);
    if (!start.isEmpty()) {
        if (ftp.setCurrentDirectory(connection, start))
            return true;
        if (reportFailure)
            m_ctx.view.addReport(QString::number(ftp.lastError()));
    }
    openConnection();
    return m_ctx.state.ftpConnection != kNoHandle;
}

void FtpLink::closeSession()
{
    if (m_ctx.state.ftpSession != kNoHandle) {
        m_ctx.services.ftp.closeHandle(m_ctx.state.ftpSession);
        m_ctx.state.ftpSession = kNoHandle;
    }
}

} // namespace tav
