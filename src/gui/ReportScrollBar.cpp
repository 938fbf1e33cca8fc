#include "gui/ReportScrollBar.h"

#include <QPainter>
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
    return faceOf(option);
}

ReportScrollBar::Face ReportScrollBar::faceOf(const QStyleOptionSlider& option) const
{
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
    QStyleOptionSlider option;
    initStyleOption(&option);
    m_shown = faceOf(option);
    m_known = true;
    // Under the pointer or held, the bar shows what the pointer does, which its option does not
    // tell: that is drawn as a plain scroll bar draws it.
    if (underMouse() || isSliderDown()) {
        m_drawn = QImage();
        QScrollBar::paintEvent(event);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawn.size() != size() * ratio || m_drawn.devicePixelRatio() != ratio ||
        !(m_drawnFace == m_shown) || m_drawnPalette != palette().cacheKey() || m_drawnStyle != style()) {
        QImage drawn(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(palette().color(QPalette::Window));
        option.subControls = QStyle::SC_All;
        QPainter onImage(&drawn);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onImage, this);
        onImage.end();
        m_drawn = std::move(drawn);
        m_drawnFace = m_shown;
        m_drawnPalette = palette().cacheKey();
        m_drawnStyle = style();
    }
    QPainter painter(this);
    painter.drawImage(QPoint(), m_drawn);
}

} // namespace tav
