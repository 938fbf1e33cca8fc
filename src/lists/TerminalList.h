#pragma once

#include "view/Context.h"

#include <functional>

namespace tav {

// The terminal list List_Hmi and the credential table logins that runs parallel to it. Its
// entries and selection are kept in State::terminals and shown through the view.
class TerminalList {
public:
    // `pingHmi` is the reachability check, run with the selected terminal's address.
    TerminalList(Context& ctx, std::function<void(const QString& address)> pingHmi);

    // Start-up: appends the stored terminals and their credentials, then selects the first.
    void fill(const QStringList& addresses, const QList<TerminalLogin>& logins);
    // Selects an entry and runs the selection handling at once (the reachability check).
    void select(int index);
    // List_Hmi Click: the user picked entry `index`, also when it was selected already.
    void onClick(int index) { select(index); }

    void addEnteredTerminal();
    void deleteTerminal();

    // The selected terminal's credentials; nullptr when no valid entry is selected.
    const TerminalLogin* selectedLogin() const;

private:
    Context& m_ctx;
    std::function<void(const QString&)> m_pingHmi;
};

} // namespace tav
