#include "transfer/PasswordMask.h"

#include <utility>

namespace tav {

namespace {
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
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
    if (m_held.isEmpty())
        return {};
    m_held.clear();
    m_afterWord = false;
    return kMask;
}

QString PasswordMask::masked(const QString& password, const QString& text)
{
    PasswordMask mask(password);
    return mask.feed(text) + mask.flush();
}

} // namespace tav
