#pragma once

#include <QSvgRenderer>
#include <QWidget>

namespace tav {

// A picture drawn from an SVG resource at the widget's size; a clickable one emits clicked().
class ClickableImage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Clickable, Decorative };
    ClickableImage(const QString& resource, Kind kind, QWidget* parent);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSvgRenderer m_renderer;
    Kind m_kind;
    bool m_pressed = false;
};

} // namespace tav
