#include "gui/ReportScrollBar.h"

#include <QStyleOptionSlider>

namespace tav {

ReportScrollBar::ReportScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
}

ReportScrollBar::Face ReportScrollBar::face() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Face f;
    f.slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    f.state = option.state;
    f.active = option.activeSubControls;
    f.atMinimum = option.sliderValue == option.minimum;
    f.atMaximum = option.sliderValue == option.maximum;
    f.empty = option.minimum == option.maximum;
    return f;
}

void ReportScrollBar::sliderChange(SliderChange change)
{
    // A style that fades its bars in on a change needs every change passed on.
    if (!style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        const Face now = face();
        if (m_known && now == m_shown)
            return;
        m_shown = now;
        m_known = true;
    }
    QScrollBar::sliderChange(change);
}

void ReportScrollBar::paintEvent(QPaintEvent* event)
{
    m_shown = face();
    m_known = true;
    QScrollBar::paintEvent(event);
}

} // namespace tav
