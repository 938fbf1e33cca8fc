#pragma once

#include "transfer/Backup.h"
#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

namespace tav {

class Download;
class FtpLink;

// Puts a backup back on the terminal through the download's own steps: its backup first, the
// cleaning, APP/ in TYPE I, ETC/ to "/fr0/ETC" in TYPE I too (the terminal's own bytes go back as
// they were), the verification, restart and reconnection.
class Restore {
public:
    Restore(MainView& view, Dialogs& dialogs, const Config& config, const TerminalTable& terminals,
            const FtpLink& link, Download& download, Backup& backup);

    // Asks first (which backup, its time and files, to which terminal), then checks that the
    // backup is whole (every file with its manifest's size and hash) before anything on the
    // terminal is touched. False when it did not start.
    bool restoreFrom(const BackupManifest& backup);
    // "Restore backup..." of the terminal list: the selected terminal's backups, newest first, to
    // choose from; the chosen one is restored once the user has confirmed it.
    void restoreBackup();

private:
    MainView& m_view;
    Dialogs& m_dialogs;
    const Config& m_config;
    const TerminalTable& m_terminals;
    const FtpLink& m_link; // whether there is a connection
    Download& m_download;
    Backup& m_backup;
};

} // namespace tav
