#include "lists/TerminalList.h"

#include <algorithm>

namespace tav {

namespace {
const QString kAddTitle = QStringLiteral("Add new ZR");
const QString kPasswordTitle = QStringLiteral("Add new HMI");
} // namespace

TerminalList::TerminalList(MainView& view, Dialogs& dialogs, const Config& config, TerminalTable& table,
                           std::function<void(const QString&)> checkTerminal)
    : m_view(view)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_table(table)
    , m_checkTerminal(std::move(checkTerminal))
{
}

void TerminalList::fill(const QStringList& addresses, const QList<TerminalLogin>& logins)
{
    MainView& view = m_view;
    ShownList& list = m_table.list;
    const int n = int(std::min<qsizetype>(addresses.size(), kTerminalCapacity));
    for (int i = 0; i < n; ++i) {
        view.insertTerminal(int(list.entries.size()), addresses[i]);
        list.entries << addresses[i];
        m_table.logins[i] = logins.value(i);
    }
    if (!list.entries.isEmpty()) {
        select(0);
        view.setControlVisible(Control::DeleteTerminal, true);
    }
}

void TerminalList::select(int index)
{
    ShownList& list = m_table.list;
    list.selected = index >= 0 && index < list.entries.size() ? index : -1;
    m_view.setTerminalIndex(list.selected);
    m_checkTerminal(list.selectedEntry());
}

const TerminalLogin* TerminalList::selectedLogin() const
{
    const ShownList& list = m_table.list;
    const int index = list.selected;
    if (index < 0 || index >= kTerminalCapacity || index >= list.entries.size())
        return nullptr;
    return &m_table.logins[index];
}

void TerminalList::append(const QStringList& addresses, const QString& login)
{
    ShownList& list = m_table.list;
    const bool wasEmpty = list.entries.isEmpty();
    for (const QString& address : addresses) {
        const int index = int(list.entries.size());
        if (index >= kTerminalCapacity)
            break;
        m_view.insertTerminal(index, address);
        list.entries << address;
        m_table.logins[index] = {login, QString()};
    }
    if (list.entries.isEmpty())
        return;
    m_view.setControlVisible(Control::DeleteTerminal, true);
    if (wasEmpty)
        select(0);
}

void TerminalList::addEnteredTerminal()
{
    MainView& view = m_view;
    Dialogs& dialogs = m_dialogs;
    ShownList& list = m_table.list;
    const int count = int(list.entries.size());
    if (count >= kTerminalCapacity) {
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
        dialogs.inputBox({QStringLiteral("Password"), kPasswordTitle, m_config.defaultPassword, true});
    if (password.isEmpty())
        return;
    auto& logins = m_table.logins;
    for (int i = count - 1; i >= 0; --i)
        logins[i + 1] = logins[i];
    logins[0] = {login, password};
    list.entries.insert(0, address);
    if (list.selected >= 0)
        ++list.selected; // the selected entry moved down with the others
    view.insertTerminal(0, address);
    // A user expects to be able to remove what was just added.
    view.setControlVisible(Control::DeleteTerminal, true);
    select(0);
}

void TerminalList::deleteTerminal()
{
    MainView& view = m_view;
    ShownList& list = m_table.list;
    const int n = int(list.entries.size());
    const int k = list.selected;
    if (n == 0 || k < 0)
        return;
    auto& logins = m_table.logins;
    for (int i = k; i <= n - 2; ++i) {
        list.entries[i] = list.entries[i + 1];
        view.setTerminalAt(i, list.entries[i]);
        logins[i] = logins[i + 1];
    }
    list.entries.removeLast();
    list.selected = std::min(list.selected, int(list.entries.size()) - 1);
    view.removeTerminal(n - 1);
    if (list.entries.isEmpty()) {
        view.setControlVisible(Control::DeleteTerminal, false);
        // Nothing is selected any more: no transfer may start, as in a window started empty.
        view.setControlEnabled(Control::Download, false);
        view.setControlEnabled(Control::Upload, false);
        view.setControlVisible(Control::ReachableSign, false);
        view.setControlVisible(Control::UnreachableSign, false);
        return;
    }
    select(0);
    m_checkTerminal(list.selectedEntry());
}

} // namespace tav
