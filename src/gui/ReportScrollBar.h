#pragma once

#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QStyle>

class QStyleOptionSlider;

namespace tav {

// The report's scroll bar. A line added to the report moves its range and value, and a plain
// scroll bar then paints itself anew each time; with hundreds of lines its face changes only
// every few lines (the slider moves by whole pixels), so it paints only when what it shows differs.
// It is painted all the same whenever the window paints the report's area (at each file): the face
// is then copied from the one drawn last, as drawing it through the style costs more than a file.
class ReportScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ReportScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the bar's face depends on, apart from its size, palette and the pointer (each of which
    // paints it by its own path).
    struct Face {
        QRect slider;
        QStyle::State state;
        QStyle::SubControls active;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool operator==(const Face&) const = default;
    };
    Face face() const;
    Face faceOf(const QStyleOptionSlider& option) const;

    // The face last painted or asked for.
    Face m_shown;
    bool m_known = false;
    // The face last drawn through the style, and what it was drawn with.
    QImage m_drawn;
    Face m_drawnFace;
    qint64 m_drawnPalette = 0;
    const QStyle* m_drawnStyle = nullptr;
};

} // namespace tav
