#include "transfer/Restart.h"

#include "link/FtpLink.h"
#include "net/TerminalAddress.h"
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

Restart::Restart(MainView& view, TcpClient& telnet, Dialogs& dialogs, const Config& config,
                 const TerminalTable& terminals, FtpLink& link)
    : m_view(view)
    , m_telnet(telnet)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_terminals(terminals)
    , m_link(link)
{
    telnet.onDataArrival = [this] { onTelnetData(); };
    telnet.onError = [this](const QString& description) { onTelnetError(description); };
}

Restart::~Restart()
{
    TcpClient& telnet = m_telnet;
    telnet.onDataArrival = nullptr;
    telnet.onError = nullptr;
}

void Restart::onTelnetData()
{
    TcpClient& telnet = m_telnet;
    const QByteArray bytes = telnet.received();
    if (bytes.isEmpty() || m_view.closing())
        return;
    const TelnetCommands::Read read = m_telnetCommands.feed(bytes);
    if (!read.answer.isEmpty())
        telnet.send(read.answer);
    // A chunk of nothing but Telnet commands leaves no line in the report.
    if (read.text.isEmpty())
        return;
    const QString text = QString::fromLatin1(read.text);
    // Each chunk is searched on its own: a reply split over two chunks is not recognised.
    if (text.contains(m_dialogue.expectedReply, Qt::CaseSensitive))
        m_dialogue.replyReceived = true;
    // A terminal that echoes the password line, in one piece or several, would otherwise put it
    // into the report.
    const QString shown = m_mask.feed(text);
    if (!shown.isEmpty())
        m_view.addReport(shown);
}

void Restart::flushTelnetText()
{
    const QString rest = m_mask.flush();
    if (!rest.isEmpty())
        m_view.addReport(rest);
}

void Restart::onTelnetError(const QString& description)
{
    if (m_view.closing())
        return;
    m_linkError = description;
    m_view.addReport(QStringLiteral("erreur Winock") + description);
}

bool Restart::timedWait(double seconds, const std::function<bool()>& done)
{
    for (;;) {
        if (!m_view.letEventsRun())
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
    m_telnet.send(line.toLatin1());
    if (!timedWait(1.0, [&state] { return state.replyReceived; }))
        return std::nullopt;
    return state.replyReceived;
}

void Restart::restartTerminal(const TransferCounts& counts)
{
    restartTerminal(downloadEndLine(counts));
}

void Restart::restartTerminal(const QString& completedLine)
{
    MainView& view = m_view;
    TcpClient& telnet = m_telnet;
    m_completed = false;
    m_failure.clear();
    m_linkError.clear();

    if (!m_config.restartAfterDownload) {
        view.addReport(QStringLiteral("Restart left out (--no-restart)"));
        m_completed = true;
        closingSteps();
        return;
    }

    const ShownList& terminals = m_terminals.list;
    const int index = terminals.selected;
    if (index < 0 || index >= kTerminalCapacity || index >= terminals.entries.size()) {
        // Without a credential entry there is nothing to log in with; the project is on the
        // terminal but it was not restarted, which the user has to know.
        view.addReport(QStringLiteral("Reset failed"));
        m_failure = QStringLiteral("no login stored for the terminal");
        closingSteps();
        return;
    }
    const TerminalLogin login = m_terminals.logins[index];
    m_mask = PasswordMask(login.password);
    m_telnetCommands = TelnetCommands(); // a new link: no command of the last one is half read

    m_dialogue.waitStart = monotonicSeconds();
    // A HOST:PORT entry names its FTP port; the Telnet port is the configured one.
    telnet.open(storedTerminalAddress(terminals.selectedEntry()).host, m_config.telnetPort);
    if (!timedWait(2.0, [&telnet] { return telnet.state() == TcpClient::StateConnected; })) {
        telnet.close();
        return;
    }
    if (telnet.state() != TcpClient::StateConnected) {
        const quint16 port = m_config.telnetPort;
        if (m_linkError.contains(QLatin1String("refused"), Qt::CaseInsensitive))
            m_failure = QStringLiteral("Telnet connection refused on port %1; see --telnet-port").arg(port);
        else if (!m_linkError.isEmpty())
            m_failure = QStringLiteral("no Telnet connection on port %1: %2").arg(port).arg(m_linkError);
        else
            m_failure = QStringLiteral("no Telnet connection on port %1 within 2 seconds").arg(port);
        closingSteps();
        return;
    }

    // The login is awaited as it was sent: the terminal's echo of the line completes the step.
    struct Step {
        QString expected;
        QString line;
        QString failure; // why the restart failed when the reply does not come
    };
    const QString loginLine = login.user + kCrLf;
    const Step steps[] = {
        {loginLine, loginLine, QStringLiteral("the terminal did not echo the login within 1 second")},
        {kWelcome, login.password + kCrLf,
         QStringLiteral("no \"Welcome!\" within 1 second of the password (wrong login or password?)")}};
    for (const Step& step : steps) {
        const std::optional<bool> answered = dialogueStep(step.expected, step.line);
        if (!answered) {
            telnet.close();
            return;
        }
        if (!*answered) {
            flushTelnetText();
            view.addReport(QStringLiteral("Reset failed"));
            m_failure = step.failure;
            closingSteps();
            return;
        }
    }

    telnet.send(QByteArrayLiteral("reset\r\n"));
    view.setControlVisible(Control::ReachableSign, false);
    m_dialogue.waitStart = monotonicSeconds();
    m_dialogue.replyReceived = false;
    if (!timedWait(2.0, [this] { return m_dialogue.replyReceived; })) {
        telnet.close();
        return;
    }
    flushTelnetText();
    view.addReport(completedLine);
    m_completed = true;
    closingSteps();
}

void Restart::closingSteps()
{
    MainView& view = m_view;
    const auto replied = [this] { return m_dialogue.replyReceived; };

    flushTelnetText();
    leaveBusyAfterDownloadFirstStage(view);
    if (!m_config.restartAfterDownload) {
        // Nothing restarts, so there is nothing to wait for: the connection opens again at once.
        if (m_config.reconnectAfterDownload)
            m_link.openConnection();
        leaveBusyAfterDownloadLastStage(view);
        return;
    }
    m_telnet.close();

    m_dialogue.waitStart = monotonicSeconds();
    if (!timedWait(5.0, replied))
        return;
    m_dialogs.messageBox(MessageRequest{QStringLiteral("ZR restarting ...."), kProgramName, MsgButtons::Ok,
                                        MsgAnswer::Ok, MsgIcon::None});
    if (view.closing())
        return;

    m_dialogue.waitStart = monotonicSeconds();
    if (!timedWait(2.0, replied))
        return;
    if (m_config.reconnectAfterDownload)
        m_link.openConnection();
    leaveBusyAfterDownloadLastStage(view);
}

} // namespace tav
