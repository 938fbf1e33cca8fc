#include "gui/ProgressLabel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>

namespace tav {

namespace {

const QColor kFill(198, 218, 255);

class AccessibleProgressLabel : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleProgressLabel(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ProgressBar)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        // The line's own text while it runs; its name while it is empty.
        if (type == QAccessible::Name)
            return label()->text().isEmpty() ? widget()->accessibleName() : label()->text();
        if (type == QAccessible::Value)
            return QStringLiteral("%1 %").arg(label()->percent());
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return label()->percent(); }
    void setCurrentValue(const QVariant&) override {} // shown, not set by the user
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const ProgressLabel* label() const { return static_cast<const ProgressLabel*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ProgressLabel::staticMetaObject.className()) && object->isWidgetType())
        return new AccessibleProgressLabel(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ProgressLabel::ProgressLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

void ProgressLabel::setShare(int permille)
{
    permille = permille < 0 ? -1 : std::min(permille, 1000);
    if (permille == m_share)
        return;
    const int before = percent();
    m_share = permille;
    update();
    if (percent() != before && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent());
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressLabel::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    if (m_share > 0 || !autoFillBackground()) {
        // The fill moves with the bytes, and a see-through line shows what lies under it: drawn
        // as they stand.
        if (m_share > 0) {
            QRect filled = rect();
            filled.setWidth(int(qint64(filled.width()) * m_share / 1000));
            painter.fillRect(filled, kFill);
        }
        drawText(painter);
        return;
    }
    // Without a fill the line shows one of a few texts, and is painted once per file: each is
    // drawn once onto its background, then copied.
    const QString shown = text();
    const qreal ratio = devicePixelRatioF();
    auto image = m_drawn.find(shown);
    if (image == m_drawn.end() || image->size() != size() * ratio) {
        if (m_drawn.size() >= 128)
            m_drawn.clear();
        QImage drawn(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(palette().color(backgroundRole()));
        QPainter onImage(&drawn);
        drawText(onImage);
        onImage.end();
        image = m_drawn.insert(shown, drawn);
    }
    painter.drawImage(QPoint(), *image);
}

void ProgressLabel::drawText(QPainter& painter)
{
    const QString shown = text();
    if (shown.isEmpty())
        return;
    auto laidOut = m_laidOut.find(shown);
    if (laidOut == m_laidOut.end()) {
        if (m_laidOut.size() >= 128)
            m_laidOut.clear();
        QStaticText staticText(shown);
        staticText.setTextFormat(Qt::PlainText);
        staticText.setPerformanceHint(QStaticText::AggressiveCaching);
        staticText.prepare(QTransform(), font());
        laidOut = m_laidOut.insert(shown, staticText);
    }
    // Where a plain label puts a line of its alignment: the line's height (leading, ascent and
    // descent) centred in the contents, the text from its left.
    const QRect contents = contentsRect();
    const QFontMetricsF metrics(font());
    const qreal height = metrics.leading() + metrics.ascent() + metrics.descent();
    qreal top = contents.top() + metrics.leading();
    if (alignment() & Qt::AlignVCenter)
        top += (contents.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += contents.height() - height;
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawStaticText(QPointF(contents.left(), top), *laidOut);
}

void ProgressLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_laidOut.clear();
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange: // the colours of another group
    case QEvent::StyleChange:
        m_drawn.clear();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

} // namespace tav
