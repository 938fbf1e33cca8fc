#include "gui/FindTerminalsDialog.h"
#include "gui/MainWindow.h"
#include "net/LinuxDiscoveryService.h"

namespace tav {

// The window's side of "Find terminals...": the dialog asks, and the search and the adding run
// on the routines' thread, where the terminal list lives, while the window goes on painting.
FindTerminalsDialog* MainWindow::findTerminalsDialog()
{
    if (m_findTerminals)
        return m_findTerminals;
    if (!m_discovery) {
        m_ownDiscovery = std::make_unique<LinuxDiscoveryService>();
        m_discovery = m_ownDiscovery.get();
    }
    Workbench& b = *m_bench;
    auto search = [this, &b](const SearchNetwork& network,
                             const std::function<bool()>& stop) -> std::optional<SearchResult> {
        std::optional<SearchResult> result;
        DiscoveryService& service = *m_discovery;
        run([&] {
            MainView& view = b.view();
            result = searchNetwork(service, network, b.config().ftpPort, [&] { return stop() || m_closing; });
            if (!result->methodNote().isEmpty())
                view.addReport(result->methodNote());
            view.addReport(QStringLiteral("Find terminals: ") + result->summary());
        });
        return result;
    };
    // The rule of the command line's discover --add: no terminal twice, the login it offers, no password.
    auto add = [this, &b](const QStringList& entries) {
        TerminalAdditions additions;
        run([&] {
            MainView& view = b.view();
            additions = terminalAdditions(b.state().terminals.list.entries, entries, kTerminalCapacity,
                                          b.config().ftpPort);
            b.terminals().append(additions.added, kFoundTerminalLogin);
            for (const QString& entry : additions.added)
                view.addReport(
                    QStringLiteral("%1 added to the terminal list with the login %2 and no password")
                        .arg(entry, kFoundTerminalLogin));
            for (const QString& entry : additions.alreadyStored)
                view.addReport(QStringLiteral("%1 is in the terminal list already").arg(entry));
        });
        return additions;
    };
    m_findTerminals = new FindTerminalsDialog(search, add, this);
    return m_findTerminals;
}

} // namespace tav
