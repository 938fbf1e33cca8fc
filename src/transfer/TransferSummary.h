#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace tav {

// The files a transfer moved and those it could not, counted as it goes. Every "not" count that is
// not zero makes the outcome "with errors".
struct TransferCounts {
    int transferred = 0;    // files sent (download) or received (upload)
    int notTransferred = 0; // files that could not be sent or received, or that the terminal then
                            // listed with another size or not at all
    int deleted = 0;        // old files deleted on the terminal by the cleaning
    int notDeleted = 0;     // listed files the cleaning could not delete
    int deleteUnknown = 0;  // listed files whose DELE went and whose reply was lost with the connection
    int sendUnknown = 0;    // files whose sends a lost connection cut and that no new one could list
    int verified = 0;       // files whose size the terminal's listing confirmed
    int notVerified = 0;    // sent files whose listing could not be read
    qint64 bytes = 0;       // the size of the files transferred, for the rate of a closing summary
    // The time their transfers took, each from its command to its end; in microseconds, as a
    // fast transfer on a LAN takes less than a millisecond.
    qint64 microseconds = 0;

    bool withErrors() const
    {
        return notTransferred > 0 || notDeleted > 0 || deleteUnknown > 0 || sendUnknown > 0 ||
               notVerified > 0;
    }
    // Every file that did not end as it should, or of which it is not known.
    int failed() const { return notTransferred + notDeleted + deleteUnknown + sendUnknown + notVerified; }
};

// What the last download or upload did, for callers that act on the outcome rather than on the
// report lines (the command-line front end's exit status and its machine-readable result).
struct TransferSummary {
    bool ran = false; // got past the confirmation and the checks and began to transfer
    TransferCounts counts;
    bool completed = false;    // ran to its end: a download with its restart (or with it left out)
    QString halfDone;          // stopped half-way because the program is closing: what it left so
    QString backupFolder;      // the backup taken before the download, if any
    bool backupFailed = false; // the download ended before the cleaning: nothing was changed
    QStringList errors;        // the report lines that tell of a failure
    // A download's (or restore's) restart: "completed", "left out" or "failed" (empty where none
    // was due or the program began closing), and why it failed.
    QString restart;
    QString restartFailure;
    // A listing that FtpTimeout cut, in words ("timed out waiting for the listing of /fr0/APP
    // (FtpTimeout=30 s)"): the report keeps its decimal line, the command line's Result says this.
    QString listingTimeout;
    // A preview's plan (--dry-run): what would be deleted in the login directory, sent into it,
    // and sent to or deleted in "/fr0/ETC".
    struct Plan {
        QStringList deleted;
        QStringList sent;
        QStringList settingsSent;
        QStringList settingsDeleted;
        QMap<QString, QString> temporaryNames; // a staged download's: each sent file's temporary name
    };
    std::optional<Plan> plan;
    // The FTP layer's error numbers behind those lines, each once, in the order met: the command
    // line gives their meaning.
    QList<std::uint32_t> errorCodes;
    // A staged download (every file under a temporary name first, then swapped in).
    bool staged = false;
    double swapSeconds = -1;      // how long the swap took; -1 where it did not begin
    bool stagedUntouched = false; // it ended before the swap: the terminal's project is as it was
};

// Keeps `code` among the summary's error numbers (once).
void noteErrorCode(TransferSummary& summary, std::uint32_t code);

// "N file(s) could not be " + verb ("deleted", "sent", "received").
QString failureLine(int count, const QString& verb);

// The last line of a download that ran to its restart.
QString downloadEndLine(const TransferCounts& counts);
// The same of a restore, which is a download of a backup.
QString restoreEndLine(const TransferCounts& counts);

} // namespace tav
