#include "cli/TerminalView.h"

#include "cli/Console.h"

#include <QCoreApplication>

namespace tav::cli {

TerminalView::TerminalView(Console& console, QString prefix, std::function<bool()> interrupted)
    : m_console(console)
    , m_prefix(std::move(prefix))
{
    onReport = [this](const QString& text) { m_console.report(m_prefix, text); };
    onProgress = [this](const QString& text) { m_console.progress(m_prefix, text); };
    onLetEventsRun = [this, interrupted = std::move(interrupted)] {
        QCoreApplication::processEvents();
        if (interrupted && interrupted())
            requestClose();
    };
}

TerminalView::~TerminalView()
{
    // A routine that was stopped half-way leaves its progress line behind.
    m_console.progress(m_prefix, QString());
}

} // namespace tav::cli
