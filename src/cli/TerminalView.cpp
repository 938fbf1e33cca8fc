/*
 * Turns the callbacks of a headless view into console lines that carry one terminal's prefix. File
 * activity first goes into the byte totals and then, depending on the console's progress mode,
 * becomes either a plain line or a file part added to the routine's progress text. The totals and
 * the display keep separate state, so bytes are counted for files that are never shown too. The
 * event callback is also where an interruption is noticed and turned into a request to close.
 */
#include "cli/TerminalView.h"

#include "cli/Console.h"
#include "view/ProgressLine.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

namespace tav::cli {

TerminalView::TerminalView(Console& console, QString prefix, std::function<bool()> interrupted)
    : m_console(console)
    , m_prefix(std::move(prefix))
{
    keepPaintedProgress = false;
    keepReport = false; // every line goes to the console as it comes
    onReport = [this](const QString& text) { m_console.report(m_prefix, text); };
    onProgress = [this](const QString& text) { m_console.progress(m_prefix, text); };
    onFileActivity = [this](const FtpActivity& activity) { showFile(activity); };
    onLetEventsRun = [this, interrupted = std::move(interrupted)] {
        QCoreApplication::processEvents();
        if (interrupted && interrupted())
            requestClose();
    };
}

QString TerminalView::progressWithFile(const QString& progress, const FtpActivity& activity, qint64 elapsedMs)
{
    // kShownFileSize is also the unit of the MB figures: three times that size in 1500 ms gives
    // 2.0. With no time elapsed the rate is 0.0, which avoids a division by zero.
    const double rate =
        elapsedMs > 0 ? double(activity.done) * 1000.0 / double(elapsedMs) / double(kShownFileSize) : 0.0;
    // Without a positive total there is no percentage, so whole units are shown, rounded down.
    const QString share = activity.total > 0
                              ? QStringLiteral(" %1 %").arg(activity.done * 100 / activity.total)
                              : QStringLiteral(" %1 MB").arg(activity.done / kShownFileSize);
    return progress + QStringLiteral("  ") + activity.file + share +
           QStringLiteral(" %1 MB/s").arg(rate, 0, 'f', 1);
}

QString TerminalView::plainProgress(const QString& progress, const FtpActivity& activity)
{
    static const QRegularExpression dots(QStringLiteral("[ .]+$"));
    QString caption = progress;
    caption.remove(dots);
    const QString share = activity.total > 0
                              ? QStringLiteral(" %1 %").arg(activity.done * 100 / activity.total)
                              : QStringLiteral(" %1 bytes").arg(activity.done);
    return (caption.isEmpty() ? QString() : caption + QStringLiteral(": ")) + activity.file + share;
}

void TerminalView::countMoved(const FtpActivity& activity)
{
    // A report without a file name leaves the file under way and its count untouched.
    if (activity.file.isEmpty())
        return;
    // Must run before m_moving is replaced, because its direction picks the sum. The reset keeps
    // the same bytes from being added twice.
    const auto fold = [this] {
        (m_moving.sending ? m_sent : m_received) += m_moving.done;
        m_moving = FtpActivity();
    };
    // A new name or direction means the previous file got no finished report; what moved of it
    // still counts.
    if (activity.file != m_moving.file || activity.sending != m_moving.sending)
        fold();
    // Keeps the highest count seen: after 500, a report of 200 for the same file leaves 500.
    const qint64 done = std::max<qint64>(m_moving.done, activity.done);
    m_moving = activity;
    m_moving.done = done;
    if (activity.finished)
        fold();
}

qint64 TerminalView::bytesMoved(bool sending) const
{
    // The file under way is in neither sum until it is folded, so adding it here counts it once.
    return (sending ? m_sent : m_received) +
           (!m_moving.file.isEmpty() && m_moving.sending == sending ? m_moving.done : 0);
}

void TerminalView::showFile(const FtpActivity& activity)
{
    // Comes before the early return of plain mode, so that both modes count.
    countMoved(activity);
    if (activity.file != m_file) {
        m_file = activity.file;
        m_fileClock.start();
    }
    if (m_console.progressMode() == ProgressMode::Plain) {
        // Every file, however small: the console keeps to one line every few seconds.
        if (!activity.finished && !activity.file.isEmpty())
            m_console.progress(m_prefix, plainProgress(progressText(), activity));
        // Forgetting the name restarts the clock even if the same file comes next.
        if (activity.finished)
            m_file.clear();
        return;
    }
    // Only large files: of a small one nothing would be readable before it is gone. The size of a
    // fetched file may be unknown; it shows once more than that has arrived.
    const bool large = !activity.finished && (activity.total > kShownFileSize ||
                                              (activity.total < 0 && activity.done > kShownFileSize));
    if (large) {
        m_console.progress(m_prefix, progressWithFile(progressText(), activity, m_fileClock.elapsed()));
        m_fileShown = true;
    } else if (m_fileShown) {
        // Puts the routine's own text back once, when a shown file has ended or a small one
        // follows it.
        m_console.progress(m_prefix, progressText());
        m_fileShown = false;
    }
    if (activity.finished)
        m_file.clear();
}

TerminalView::~TerminalView()
{
    // A routine that was stopped half-way leaves its progress line behind.
    m_console.progress(m_prefix, QString());
}

} // namespace tav::cli
