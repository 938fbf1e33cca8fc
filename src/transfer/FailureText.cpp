/*
 * Puts the last failed FTP call into words for a report line, a closing count line or the summary.
 * The functions take the error number, text and reply from the FtpService they are given, so they
 * belong right after the failed call, before another one on that service. ftpFailureCause picks
 * the wording, lastCallStalled singles out stalls, and the two note and report functions add the
 * result to the summary.
 */
#include "transfer/FailureText.h"

#include "net/ErrorCodes.h"
#include "net/ErrorText.h"
#include "transfer/PasswordMask.h"
#include "transfer/Verify.h"

namespace tav {

QString visibleName(QString name)
{
    // The name came by value, so the chained replacements change only this copy.
    return name.replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(QChar(0), QStringLiteral("\\0"));
}

QString ftpFailureCause(const FtpService& ftp, const TerminalTable& terminals)
{
    const std::uint32_t error = ftp.lastError();
    // The reply is trimmed because callers put it inside parentheses on one line.
    if (error == err::ExtendedError)
        return terminalReply(ftp, terminals).trimmed();
    if (const QString text = ftp.lastErrorText(); !text.isEmpty())
        return text;
    const QString meaning = errorMeaning(error);
    // A number without a known meaning stands alone, such as "12345"; otherwise the meaning comes
    // first, then a comma and the number.
    return meaning.isEmpty() ? QString::number(error)
                             : meaning + QStringLiteral(", ") + QString::number(error);
}

bool lastCallStalled(const FtpService& ftp)
{
    // A timeout without words of its own is no stall here and gets the usual verb, meaning and
    // number.
    return ftp.lastError() == err::Timeout && !ftp.lastErrorText().isEmpty();
}

QString fileFailureLine(const FtpService& ftp, const TerminalTable& terminals, const QString& verb,
                        const QString& name)
{
    if (lastCallStalled(ftp))
        return visibleName(name) + QStringLiteral(": ") + ftp.lastErrorText();
    return verb + QStringLiteral(": ") + visibleName(name) + QStringLiteral(" (") +
           ftpFailureCause(ftp, terminals) + u')';
}

std::uint32_t failureCodeToKeep(const FtpService& ftp)
{
    // A local failure's words say all; a stall's number is the one its users know.
    return ftp.lastErrorText().isEmpty() || ftp.lastError() == err::Timeout ? ftp.lastError() : 0;
}

QString fileFailureEntry(const FtpService& ftp, const TerminalTable& terminals, const QString& name)
{
    if (lastCallStalled(ftp))
        return visibleName(name) + QStringLiteral(": ") + ftp.lastErrorText();
    return visibleName(name) + QStringLiteral(" (") + ftpFailureCause(ftp, terminals) + u')';
}

QString noteFileFailure(const FtpService& ftp, const TerminalTable& terminals, TransferSummary& summary,
                        const QString& verb, const QString& name)
{
    summary.errors << fileFailureLine(ftp, terminals, verb, name);
    // Line, code and returned entry must describe the same failure, so no FTP call may come
    // between them.
    noteErrorCode(summary, failureCodeToKeep(ftp));
    return fileFailureEntry(ftp, terminals, name);
}

void reportFileFailure(MainView& view, const FtpService& ftp, const TerminalTable& terminals,
                       TransferSummary& summary, const QString& verb, const QString& name)
{
    reportFailure(view, summary, fileFailureLine(ftp, terminals, verb, name));
    noteErrorCode(summary, failureCodeToKeep(ftp));
}

} // namespace tav
