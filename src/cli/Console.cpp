#include "cli/Console.h"

#include <QRegularExpression>

namespace tav::cli {

namespace {

QString printable(QString line)
{
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || (u >= 0x7f && u < 0xa0))
            c = u'?';
    }
    return line;
}

const char kEraseLine[] = "\r\x1b[K";

} // namespace

Console::Console(std::FILE* out, std::FILE* err, bool timestamps, ProgressMode progress, int plainIntervalMs)
    : m_out(out)
    , m_err(err)
    , m_timestamps(timestamps)
    , m_mode(progress)
    , m_plainIntervalMs(plainIntervalMs)
{
    m_clock.start();
    m_plainClock.start();
}

QStringList Console::linesOf(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    QStringList lines = normalized.split(u'\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line = printable(line);
    return lines;
}

QByteArray Console::lead(const QString& prefix) const
{
    QByteArray lead;
    if (m_timestamps)
        lead = QByteArray::number(double(m_clock.elapsed()) / 1000.0, 'f', 3).rightJustified(8) + ' ';
    if (!prefix.isEmpty())
        lead += printable(prefix).toLocal8Bit() + ": ";
    return lead;
}

void Console::write(std::FILE* stream, const QString& prefix, const QString& text)
{
    hideProgress();
    const QByteArray head = lead(prefix);
    for (const QString& line : linesOf(text)) {
        const QByteArray bytes = head + line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    }
    // Line by line, also into a pipe: whoever reads it (a parent serving several terminals, a
    // log) sees each line when it happens.
    std::fflush(stream);
    showProgress();
}

void Console::report(const QString& prefix, const QString& text)
{
    if (m_quiet && !text.startsWith(QLatin1StringView("Result: ")))
        return;
    write(m_out, prefix, text);
}

void Console::error(const QString& prefix, const QString& text)
{
    write(m_err, prefix, text);
}

void Console::progress(const QString& prefix, const QString& text)
{
    if (m_quiet || m_mode == ProgressMode::None)
        return;
    if (m_mode == ProgressMode::Plain) {
        // The dots of a redrawn line only say that it moves; a log line says where it stands.
        static const QRegularExpression dots(QStringLiteral("[ .]+$"));
        QString line = text;
        line.remove(dots);
        if (line.isEmpty() || m_plainClock.elapsed() < m_plainIntervalMs)
            return;
        m_plainClock.restart();
        write(m_err, prefix, line);
        return;
    }
    hideProgress();
    m_progress = text.isEmpty() ? QString() : QString::fromLocal8Bit(lead(prefix)) + printable(text);
    showProgress();
}

std::optional<QString> Console::ask(const QString& prefix, const QString& question)
{
    hideProgress();
    const QByteArray prompt = lead(prefix) + printable(question).toLocal8Bit() + " [y/N] ";
    std::fwrite(prompt.constData(), 1, size_t(prompt.size()), m_err);
    std::fflush(m_err);
    QByteArray answer;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        if (answer.size() < 256)
            answer.append(char(c));
    showProgress();
    if (c == EOF && answer.isEmpty())
        return std::nullopt;
    return QString::fromLocal8Bit(answer).trimmed();
}

void Console::hideProgress()
{
    if (m_progress.isEmpty())
        return;
    std::fputs(kEraseLine, m_err);
    std::fflush(m_err);
}

void Console::showProgress()
{
    if (m_progress.isEmpty())
        return;
    const QByteArray bytes = kEraseLine + m_progress.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_err);
    std::fflush(m_err);
}

} // namespace tav::cli
