#include "gui/ClickableImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace tav {

ClickableImage::ClickableImage(const QString& resource, Kind kind, QWidget* parent)
    : QWidget(parent)
    , m_renderer(resource)
    , m_kind(kind)
{
    if (kind == Kind::Clickable)
        setCursor(Qt::PointingHandCursor);
    else
        setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClickableImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled frame greys out what can be clicked in it; decorative pictures keep their colours.
    if (m_kind == Kind::Clickable && !isEnabled())
        painter.setOpacity(0.35);
    else if (m_kind == Kind::Clickable && m_pressed)
        painter.setOpacity(0.7);
    QSizeF size = m_renderer.defaultSize();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    m_renderer.render(&painter, target);
}

void ClickableImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace tav
