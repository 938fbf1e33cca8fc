#pragma once

#include "view/Dialogs.h"

#include <QDialog>

class QTreeWidget;

namespace tav {

// A modal table of rows (the backups of a terminal, say) with OK and Cancel; the first row is
// selected, and a double click chooses a row.
class ChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChoiceDialog(const ChoiceRequest& request, QWidget* parent = nullptr);
    // The selected row; -1 when none is.
    int chosen() const;

private:
    QTreeWidget* m_table = nullptr;
};

} // namespace tav
