/*
 * Lets the user search a network for hosts and add the ticked ones to the terminal list. Both the
 * search and the adding are functions handed in by the owner; the dialog calls them, waits for
 * their return value and shows the outcome in its status text. Events can still arrive while a
 * search runs, so m_searching blocks a second one and keeps Add disabled, and m_stop tells the
 * running search that the dialog has been closed. The check boxes of the list are the only record
 * of what is to be added.
 */
#include "gui/FindTerminalsDialog.h"

#include "view/Config.h"
#include "view/Selections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

FindTerminalsDialog::FindTerminalsDialog(Search search, Add add, QWidget* parent)
    : QDialog(parent)
    , m_search(std::move(search))
    , m_add(std::move(add))
{
    setObjectName(QStringLiteral("FindTerminals"));
    setWindowTitle(QStringLiteral("Find terminals"));
    setAccessibleName(QStringLiteral("Find terminals"));

    auto* prompt = new QLabel(QStringLiteral("&Network (at most a /%1):").arg(kWidestSearchPrefix), this);
    m_network = new QLineEdit(this);
    m_network->setObjectName(QStringLiteral("FindNetwork"));
    m_network->setAccessibleName(QStringLiteral("Network"));
    m_network->setPlaceholderText(QStringLiteral("192.168.0.0/24"));
    // Makes Alt+N in the prompt move the focus to the field.
    prompt->setBuddy(m_network);
    m_searchButton = new QPushButton(QStringLiteral("&Search"), this);
    m_searchButton->setObjectName(QStringLiteral("FindSearch"));
    m_searchButton->setAccessibleName(QStringLiteral("Search"));
    m_searchButton->setDefault(true);

    m_status =
        new QLabel(QStringLiteral("The hosts that answer are listed; tick the terminals to add."), this);
    m_status->setObjectName(QStringLiteral("FindStatus"));
    // No name of its own: assistive software reads the status text itself, as it changes.
    m_status->setWordWrap(true);

    m_found = new QListWidget(this);
    m_found->setObjectName(QStringLiteral("FindFound"));
    m_found->setAccessibleName(QStringLiteral("Hosts found"));
    m_found->setMinimumSize(520, 180);

    m_addButton = new QPushButton(QStringLiteral("&Add ticked"), this);
    m_addButton->setObjectName(QStringLiteral("FindAdd"));
    m_addButton->setAccessibleName(QStringLiteral("Add ticked"));
    m_addButton->setEnabled(false);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("FindClose"));
    m_closeButton->setAccessibleName(QStringLiteral("Close"));

    auto* networkRow = new QHBoxLayout;
    networkRow->addWidget(prompt);
    networkRow->addWidget(m_network, 1);
    networkRow->addWidget(m_searchButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(networkRow);
    layout->addWidget(m_status);
    layout->addWidget(m_found, 1);
    layout->addLayout(buttons);

    // Return in the network's field presses the default button, Search: one Return, one search.
    connect(m_searchButton, &QPushButton::clicked, this, &FindTerminalsDialog::startSearch);
    connect(m_addButton, &QPushButton::clicked, this, &FindTerminalsDialog::addTicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // This signal also comes when the code changes an item's data, flags or check state, so
    // updateAddButton runs while the list is being filled as well.
    connect(m_found, &QListWidget::itemChanged, this, &FindTerminalsDialog::updateAddButton);
}

void FindTerminalsDialog::startSearch()
{
    // A click can be delivered while m_search below has not returned yet.
    if (m_searching)
        return;
    QString error;
    // On failure the parser's message becomes the status, and the hosts listed before stay.
    const std::optional<SearchNetwork> network = parseSearchNetwork(m_network->text().trimmed(), error);
    if (!network) {
        m_status->setText(error);
        return;
    }
    m_searching = true;
    // Closing the dialog leaves the flag set; without this reset, a search after reopening would
    // be told to stop at once.
    m_stop = false;
    // Rows of the last search must not be ticked while a new one runs.
    m_found->clear();
    m_network->setEnabled(false);
    m_searchButton->setEnabled(false);
    m_addButton->setEnabled(false);
    m_status->setText(
        QStringLiteral("Searching %1 (%2 addresses) ...").arg(network->text()).arg(network->hosts().size()));
    // The window goes on painting meanwhile; Close stops the search.
    const std::optional<SearchResult> result = m_search(*network, [this] { return m_stop.load(); });
    // Cleared before the result is shown, because updateAddButton reads it.
    m_searching = false;
    m_network->setEnabled(true);
    m_searchButton->setEnabled(true);
    if (result)
        showResult(*result);
    else
        m_status->setText(QStringLiteral("The search did not run: the window is closing."));
}

void FindTerminalsDialog::showResult(const SearchResult& result)
{
    m_found->clear();
    // Only a host that greets as an FTP server can be ticked: the others are shown for what they said.
    for (const FoundHost& host : result.hosts) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(QStringLiteral("%1    %2 ms    %3")
                                             .arg(host.address)
                                             .arg(host.roundTripMs)
                                             .arg(host.description()),
                                         m_found);
        // addTicked needs the bare address, which the row's text mixes with the time and the
        // description.
        item->setData(Qt::UserRole, host.address);
        if (host.isFtpServer()) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            item->setCheckState(Qt::Unchecked);
        } else {
            // Without flags the row is greyed out and cannot be ticked, selected or made current
            // by the user.
            item->setFlags(Qt::NoItemFlags);
        }
    }
    const QString note = result.methodNote();
    m_status->setText(note.isEmpty() ? result.summary() + u'.'
                                     : result.summary() + QStringLiteral(".\n") + note);
    // The first host that can be ticked is the current row, so that the first Space ticks it.
    for (int i = 0; i < m_found->count(); ++i) {
        if (m_found->item(i)->flags() & Qt::ItemIsUserCheckable) {
            // NoUpdate moves the keyboard's place without selecting the row.
            m_found->setCurrentRow(i, QItemSelectionModel::NoUpdate);
            break;
        }
    }
    // Needed for an empty result too, where no item change would trigger it.
    updateAddButton();
}

