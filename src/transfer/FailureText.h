#pragma once

#include "net/FtpService.h"
#include "transfer/TransferSummary.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <QString>

namespace tav {

// A name shown on one report line: CR, LF and NUL as the escapes \r, \n and \0, never as a
// line break of the report.
QString visibleName(QString name);

// The cause of the FTP call that has just failed, in words: the terminal's own reply to a refusal
// (the password masked), the FTP layer's words for a local or stalled failure ("No space left on
// device (/path)"), else the meaning of the number with the number. `terminals`: whose password to mask.
QString ftpFailureCause(const FtpService& ftp, const TerminalTable& terminals);

// The last call failed on a data connection that moved too little (its words say how little).
bool lastCallStalled(const FtpService& ftp);

// The report line of one file that the last call could not move: a stall names the file and the
// stall ("NAME: less than 1 KiB in 30 s"), any other failure `verb` with the name and the cause
// ("Not received: NAME (...)").
QString fileFailureLine(const FtpService& ftp, const TerminalTable& terminals, const QString& verb,
                        const QString& name);

// The error number that a failure line keeps in the summary: 0 where a local failure's words say all.
std::uint32_t failureCodeToKeep(const FtpService& ftp);
// The file and the last call's cause for a closing count line: "A.DAT (550 Cannot store A.DAT.)".
QString fileFailureEntry(const FtpService& ftp, const TerminalTable& terminals, const QString& name);

// Reports that line as a failure and keeps the call's error number in the summary.
void reportFileFailure(MainView& view, const FtpService& ftp, const TerminalTable& terminals,
                       TransferSummary& summary, const QString& verb, const QString& name);
// The same for the summary alone, without a report line; the file and its cause for a closing
// count line: "A.DAT (550 Cannot store A.DAT.)".
QString noteFileFailure(const FtpService& ftp, const TerminalTable& terminals, TransferSummary& summary,
                        const QString& verb, const QString& name);

} // namespace tav
