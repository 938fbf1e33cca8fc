#include "transfer/TransferSummary.h"

namespace tav {

QString failureLine(int count, const QString& verb)
{
    return QStringLiteral("%1 file(s) could not be %2").arg(count).arg(verb);
}

QString downloadEndLine(const TransferCounts& counts)
{
    return counts.withErrors() ? QStringLiteral("Download completed with errors")
                               : QStringLiteral("Download Completed");
}

} // namespace tav
