#include "transfer/Restart.h"

#include "link/FtpLink.h"
#include "view/ProgressLine.h"

#include <chrono>
#include <thread>

namespace tav {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
const QString kWelcome = QStringLiteral("Welcome!");
// Between two passes of a wait the thread rests this long, so a wait polls without burning a core
// while the window and the socket still get their events within a few milliseconds.
constexpr auto kPollSlice = std::chrono::milliseconds(5);
} // namespace

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Restart::Restart(Context& ctx, FtpLink& link)
    : m_ctx(ctx)
    , m_link(link)
{
    TcpClient& ws = m_ctx.services.ws;
    ws.onDataArrival = [this] { WSDataArrival(); };
    ws.onError = [this](const QString& description) { WSError(description); };
}

Restart::~Restart()
{
    TcpClient& ws = m_ctx.services.ws;
    ws.onDataArrival = nullptr;
    ws.onError = nullptr;
}

void Restart::WSDataArrival()
{
    const QByteArray bytes = m_ctx.services.ws.GetData();
    if (bytes.isEmpty() || m_ctx.view.closing())
        return;
    const QString text = QString::fromLatin1(bytes);
    // Each chunk is searched on its own: a reply split over two chunks is not recognised.
    if (text.contains(m_dialogue.expectedReply, Qt::CaseSensitive))
        m_dialogue.replyReceived = true;
    // A terminal that echoes the password line, in one piece or several, would otherwise put it
    // into the report.
    const QString shown = m_mask.feed(text);
    if (!shown.isEmpty())
        m_ctx.view.AddReport(shown);
}

void Restart::flushTelnetText()
{
    const QString rest = m_mask.flush();
    if (!rest.isEmpty())
        m_ctx.view.AddReport(rest);
}

void Restart::WSError(const QString& description)
{
    if (m_ctx.view.closing())
        return;
    m_ctx.view.AddReport(QStringLiteral("erreur Winock") + description);
}

bool Restart::timedWait(double seconds, const std::function<bool()>& done)
{
    for (;;) {
        if (!m_ctx.view.letEventsRun())
            return false;
        if (done && done())
            return true;
        if (monotonicSeconds() - m_dialogue.waitStart > seconds)
            return true;
        std::this_thread::sleep_for(kPollSlice);
    }
}

std::optional<bool> Restart::dialogueStep(const QString& expected, const QString& line)
{
    Dialogue& state = m_dialogue;
    state.waitStart = monotonicSeconds();
    state.replyReceived = false;
    state.expectedReply = expected;
    m_ctx.services.ws.SendData(line.toLatin1());
    if (!timedWait(1.0, [&state] { return state.replyReceived; }))
        return std::nullopt;
    return state.replyReceived;
}

void Restart::RestartHmi(const TransferCounts& counts)
{
    RestartHmi(downloadEndLine(counts));
}

void Restart::RestartHmi(const QString& completedLine)
{
    MainView& view = m_ctx.view;
    State& state = m_ctx.state;
    TcpClient& ws = m_ctx.services.ws;
    m_completed = false;

    if (!m_ctx.config.restartAfterDownload) {
        view.AddReport(QStringLiteral("Restart left out (--no-restart)"));
        m_completed = true;
        closingSteps();
        return;
    }

    const ShownList& terminals = state.terminals;
    const int index = terminals.selected;
    if (index < 0 || index >= kHmiCapacity || index >= terminals.entries.size()) {
        // Without a credential entry there is nothing to log in with; the project is on the
        // terminal but it was not restarted, which the user has to know.
        view.AddReport(QStringLiteral("Reset failed"));
        closingSteps();
        return;
    }
    const HmiLogin login = state.HmiLogins[index];
    m_mask = PasswordMask(login.PW);

    m_dialogue.waitStart = monotonicSeconds();
    ws.Connect(terminals.selectedEntry(), m_ctx.config.telnetPort);
    if (!timedWait(2.0, [&ws] { return ws.State() == TcpClient::StateConnected; })) {
        ws.Close();
        return;
    }
    if (ws.State() != TcpClient::StateConnected) {
        closingSteps();
        return;
    }

    // The login is awaited as it was sent: the terminal's echo of the line completes the step.
    struct Step {
        QString expected;
        QString line;
    };
    const QString loginLine = login.Login + kCrLf;
    const Step steps[] = {{loginLine, loginLine}, {kWelcome, login.PW + kCrLf}};
    for (const Step& step : steps) {
        const std::optional<bool> answered = dialogueStep(step.expected, step.line);
        if (!answered) {
            ws.Close();
            return;
        }
        if (!*answered) {
            flushTelnetText();
            view.AddReport(QStringLiteral("Reset failed"));
            closingSteps();
            return;
        }
    }

    ws.SendData(QByteArrayLiteral("reset\r\n"));
    view.setControlVisible(Control::PingOk, false);
    m_dialogue.waitStart = monotonicSeconds();
    m_dialogue.replyReceived = false;
    if (!timedWait(2.0, [this] { return m_dialogue.replyReceived; })) {
        ws.Close();
        return;
    }
    flushTelnetText();
    view.AddReport(completedLine);
    m_completed = true;
    closingSteps();
}

void Restart::closingSteps()
{
    MainView& view = m_ctx.view;
    const auto replied = [this] { return m_dialogue.replyReceived; };

    flushTelnetText();
    leaveBusyAfterDownloadFirstStage(view);
    if (!m_ctx.config.restartAfterDownload) {
        // Nothing restarts, so there is nothing to wait for: the connection opens again at once.
        m_link.OpenConnection();
        leaveBusyAfterDownloadLastStage(view);
        return;
    }
    m_ctx.services.ws.Close();

    m_dialogue.waitStart = monotonicSeconds();
    if (!timedWait(5.0, replied))
        return;
    m_ctx.services.dialogs.messageBox(MessageRequest{QStringLiteral("ZR restarting ...."), kProgramName,
                                                     MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::None});
    if (view.closing())
        return;

    m_dialogue.waitStart = monotonicSeconds();
    if (!timedWait(2.0, replied))
        return;
    m_link.OpenConnection();
    leaveBusyAfterDownloadLastStage(view);
}

} // namespace tav
