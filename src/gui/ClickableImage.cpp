/*
 * Draws an SVG picture that can also act as a button for mouse, keyboard and assistive software.
 * Key presses and the accessible press action go through click(), which checks the widget's state,
 * while the mouse handlers track a press and emit clicked() on release. The kind given at
 * construction decides focus, cursor, mouse handling and accessible role. The accessible side is
 * made on demand by a factory that the first picture installs.
 */
#include "gui/ClickableImage.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace tav {

namespace {

// What assistive software sees of a picture: a clickable one is a push button that it can press,
// a decorative one a graphic; either is named by its accessible name, or else its tool tip.
class ClickableImageAccessible : public QAccessibleWidget {
public:
    // The role is settled here once, which suffices because the constructor alone sets a picture's
    // kind.
    explicit ClickableImageAccessible(ClickableImage* image)
        : QAccessibleWidget(image, image->clickable() ? QAccessible::Button : QAccessible::Graphic)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? widget()->toolTip() : widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }

    // A decorative picture offers no action, and click() would ignore one anyway.
    QStringList actionNames() const override
    {
        return image()->clickable() ? QStringList{pressAction()} : QStringList();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            image()->click();
    }

private:
    ClickableImage* image() const { return static_cast<ClickableImage*>(widget()); }
};

// Qt asks installed factories by class name, namespace included; returning null leaves other
// classes to the remaining factories.
QAccessibleInterface* accessibleImage(const QString& className, QObject* object)
{
    if (className == QLatin1String("tav::ClickableImage") && object && object->isWidgetType())
        return new ClickableImageAccessible(static_cast<ClickableImage*>(object));
    return nullptr;
}

} // namespace

ClickableImage::ClickableImage(const QString& resource, Kind kind, QWidget* parent)
    : QWidget(parent)
    , m_renderer(resource)
    , m_kind(kind)
{
    // A static initialiser runs once per process, so further pictures don't install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleImage);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    if (kind == Kind::Clickable) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        // Mouse events pass through to whatever lies behind the picture.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void ClickableImage::click()
{
    // isHidden() tells whether this widget itself is hidden, so a picture in a window not yet
    // shown can still be clicked.
    if (clickable() && isEnabled() && !isHidden())
        emit clicked();
}

void ClickableImage::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Returning without the base call keeps the key from going on to the parent widget.
    if (clickable() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        click();
        return;
    }
    QWidget::keyPressEvent(event);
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
    // Fits the picture in without distortion and centres it: a 100 by 50 picture in a 60 by 60
    // widget is drawn 60 by 30, starting 15 down.
    QSizeF size = m_renderer.defaultSize();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    m_renderer.render(&painter, target);
    // The keyboard's place, as the style draws it around a button's face.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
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
    // A release counts only after a left press on this picture.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    // Letting go outside the picture cancels the click, as with a push button.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace tav
