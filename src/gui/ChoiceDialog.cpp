/*
 * Builds a table from the request's columns and rows, and reports the selected row by its index in
 * those rows. OK, Cancel and a double click only end the dialog; the caller reads the choice
 * afterwards.
 */
#include "gui/ChoiceDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tav {

ChoiceDialog::ChoiceDialog(const ChoiceRequest& request, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ChoiceDialog"));
    setWindowTitle(request.title);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(request.prompt, this);
    layout->addWidget(prompt);
    m_table = new QTreeWidget(this);
    m_table->setObjectName(QStringLiteral("ChoiceTable"));
    m_table->setRootIsDecorated(false);
    m_table->setHeaderLabels(request.columns);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const QStringList& row : request.rows)
        m_table->addTopLevelItem(new QTreeWidgetItem(row));
    for (int column = 0; column < request.columns.size(); ++column)
        m_table->resizeColumnToContents(column);
    // Without this there would be no selection at first, and OK could be pressed with nothing
    // chosen.
    if (m_table->topLevelItemCount() > 0)
        m_table->setCurrentItem(m_table->topLevelItem(0));
    layout->addWidget(m_table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_table, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    // An empty table can only be cancelled.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(m_table->topLevelItemCount() > 0);
    // Columns 600 wide in total give a width of 640; narrow ones get the minimum of 560.
    resize(qMax(560, m_table->header()->length() + 40), 320);
}

// The selection outlasts Cancel, so a row returned here counts only if the dialog was accepted.
int ChoiceDialog::chosen() const
{
    const QList<QTreeWidgetItem*> selected = m_table->selectedItems();
    return selected.isEmpty() ? -1 : m_table->indexOfTopLevelItem(selected.first());
}

} // namespace tav
