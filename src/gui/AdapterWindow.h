#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;

namespace tav {

// The window "Ethernet adaptor list" (ETN_Adaptor): one line per adapter; selecting a line, by
// mouse or keyboard, closes it, and so does its close button.
class AdapterWindow : public QWidget {
    Q_OBJECT
public:
    explicit AdapterWindow(const QStringList& lines, QWidget* parent = nullptr);

    // Shows the window application-modal and returns once it has closed.
    void runModal();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_label;
    QListWidget* m_list;
};

// Shows the adapter window with these lines and waits until it closes.
void showAdapterWindow(const QStringList& lines, QWidget* parent = nullptr);

} // namespace tav
