#pragma once

#include <QString>

namespace tav {

// The files a transfer moved and those it could not, counted as it goes. Every count that is not
// zero makes the outcome "with errors"; a later check (a verification, say) adds a field here and
// to the two functions below.
struct TransferCounts {
    int transferred = 0;    // files sent (download) or received (upload)
    int notTransferred = 0; // files that could not be sent or received
    int deleted = 0;        // old files deleted on the terminal by the cleaning
    int notDeleted = 0;     // listed files the cleaning could not delete

    bool withErrors() const { return notTransferred > 0 || notDeleted > 0; }
};

// What the last download or upload did, for callers that act on the outcome rather than on the
// report lines (the command-line front end's exit status).
struct TransferSummary {
    bool ran = false; // got past the confirmation and the checks and began to transfer
    TransferCounts counts;
    bool completed = false; // ran to its end: a download with its restart (or with it left out)
    QString halfDone;       // stopped half-way because the program is closing: what it left so
};

// "N file(s) could not be " + verb ("deleted", "sent", "received").
QString failureLine(int count, const QString& verb);

// The last line of a download that ran to its restart.
QString downloadEndLine(const TransferCounts& counts);

} // namespace tav
