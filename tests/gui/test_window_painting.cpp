#include "support/EventSpy.h"
#include "support/gui/WindowBench.h"

#include "gui/ProgressLabel.h"
#include "gui/ReportScrollBar.h"
#include "view/ProgressLine.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

using namespace tav;

// The window paints only what changed at each file: these tests hold what is then on the screen
// against a full paint of the same controls.
class WindowPaintingTest : public QObject {
    Q_OBJECT
private slots:
    void progressLineDrawsItsTextAsALabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("permille");
        QTest::newRow("caption") << "Cleaning " << -1;
        QTest::newRow("dots") << "Downloading ............." << -1;
        QTest::newRow("upload") << "Uploading ." << -1;
        QTest::newRow("over a fill") << "Downloading ..." << 400;
    }

    void progressLineDrawsItsTextAsALabel()
    {
        QFETCH(QString, text);
        QFETCH(int, permille);
        WindowBench bench;
        auto* progress = bench.find<ProgressLabel>("Progress");
        QVERIFY(progress);
        // Painted first with another text: what the line showed before must not stand for it now.
        progress->setText(QStringLiteral("Cleaning ...."));
        QImage earlier(progress->size(), QImage::Format_RGB32);
        progress->render(&earlier, QPoint(), QRegion(), QWidget::DrawChildren);
        progress->setText(text);
        progress->setShare(permille);

        // A plain label of the same font, colours and size, over the same fill.
        QLabel plain;
        plain.setFont(progress->font());
        plain.setPalette(progress->palette());
        plain.setAutoFillBackground(true);
        plain.setTextFormat(Qt::PlainText);
        plain.resize(progress->size());
        QImage want(progress->size(), QImage::Format_RGB32);
        want.fill(Qt::white);
        if (permille > 0) {
            QPainter painter(&want);
            painter.fillRect(0, 0, progress->width() * permille / 1000, progress->height(),
                             QColor(198, 218, 255));
        }
        plain.setAttribute(Qt::WA_NoSystemBackground);
        plain.setAutoFillBackground(false);
        plain.setText(text);
        plain.render(&want, QPoint(), QRegion(), QWidget::DrawChildren);

        QImage got(progress->size(), QImage::Format_RGB32);
        got.fill(Qt::white);
        progress->render(&got, QPoint(), QRegion(), QWidget::DrawChildren);
        // Only the line's mask is painted; the rest of it lies under the report.
        const QRect visible = progress->mask().isEmpty() ? progress->rect() : progress->mask().boundingRect();
        QCOMPARE(got.copy(visible), want.copy(visible));
    }

    // Each text that was to be repainted is painted once, the line of 26 characters before its reset.
    void eachTextAskedForIsPaintedOnce()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        MainView& view = *bench.window;
        auto* progress = bench.find<ProgressLabel>("Progress");
        QStringList painted;
        EventSpy spy(progress, QEvent::Paint, [&] { painted << progress->text(); });

        view.setProgressText(caption::Downloading);
        for (int i = 0; i < 14; ++i)
            progressStep(view, caption::Downloading);

        QStringList expected;
        for (int dots = 1; dots <= 14; ++dots)
            expected << caption::Downloading + QString(dots, u'.');
        QCOMPARE(painted, expected);
        QCOMPARE(progress->text(), caption::Downloading);
    }

    // The report's scroll bar copies the face it drew last: at each step of a growing report it
    // shows what a plain scroll bar of the same state draws.
    void scrollBarCopiesShowWhatTheStyleDraws()
    {
        for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            QWidget holder;
            holder.resize(300, 300);
            auto* copying = new ReportScrollBar(orientation, &holder);
            auto* plain = new QScrollBar(orientation, &holder);
            const QSize size = orientation == Qt::Vertical ? QSize(17, 80) : QSize(200, 17);
            copying->resize(size);
            plain->resize(size);
            for (const auto& [maximum, value] : {std::pair{0, 0},
                                                 {10, 10},
                                                 {10, 10},
                                                 {200, 3},
                                                 {200, 200},
                                                 {201, 201},
                                                 {5000, 2500},
                                                 {5000, 2500}}) {
                for (QScrollBar* bar : {static_cast<QScrollBar*>(copying), plain}) {
                    bar->setRange(0, maximum);
                    bar->setPageStep(10);
                    bar->setValue(value);
                }
                QImage got(size, QImage::Format_RGB32);
                QImage want(size, QImage::Format_RGB32);
                got.fill(Qt::white);
                want.fill(Qt::white);
                copying->render(&got);
                plain->render(&want);
                QVERIFY2(got == want, qPrintable(QStringLiteral("%1 of %2").arg(value).arg(maximum)));
            }
        }
    }

    // A file's line and dot are painted by the repaint before the next file, the scroll bars with
    // them: no paint is left for a later event pass (on a real display each pass is one more
    // trip to the display server, per file).
    void aFileIsPaintedInTheRepaintBeforeTheNext()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        auto* report = bench.find<QPlainTextEdit>("Report");
        MainView& view = *bench.window;
        bool inStep = false;
        QStringList later;
        std::vector<std::unique_ptr<EventSpy>> spies;
        const std::pair<const char*, QWidget*> watched[] = {
            {"the report", report->viewport()},
            {"its vertical bar", report->verticalScrollBar()},
            {"its horizontal bar", report->horizontalScrollBar()},
            {"the progress line", bench.find<QWidget>("Progress")}};
        for (const auto& [name, widget] : watched) {
            spies.push_back(std::make_unique<EventSpy>(widget, QEvent::Paint, [&, name = name] {
                if (!inStep)
                    later << QString::fromLatin1(name);
            }));
        }
        view.setProgressText(caption::Downloading);
        QCoreApplication::processEvents();
        later.clear();
        // Enough lines to fill the box, each longer than the one before: both bars' ranges move.
        for (int i = 0; i < 60; ++i) {
            inStep = true;
            view.addReport(QStringLiteral("Line1/F%1.DAT").arg(QString(i, u'X')));
            progressStep(view, caption::Downloading);
            view.repaintWindow();
            inStep = false;
            // Until nothing is left, the events that the ones before posted included.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        QVERIFY(report->verticalScrollBar()->maximum() > 0);
        QVERIFY(report->horizontalScrollBar()->maximum() > 0);
        QVERIFY2(later.isEmpty(), qPrintable(QStringLiteral("painted after the repaint: ") +
                                             later.join(QStringLiteral(", "))));
    }

    void whatEachFilePaintsAddsUpToAFullPaint()
    {
        WindowBench bench;
        bench.window->startUp();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        auto* report = bench.find<QPlainTextEdit>("Report");
        MainView& view = *bench.window;

        // The download's own steps: a line and a dot per file, the window repainted before the
        // next; a typed line first, and one report line that holds a line break.
        report->setFocus();
        QTest::keyClicks(report, "typed");
        view.setProgressText(caption::Downloading);
        for (int i = 0; i < 40; ++i) {
            view.repaintWindow();
            view.addReport(i == 20 ? QStringLiteral("two\r\nlines")
                                   : QStringLiteral("F%1.DAT").arg(i, 4, 10, QChar(u'0')));
            progressStep(view, caption::Downloading);
        }
        view.repaintWindow();
        QCoreApplication::processEvents(); // the routine is over: the event loop paints what is left
        // The box has scrolled to its end: the last line stands in view.
        QVERIFY(report->verticalScrollBar()->value() > 0);
        QTextCursor last(report->document()->lastBlock().previous());
        QVERIFY(report->viewport()->rect().contains(report->cursorRect(last)));

        // The screen as the incremental paints left it, against the same controls painted whole.
        const QImage shown = bench.window->screen()
                                 ->grabWindow(bench.window->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        for (const char* name : {"Report", "Progress"}) {
            auto* widget = bench.find<QWidget>(name);
            // A masked control shows only its mask; the rest of it lies under another one.
            const QRect visible = widget->mask().isEmpty() ? widget->rect() : widget->mask().boundingRect();
            QImage whole(widget->size(), QImage::Format_RGB32);
            whole.fill(Qt::white);
            widget->render(&whole);
            whole = whole.copy(visible);
            if (shown.copy(visible.translated(widget->mapTo(bench.window.get(), QPoint()))) != whole) {
                shown.save(QDir::temp().filePath("tavorlin-painting-shown.png"));
                whole.save(QDir::temp().filePath(QStringLiteral("tavorlin-painting-%1.png").arg(name)));
                QFAIL(qPrintable(QStringLiteral("%1 on the screen differs from its full paint (saved in %2)")
                                     .arg(name, QDir::tempPath())));
            }
        }
        QVERIFY(report->toPlainText().endsWith("F0039.DAT\n"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WindowPaintingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_painting.moc"
