#pragma once

#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <functional>

namespace tav {

// The terminal list List_Hmi and the credential table logins that runs parallel to it. Its
// entries, selection and credentials are shown through the view; it is the one that changes them
// (the link and the routines only read them).
class TerminalList {
public:
    // `checkTerminal` is the reachability check, run with the selected terminal's address.
    TerminalList(MainView& view, Dialogs& dialogs, const Config& config, TerminalTable& table,
                 std::function<void(const QString& address)> checkTerminal);

    // Start-up: appends the stored terminals and their credentials, then selects the first.
    void fill(const QStringList& addresses, const QList<TerminalLogin>& logins);
    // Selects an entry and runs the selection handling at once (the reachability check).
    void select(int index);
    // List_Hmi Click: the user picked entry `index`, also when it was selected already.
    void onClick(int index) { select(index); }

    // Appends terminals found on the network, each with `login` and no password (as many as the
    // list has room for); where the list was empty, the first is selected, as at start-up.
    void append(const QStringList& addresses, const QString& login);

    void addEnteredTerminal();
    void deleteTerminal();

    // The selected terminal's credentials; nullptr when no valid entry is selected.
    const TerminalLogin* selectedLogin() const;

private:
    MainView& m_view;
    Dialogs& m_dialogs;
    const Config& m_config;
    TerminalTable& m_table;
    std::function<void(const QString&)> m_checkTerminal;
};

} // namespace tav
