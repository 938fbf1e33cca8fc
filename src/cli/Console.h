#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace tav::cli {

// How the progress goes to standard error: one line redrawn in place (a TTY), a plain line now and
// then (a log, which would get every redraw as a line of its own), or not at all.
enum class ProgressMode { Redrawn, Plain, None };

// The front end's one way to the standard streams: report lines on standard output, messages on
// standard error, the progress on standard error, and questions. Every line may carry a prefix
// (the terminal's address) and the elapsed time.
class Console {
public:
    // A plain progress line is written at most once per `plainIntervalMs`.
    static constexpr int kPlainIntervalMs = 5000;

    Console(std::FILE* out, std::FILE* err, bool timestamps, ProgressMode progress,
            int plainIntervalMs = kPlainIntervalMs);

    // Only the Result lines of the report, and the messages: --quiet.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }
    ProgressMode progressMode() const { return m_mode; }

    void report(const QString& prefix, const QString& text);
    void error(const QString& prefix, const QString& text);
    // An empty text takes the progress line away.
    void progress(const QString& prefix, const QString& text);
    // Asks on standard error and reads one line of standard input; nullopt at its end.
    std::optional<QString> ask(const QString& prefix, const QString& question);

    bool timestamps() const { return m_timestamps; }

    // The lines of a report entry: a Telnet chunk may hold several, or end with its line end.
    // Control characters from the terminal are shown as '?', so they cannot drive the TTY.
    static QStringList linesOf(const QString& text);

private:
    void write(std::FILE* stream, const QString& prefix, const QString& text);
    void hideProgress();
    void showProgress();
    QByteArray lead(const QString& prefix) const;

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_timestamps;
    ProgressMode m_mode;
    int m_plainIntervalMs;
    bool m_quiet = false;
    QString m_progress; // as shown, prefix included; empty while none is shown
    QElapsedTimer m_clock;
    QElapsedTimer m_plainClock; // since the last plain progress line (or the start)
};

} // namespace tav::cli
