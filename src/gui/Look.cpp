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

QPalette lightFace()
{
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    const QColor grey(0x59, 0x59, 0x59); // 7:1 on white: disabled texts stay readable, also thin ones
    QPalette face(black, white, white, QColor(0xa0, 0xa0, 0xa0), QColor(0xa0, 0xa0, 0xa0), black, white);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        face.setColor(group, QPalette::Window, white);
        face.setColor(group, QPalette::Base, white);
        face.setColor(group, QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
        face.setColor(group, QPalette::Button, white);
        face.setColor(group, QPalette::WindowText, disabled ? grey : black);
        face.setColor(group, QPalette::Text, disabled ? grey : black);
        face.setColor(group, QPalette::ButtonText, disabled ? grey : black);
        face.setColor(group, QPalette::PlaceholderText, grey);
        face.setColor(group, QPalette::BrightText, white);
        face.setColor(group, QPalette::Light, white);
        face.setColor(group, QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3));
        face.setColor(group, QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
        face.setColor(group, QPalette::Dark, QColor(0xa0, 0xa0, 0xa0));
        face.setColor(group, QPalette::Shadow, QColor(0x69, 0x69, 0x69));
        face.setColor(group, QPalette::Highlight,
                      disabled ? QColor(0xe3, 0xe3, 0xe3) : QColor(0x00, 0x5a, 0x9e));
        face.setColor(group, QPalette::HighlightedText, disabled ? black : white);
        face.setColor(group, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
        face.setColor(group, QPalette::ToolTipText, black);
        face.setColor(group, QPalette::Link, QColor(0, 0, 255));
        face.setColor(group, QPalette::LinkVisited, QColor(0x55, 0x1a, 0x8b));
    }
    return face;
}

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
