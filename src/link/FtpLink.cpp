#include "link/FtpLink.h"

#include "net/ErrorCodes.h"

namespace tav {

FtpLink::FtpLink(Context& ctx)
    : m_ctx(ctx)
{
}

void FtpLink::openSession()
{
    FtpService& ftp = m_ctx.services.ftp;
    m_ctx.state.InternetSession = ftp.InternetOpenA(QStringLiteral("MyFTPControl"));
    if (m_ctx.state.InternetSession == kNoHandle)
        m_ctx.view.AddReport(QString::number(ftp.lastError()));
    if (!m_ctx.config.ftpPipeliningRefused.isNull())
        m_ctx.view.AddReport(QStringLiteral("FtpPipelining=%1 is none of auto, on and off: auto is used")
                                 .arg(m_ctx.config.ftpPipeliningRefused));
}

void FtpLink::OpenConnection()
{
    MainView& view = m_ctx.view;
    State& state = m_ctx.state;
    FtpService& ftp = m_ctx.services.ftp;

    closeConnection();
    view.setControlVisible(Control::PingOk, false);
    view.setControlVisible(Control::PingNG, false);

    const int index = m_ctx.state.terminals.selected;
    const QString address = m_ctx.state.terminals.selectedEntry();
    if (index < 0 || index >= kHmiCapacity) {
        // No credential entry to use: no attempt, reported like any failed connection.
        reportFailure(address, err::InvalidParameter);
        return;
    }
    const HmiLogin& login = state.HmiLogins[index];
    ftp.setPipelining(m_ctx.config.ftpPipelining);
    ftp.setNoticeHandler([&view](const QString& line) { view.AddReport(line); });
    state.FtpConnection =
        ftp.InternetConnectA(state.InternetSession, address, m_ctx.config.ftpPort, login.Login, login.PW);
    if (state.FtpConnection != kNoHandle) {
        view.AddReport(QStringLiteral("Connected to ") + address);
        view.setControlVisible(Control::PingOk, true);
    } else {
        reportFailure(address, ftp.lastError());
    }
}

void FtpLink::reportFailure(const QString& address, std::uint32_t error)
{
    MainView& view = m_ctx.view;
    view.AddReport(QStringLiteral("Unable to open a connexion to ") + address);
    view.AddReport(QString::number(error));
    view.AddReport(QStringLiteral("Be sur that ZR FTP access is set to 'enable'"));
    view.setControlVisible(Control::PingNG, true);
}

void FtpLink::closeConnection()
{
    if (m_ctx.state.FtpConnection != kNoHandle) {
        m_ctx.services.ftp.InternetCloseHandle(m_ctx.state.FtpConnection);
        m_ctx.state.FtpConnection = kNoHandle;
    }
}

bool FtpLink::returnToStartDirectory(bool reportFailure)
{
    FtpService& ftp = m_ctx.services.ftp;
    const InternetHandle connection = m_ctx.state.FtpConnection;
    const QString start = ftp.startDirectory(connection);
    if (!start.isEmpty()) {
        if (ftp.FtpSetCurrentDirectoryA(connection, start))
            return true;
        if (reportFailure)
            m_ctx.view.AddReport(QString::number(ftp.lastError()));
    }
    OpenConnection();
    return m_ctx.state.FtpConnection != kNoHandle;
}

void FtpLink::closeSession()
{
    if (m_ctx.state.InternetSession != kNoHandle) {
        m_ctx.services.ftp.InternetCloseHandle(m_ctx.state.InternetSession);
        m_ctx.state.InternetSession = kNoHandle;
    }
}

} // namespace tav
