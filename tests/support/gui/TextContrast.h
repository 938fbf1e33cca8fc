#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPalette>
#include <QPlainTextEdit>
#include <QWidget>

#include <cmath>
#include <functional>

// The contrast of every text of a window, measured on its rendering: the window is drawn once as
// it is and once with one control's text taken away, and the pixels that differ are that text.
// Its contrast is the highest ratio (WCAG 2: (L1 + 0.05) / (L2 + 0.05) of relative luminances)
// between such a pixel and the same pixel without the text: the core of the glyphs against the
// ground they stand on, anti-aliased edges aside.
struct TextContrast {
    QString control;
    double ratio = 0; // 0: no text pixel found
};

inline double relativeLuminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline QImage renderAt(QWidget& window, qreal scale)
{
    QImage image(window.size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::magenta); // anything not painted would show
    window.render(&image);
    return image;
}

// Takes a control's text away and returns what puts it back; none for a control without text.
inline std::function<void()> takeTextAway(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
        const QString text = label->text();
        label->setText(QString());
        return [label, text] { label->setText(text); };
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
        const QString text = button->text();
        button->setText(QString());
        return [button, text] { button->setText(text); };
    }
    if (auto* frame = qobject_cast<QGroupBox*>(w); frame && !frame->title().isEmpty()) {
        const QString text = frame->title();
        frame->setTitle(QString());
        return [frame, text] { frame->setTitle(text); };
    }
    if (auto* box = qobject_cast<QComboBox*>(w); box && !box->currentText().isEmpty()) {
        if (box->isEditable()) {
            const QString text = box->lineEdit()->text();
            box->lineEdit()->setText(QString());
            return [box, text] { box->lineEdit()->setText(text); };
        }
        const int index = box->currentIndex();
        const QString text = box->itemText(index);
        box->setItemText(index, QString());
        return [box, index, text] { box->setItemText(index, text); };
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w); edit && !edit->toPlainText().isEmpty()) {
        const QString text = edit->toPlainText();
        edit->setPlainText(QString());
        return [edit, text] { edit->setPlainText(text); };
    }
    return {};
}

// Every visible control of `window` that shows a text, measured at `scale`.
inline QList<TextContrast> measureTextContrast(QWidget& window, qreal scale)
{
    QList<TextContrast> measured;
    const QImage whole = renderAt(window, scale);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"))
            continue;
        const std::function<void()> putBack = takeTextAway(w);
        if (!putBack)
            continue;
        const QImage without = renderAt(window, scale);
        putBack();
        const QRect place =
            QRect(w->mapTo(&window, QPoint(0, 0)) * scale, w->size() * scale).intersected(whole.rect());
        TextContrast found{w->objectName(), 0};
        for (int y = place.top(); y <= place.bottom(); ++y) {
            const QRgb* with = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const QRgb* ground = reinterpret_cast<const QRgb*>(without.constScanLine(y));
            for (int x = place.left(); x <= place.right(); ++x)
                if (with[x] != ground[x])
                    found.ratio = std::max(found.ratio, contrastRatio(with[x], ground[x]));
        }
        measured << found;
    }
    return measured;
}

// A palette as a dark desktop theme gives it (the colours of a common dark GTK theme).
inline QPalette darkDesktopPalette()
{
    QPalette dark(QColor(0xee, 0xee, 0xec), QColor(0x35, 0x35, 0x35));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
        dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xec));
        dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(group, QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
        dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xec));
        dark.setColor(group, QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x91, 0x91, 0x91));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x91, 0x91, 0x91));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x91, 0x91, 0x91));
    return dark;
}
