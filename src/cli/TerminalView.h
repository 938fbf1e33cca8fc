#pragma once

#include "app/HeadlessView.h"

#include <functional>

namespace tav::cli {

class Console;

// The window of one terminal's service on the command line: report lines to standard output,
// the progress line to the console's progress line, each with the terminal's prefix.
class TerminalView : public HeadlessView {
public:
    // `interrupted` is asked at every "let pending events run": once it holds, the view closes and
    // the running routine stops, as when the window is closed during a transfer.
    TerminalView(Console& console, QString prefix, std::function<bool()> interrupted);
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

private:
    Console& m_console;
    QString m_prefix;
};

} // namespace tav::cli
