#pragma once

#include "link/Discovery.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tav {

// "Find terminals...": asks for a network, searches it, and lists the hosts that answered; the
// FTP servers among them can be ticked and added to the terminal list. The search and the adding
// are the window's (they run on the routines' thread); this dialog only asks and shows.
class FindTerminalsDialog : public QDialog {
    Q_OBJECT
public:
    // Runs the search; `stop` says when the user has closed the dialog meanwhile. nullopt where it
    // could not run (the window is closing).
    using Search = std::function<std::optional<SearchResult>(const SearchNetwork& network,
                                                             const std::function<bool()>& stop)>;
    // Adds the entries ticked to the terminal list; what it did.
    using Add = std::function<TerminalAdditions(const QStringList& entries)>;

    FindTerminalsDialog(Search search, Add add, QWidget* parent = nullptr);

    // Shows a search's result as the search itself would (for the pictures of the window).
    void showResult(const SearchResult& result);

private:
    void startSearch();
    void addTicked();
    void updateAddButton();
    void done(int result) override;

    Search m_search;
    Add m_add;
    std::atomic<bool> m_stop = false; // read by the routines' thread
    bool m_searching = false;
    QLineEdit* m_network = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_found = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace tav
