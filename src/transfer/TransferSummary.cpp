/*
 * Words a transfer's closing report lines and gathers its error numbers. Both end lines hang on
 * withErrors(), so a single sent file whose listing could not be read already turns them to "with
 * errors".
 */
#include "transfer/TransferSummary.h"

namespace tav {

QString failureLine(int count, const QString& verb)
{
    return QStringLiteral("%1 file(s) could not be %2").arg(count).arg(verb);
}

void noteErrorCode(TransferSummary& summary, std::uint32_t code)
{
    // Zero is not kept; 5, 12, 5 leaves 5, 12.
    if (code != 0 && !summary.errorCodes.contains(code))
        summary.errorCodes << code;
}

QString downloadEndLine(const TransferCounts& counts)
{
    return counts.withErrors() ? QStringLiteral("Download completed with errors")
                               : QStringLiteral("Download Completed");
}

QString restoreEndLine(const TransferCounts& counts)
{
    return counts.withErrors() ? QStringLiteral("Restore completed with errors")
                               : QStringLiteral("Restore completed");
}

} // namespace tav
