#include "gui/AdapterWindow.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>

namespace tav {

AdapterWindow::AdapterWindow(const QStringList& lines, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_label(new QLabel(this))
    , m_list(new QListWidget(this))
{
    // A top-level window of its own with no position set: the window system places it.
    setObjectName(QStringLiteral("ETN_Adaptor"));
    setWindowTitle(QStringLiteral("Ethernet adaptor list"));
    setFixedSize(472, 128);

    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(8, 8, 457, 17);
    m_label->setText(QStringLiteral(
        "Be aware that your computer uses several Ethernet adapter. Choose the one you want to use !"));
    // The sentence has one line of its own, whatever font this machine puts in for the window's.
    QFont font = m_label->font();
    while (QFontMetrics(font).horizontalAdvance(m_label->text()) > m_label->width() &&
           font.pointSizeF() > 6.5)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    m_label->setFont(font);

    m_list->setObjectName(QStringLiteral("ListEth"));
    m_list->setGeometry(8, 32, 449, 82);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSortingEnabled(false);
    // The lines pad each description to 32 characters: a fixed-width font lines the addresses up.
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_list->addItems(lines);

    // In single selection the view selects the line that a key moves to, so this one signal
    // serves mouse and keyboard alike.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_list->selectedItems().isEmpty())
            close();
    });
}

void AdapterWindow::runModal()
{
    QEventLoop loop;
    connect(this, &AdapterWindow::closed, &loop, &QEventLoop::quit);
    setWindowModality(Qt::ApplicationModal);
    show();
    loop.exec(QEventLoop::DialogExec);
}

void AdapterWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    emit closed();
}

void showAdapterWindow(const QStringList& lines, QWidget* parent)
{
    AdapterWindow window(lines, parent);
    window.runModal();
}

} // namespace tav