// Add is available while at least one row is ticked and no search runs. Rows that never got a
// check box read as unchecked, so they don't count.
void FindTerminalsDialog::updateAddButton()
{
    bool ticked = false;
    for (int i = 0; i < m_found->count(); ++i)
        ticked = ticked || m_found->item(i)->checkState() == Qt::Checked;
    m_addButton->setEnabled(ticked && !m_searching);
}

// Hands the ticked addresses to m_add and sorts the rows by its answer. With A, B and C ticked and
// B reported as having no room, A and C are unticked and greyed out, while B stays ticked and can
// be tried again once the list has space.
void FindTerminalsDialog::addTicked()
{
    QStringList entries;
    QList<QListWidgetItem*> items;
    for (int i = 0; i < m_found->count(); ++i) {
        QListWidgetItem* item = m_found->item(i);
        if (item->checkState() == Qt::Checked && (item->flags() & Qt::ItemIsUserCheckable)) {
            entries << item->data(Qt::UserRole).toString();
            items << item;
        }
    }
    if (entries.isEmpty())
        return;
    const TerminalAdditions additions = m_add(entries);
    // What was added, or is there already, cannot be added again.
    for (QListWidgetItem* item : items) {
        if (additions.noRoom.contains(item->data(Qt::UserRole).toString()))
            continue;
        // Clearing the flags alone would leave the row checked, and updateAddButton would go on
        // counting it.
        item->setCheckState(Qt::Unchecked);
        item->setFlags(Qt::NoItemFlags);
    }
    // Each outcome that occurred gets one line; one without addresses gets none.
    QStringList lines;
    if (!additions.added.isEmpty())
        lines << QStringLiteral("Added to the terminal list, with the login %1 and no password: %2")
                     .arg(kFoundTerminalLogin, additions.added.join(QStringLiteral(", ")));
    if (!additions.alreadyStored.isEmpty())
        lines << QStringLiteral("In the terminal list already: %1")
                     .arg(additions.alreadyStored.join(QStringLiteral(", ")));
    if (!additions.noRoom.isEmpty())
        lines << QStringLiteral("Not added, the terminal list is full (%1 terminals): %2")
                     .arg(kTerminalCapacity)
                     .arg(additions.noRoom.join(QStringLiteral(", ")));
    m_status->setText(lines.join(u'\n'));
    // The button stays enabled only if rows without room are still ticked.
    updateAddButton();
}

// Accepting, rejecting and closing the window all end here, so each of them stops a search. The
// dialog is hidden, not destroyed, by the base call: startSearch may still be waiting for m_search
// and will write to the widgets when it returns, so the object must outlive the search.
void FindTerminalsDialog::done(int result)
{
    // A search under way ends at its next look at the flag; the dialog goes at once.
    m_stop = true;
    QDialog::done(result);
}

} // namespace tav
