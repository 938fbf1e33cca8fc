#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// What the last download or upload did, for callers that act on the outcome rather than on the
// report lines (the command-line front end's exit status and its machine-readable result).
struct TransferSummary {
    bool ran = false;       // got past the confirmation and the checks and began to transfer
    int failed = 0;         // files that could not be sent or received (or not verified)
    bool completed = false; // ran to its end: a download with its restart (or with it left out)
    int sent = 0;
    int received = 0;
    int deleted = 0;
    int verified = 0;
    QString backupFolder;      // the backup taken before the download, if any
    bool backupFailed = false; // the download ended before the cleaning: nothing was changed
    QStringList errors;        // the report lines that tell of a failure
};

} // namespace tav
