#pragma once

#include "workbench/HeadlessView.h"

#include <QElapsedTimer>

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

    // The progress line with the file on the way: "Downloading ..  BIG.BIN 42 % 9.6 MB/s".
    static QString progressWithFile(const QString& progress, const FtpActivity& activity, qint64 elapsedMs);
    // The same as a plain log line, without the dots: "Downloading: BIG.BIN 42 %".
    static QString plainProgress(const QString& progress, const FtpActivity& activity);

    // A line per file that could not be sent, where a script can pick it out.
    bool reportsEachUnsentFile() const override { return true; }

    // The bytes of files that moved to the terminal (`sending`) or from it, a file cut short
    // included: what a rate counts.
    qint64 bytesMoved(bool sending) const;

private:
    void showFile(const FtpActivity& activity);
    void countMoved(const FtpActivity& activity);

    Console& m_console;
    QString m_prefix;
    QString m_file; // the file whose rate m_fileClock measures
    QElapsedTimer m_fileClock;
    bool m_fileShown = false;
    // The file on the way and the bytes of it moved so far; the files before it, summed.
    FtpActivity m_moving;
    qint64 m_sent = 0;
    qint64 m_received = 0;
};

} // namespace tav::cli
