#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace tav::cli {

// The front end's one way to the standard streams: report lines on standard output, messages on
// standard error, the progress line on standard error only when that is a TTY, and questions.
// Every line may carry a prefix (the terminal's address) and the elapsed time.
class Console {
public:
    Console(std::FILE* out, std::FILE* err, bool timestamps, bool progressOnErr);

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
    bool m_progressOnErr;
    QString m_progress; // as shown, prefix included; empty while none is shown
    QElapsedTimer m_clock;
};

} // namespace tav::cli
