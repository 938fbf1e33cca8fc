#pragma once

#include "view/Context.h"

#include <functional>

namespace tav {

// The terminal list List_Hmi and the credential table logins that runs parallel to it. Its
// entries and selection are kept in State::terminals and shown through the view.
class TerminalList {
public:
    // `checkTerminal` is the reachability check, run with the selected terminal's address.
    TerminalList(Context& ctx, std::function<void(const QString& address)> checkTerminal);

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
    Context& m_ctx;
    std::function<void(const QString&)> m_checkTerminal;
};

} // namespace tav
