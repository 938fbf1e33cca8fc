#pragma once

#include <QSvgRenderer>
#include <QWidget>

namespace tav {

// A picture drawn from an SVG resource at the widget's size; a clickable one emits clicked(). A
// clickable picture is a button to the keyboard (in the Tab order, pressed by Space or Enter) and
// to assistive software (role push button, named by its accessible name or else its tool tip).
class ClickableImage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Clickable, Decorative };
    ClickableImage(const QString& resource, Kind kind, QWidget* parent);

    bool clickable() const { return m_kind == Kind::Clickable; }
    // What a click does, where the window is enabled for it.
    void click();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSvgRenderer m_renderer;
    Kind m_kind;
    bool m_pressed = false;
};

} // namespace tav
