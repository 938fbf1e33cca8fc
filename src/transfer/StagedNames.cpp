/*
 * Recognises and hands out temporary names. One upper-cased set holds the names to avoid and those
 * handed out, so take() must see a directory's listing before next() draws names for it.
 */
#include "transfer/StagedNames.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace tav {

namespace {
constexpr std::uint32_t kNameCount = 1u << 20; // five hexadecimal digits
} // namespace

bool isStagedName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^~TV[0-9A-F]{5}\\.TMP$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(name).hasMatch();
}

StagedNames::StagedNames(const QStringList& taken)
    : m_next(QRandomGenerator::global()->bounded(kNameCount))
{
    take(taken);
}

void StagedNames::take(const QStringList& names)
{
    for (const QString& name : names)
        m_taken.insert(name.toUpper());
}

QString StagedNames::next()
{
    while (m_given < kNameCount) {
        // Padded to five digits: number 0x2A gives "~TV0002A.TMP".
        const QString name = QStringLiteral("~TV%1.TMP").arg(m_next, 5, 16, QChar(u'0')).toUpper();
        m_next = (m_next + 1) % kNameCount;
        // Skipped names count too, so each number is tried at most once and the loop ends.
        ++m_given;
        if (!m_taken.contains(name)) {
            m_taken.insert(name);
            return name;
        }
    }
    return QString();
}

} // namespace tav
