#pragma once

#include "storage/ProjectLock.h"

namespace tav {

// Keeps two transfers off one terminal, across windows and processes: a lock of the project
// lock's folder and rules, named after the terminal's address and FTP port, held by a download
// (its backup, cleaning, sends and restart), a restore, an upload or a backup for as long as it
// works on the terminal. Always alone: a terminal's project is read or changed by one at a time.
class TerminalLock : public ProjectLock {
public:
    // `shown` is the terminal as the list names it; `host` and `ftpPort` what it is reached at.
    TerminalLock(const QString& shown, const QString& host, quint16 ftpPort);

    // The refusal of a second transfer on the terminal.
    static QString busyText(const QString& shown);
    // The lock file's name for the terminal: the same for every spelling of the host's case.
    static QByteArray fileName(const QString& host, quint16 ftpPort);
};

} // namespace tav
