#include "gui/Look.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace tav {

namespace {

// The frames of the windows as their layout means them: the caption at the frame's top, the
// border line through the middle of the caption's height, so that controls placed from the
// frame's top sit inside the border.
class FrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        const auto* frame = qobject_cast<const QGroupBox*>(widget);
        if (element != PE_FrameGroupBox || !frame || frame->title().isEmpty()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The caption stands at the frame's top left; the line runs through the middle of its
        // height and leaves a gap where the caption is.
        const QFontMetrics& metrics = option->fontMetrics;
        const QRect border = option->rect.adjusted(0, metrics.height() / 2, -1, -1);
        const QRect caption(option->rect.left(), option->rect.top(),
                            metrics.horizontalAdvance(frame->title()) + 4, metrics.height());
        painter->save();
        painter->setClipRegion(QRegion(option->rect).subtracted(caption));
        painter->setPen(option->palette.color(QPalette::Window).darker(140));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(border, 2, 2);
        painter->restore();
    }
};

} // namespace

void setUpLook()
{
    QApplication::setStyle(new FrameStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Verdana is wide, MS Sans Serif narrow: their closest free relatives.
    QFont::insertSubstitutions(QStringLiteral("Verdana"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Sans Serif")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

} // namespace tav
