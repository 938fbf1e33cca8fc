/*
 * Gives the whole application the Fusion style and one default font, and registers substitutes for
 * systems that lack the two named families.
 */
#include "app/Look.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace tav {

void setUpLook()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Verdana is wide, MS Sans Serif narrow: their closest free relatives.
    QFont::insertSubstitutions(QStringLiteral("Verdana"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Sans Serif")});
    QFont font(QStringLiteral("MS Sans Serif"));
    // The floating-point setter is needed: setPointSize() takes an int and could not hold 8.25.
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

} // namespace tav
