#pragma once

#include <QString>

namespace tav {

// What the last download or upload did, for callers that act on the outcome rather than on the
// report lines (the command-line front end's exit status).
struct TransferSummary {
    bool ran = false;       // got past the confirmation and the checks and began to transfer
    int failed = 0;         // files that could not be sent or received
    bool completed = false; // ran to its end: a download with its restart (or with it left out)
    QString halfDone;       // stopped half-way because the program is closing: what it left so
};

} // namespace tav
