#pragma once

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QStaticText>

namespace tav {

// The progress line: a label whose caption and dots stand as the transfers set them, with the
// share of the file on the way drawn as a fill behind the text. Assistive software sees it as a
// progress indicator whose value is that share in percent.
class ProgressLabel : public QLabel {
    Q_OBJECT
public:
    explicit ProgressLabel(QWidget* parent = nullptr);

    // In thousandths; -1 takes the fill away.
    void setShare(int permille);
    int share() const { return m_share; }
    // The share in whole percent, 0 while none is shown.
    int percent() const { return m_share < 0 ? 0 : m_share / 10; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawText(QPainter& painter);

    int m_share = -1;
    // The line takes few texts (a caption and up to 25 characters of dots), and is painted once per
    // file: each text is laid out once, not at every paint.
    QHash<QString, QStaticText> m_laidOut;
    // The line without a fill, as drawn, per text.
    QHash<QString, QImage> m_drawn;
};

} // namespace tav
