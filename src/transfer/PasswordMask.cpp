#include "transfer/PasswordMask.h"

#include "net/FtpService.h"
#include "view/Selections.h"

#include <QStringList>

#include <utility>

namespace tav {

namespace {
// From this length on a password is masked wherever it occurs.
constexpr qsizetype kMaskedAnywhere = 3;
// Line-end characters that may break an echo between two of its characters: one CR LF or CR NUL.
constexpr qsizetype kLineEndGap = 2;

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

// A NUL too: Telnet's bare CR is CR NUL, which a console may put in its echo where it wraps.
bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar(0);
}
} // namespace

const QString PasswordMask::kMask = QStringLiteral("********");

PasswordMask::PasswordMask(QString password)
    : m_password(std::move(password))
{
}

QString PasswordMask::feed(const QString& piece)
{
    if (m_password.isEmpty())
        return piece;
    const QString text = std::exchange(m_held, QString()) + piece;
    return m_password.size() >= kMaskedAnywhere ? feedAnywhere(text) : feedWholeWords(text);
}

QString PasswordMask::feedAnywhere(const QString& text)
{
    const qsizetype length = m_password.size();
    QString shown;
    shown.reserve(text.size());
    QString lineEnds; // those inside the occurrence being matched, shown after its mask
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == m_password[0]) {
            qsizetype matched = 0;
            qsizetype end = i;
            qsizetype gap = 0;
            lineEnds.clear();
            while (matched < length && end < text.size()) {
                const QChar c = text[end];
                if (c == m_password[matched]) {
                    ++matched;
                    gap = 0;
                } else if (isLineEnd(c) && gap < kLineEndGap) {
                    lineEnds += c;
                    ++gap;
                } else {
                    break;
                }
                ++end;
            }
            if (matched == length) {
                shown += kMask + lineEnds;
                i = end;
                continue;
            }
            if (end == text.size()) {
                // The text ends inside what may be the password: the next piece tells.
                m_held = text.mid(i);
                break;
            }
        }
        shown += text[i];
        ++i;
    }
    return shown;
}

QString PasswordMask::feedWholeWords(const QString& text)
{
    const qsizetype length = m_password.size();
    QString shown;
    shown.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!m_afterWord) {
            // How much of the password starts here.
            qsizetype matched = 0;
            while (matched < length && i + matched < text.size() && text[i + matched] == m_password[matched])
                ++matched;
            if (i + matched == text.size() && matched > 0) {
                // The text ends inside the password or right after it: the next piece tells.
                m_held = text.mid(i);
                break;
            }
            if (matched == length && !isWordCharacter(text[i + length])) {
                shown += kMask;
                i += length;
                m_afterWord = false; // the mask ends in '*'
                continue;
            }
        }
        m_afterWord = isWordCharacter(text[i]);
        shown += text[i];
        ++i;
    }
    return shown;
}

QString PasswordMask::flush()
{
    const QString held = std::exchange(m_held, QString());
    m_afterWord = false;
    // Only the whole password, standing at the text's end, is masked; a beginning of it is other
    // text, and hiding it would drop characters and tell how the password begins.
    return held == m_password && !held.isEmpty() ? kMask : held;
}

QString PasswordMask::masked(const QString& password, const QString& text)
{
    PasswordMask mask(password);
    QString shown = mask.feed(text);
    return shown + mask.flush(); // in this order: flush gives what feed held back
}

QString selectedTerminalPassword(const TerminalTable& terminals)
{
    const int index = terminals.list.selected;
    return index >= 0 && index < kTerminalCapacity ? terminals.logins[index].password : QString();
}

QString ftpTraceLine(const QString& password, bool sent, const QString& line)
{
    const QString arrow = sent ? QStringLiteral("--> ") : QStringLiteral("<-- ");
    // Whatever the password is (however short, however it stands), a PASS line shows only the mask.
    if (sent && line.left(4).compare(QLatin1StringView("PASS"), Qt::CaseInsensitive) == 0)
        return arrow + QStringLiteral("PASS ") + PasswordMask::kMask;
    QStringList lines = PasswordMask::masked(password, line).split(u'\n');
    for (QString& part : lines) {
        if (part.endsWith(u'\r'))
            part.chop(1);
        part = arrow + part;
    }
    return lines.join(u'\n');
}

QString terminalReply(const FtpService& ftp, const TerminalTable& terminals)
{
    return PasswordMask::masked(selectedTerminalPassword(terminals), ftp.lastResponse());
}

} // namespace tav
