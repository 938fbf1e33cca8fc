#include "lists/TerminalList.h"

namespace tav {

namespace {
const QString kAddTitle = QStringLiteral("Add new ZR");
const QString kPasswordTitle = QStringLiteral("Add new HMI");
} // namespace

TerminalList::TerminalList(Context& ctx, std::function<void(const QString&)> pingHmi)
    : m_ctx(ctx)
    , m_pingHmi(std::move(pingHmi))
{
}

void TerminalList::fill(const QStringList& addresses, const QList<HmiLogin>& logins)
{
    MainView& view = m_ctx.view;
    const int n = int(std::min<qsizetype>(addresses.size(), kHmiCapacity));
    for (int i = 0; i < n; ++i) {
        view.insertTerminal(view.terminalCount(), addresses[i]);
        m_ctx.state.HmiLogins[i] = logins.value(i);
    }
    if (view.terminalCount() > 0) {
        select(0);
        view.setControlVisible(Control::DeleteHmi, true);
    }
}

void TerminalList::select(int index)
{
    m_ctx.view.setTerminalIndex(index);
    m_pingHmi(m_ctx.view.terminalText());
}

const HmiLogin* TerminalList::selectedLogin() const
{
    const int index = m_ctx.view.terminalIndex();
    if (index < 0 || index >= kHmiCapacity || index >= m_ctx.view.terminalCount())
        return nullptr;
    return &m_ctx.state.HmiLogins[index];
}

void TerminalList::PlusHmiClick()
{
    MainView& view = m_ctx.view;
    Dialogs& dialogs = m_ctx.services.dialogs;
    const int count = view.terminalCount();
    if (count >= kHmiCapacity) {
        dialogs.messageBox({QStringLiteral("The terminal list is full (11 terminals)."), kAddTitle});
        return;
    }

    const QString address = dialogs.inputBox({QStringLiteral("IP address"), kAddTitle, QString()});
    if (address.isEmpty())
        return;
    const QString login = dialogs.inputBox({QStringLiteral("Login"), kAddTitle, QStringLiteral("default")});
    if (login.isEmpty())
        return;
    const QString password =
        dialogs.inputBox({QStringLiteral("Password"), kPasswordTitle, m_ctx.config.defaultPassword, true});
    if (password.isEmpty())
        return;

    auto& logins = m_ctx.state.HmiLogins;
    for (int i = count - 1; i >= 0; --i)
        logins[i + 1] = logins[i];
    logins[0] = {login, password};
    view.insertTerminal(0, address);
    // A user expects to be able to remove what was just added.
    view.setControlVisible(Control::DeleteHmi, true);
    select(0);
}

void TerminalList::DeleteHmiClick()
{
    MainView& view = m_ctx.view;
    const int n = view.terminalCount();
    const int k = view.terminalIndex();
    if (n == 0 || k < 0)
        return;
    auto& logins = m_ctx.state.HmiLogins;
    for (int i = k; i <= n - 2; ++i) {
        view.setTerminalAt(i, view.terminalAt(i + 1));
        logins[i] = logins[i + 1];
    }
    view.removeTerminal(n - 1);

    if (view.terminalCount() == 0) {
        view.setControlVisible(Control::DeleteHmi, false);
        // Nothing is selected any more: no transfer may start, as in a window started empty.
        view.setControlEnabled(Control::BtHmi_Download, false);
        view.setControlEnabled(Control::BtHmi_Upload, false);
        view.setControlVisible(Control::PingOk, false);
        view.setControlVisible(Control::PingNG, false);
        return;
    }
    select(0);
    m_pingHmi(view.terminalText());
}

} // namespace tav
