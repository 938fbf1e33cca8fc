#pragma once

#include "link/FtpLink.h"
#include "link/Reachability.h"
#include "lists/ProjectList.h"
#include "lists/TerminalList.h"
#include "net/AdapterService.h"
#include "net/FtpService.h"
#include "net/IcmpService.h"
#include "net/TcpClient.h"
#include "storage/PasswordProtector.h"
#include "storage/SettingsStore.h"
#include "transfer/Backup.h"
#include "transfer/Download.h"
#include "transfer/Restart.h"
#include "transfer/Restore.h"
#include "transfer/Upload.h"
#include "view/Config.h"
#include "view/Selections.h"

namespace tav {

// The platform services the logic calls; owned by whoever builds the workbench, which hands each
// list and routine the ones it calls.
struct Services {
    FtpService& ftp;
    IcmpService& icmp;
    AdapterService& adapters;
    TcpClient& telnet;
    SettingsStore& settings;
    PasswordProtector& passwords;
    Dialogs& dialogs;
};

// The state of the run that the lists change and the routines read: held here, in one place, and
// handed to each list and routine as far as it uses it. Only the list that changes a piece gets it
// to change (the terminal list its table, the project list its entries and paths, the link the
// handles); the routines get it read-only and change the connection only through the link. The
// window runs one routine at a time (RoutineThread), so no two of them ever work on it at once.
struct RunState {
    TerminalTable terminals;
    // List_ProgHMI's entries; the text in the box is the user's (MainView::projectText).
    ShownList projects;
    ProjectPaths paths;
    FtpHandles ftp;
};

// The program's logic behind the main window: the state of the run and the event handlers of
// every control. The window (or the command-line front end) forwards its events here. It owns the
// configuration and the run state and builds every list and routine over the pieces each uses.
class Workbench {
public:
    Workbench(MainView& view, Services services, Config config, QString programFolder);
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    MainView& view() { return m_view; }
    Dialogs& dialogs() { return m_services.dialogs; }
    // The configuration; the routines read it, the front ends set it before a run.
    Config& config() { return m_config; }
    const Config& config() const { return m_config; }
    // The run state, for a front end (or its test) that sets it up between routines.
    RunState& state() { return m_state; }
    const RunState& state() const { return m_state; }
    FtpLink& link() { return m_link; }
    Reachability& reachability() { return m_reachability; }
    TerminalList& terminals() { return m_terminals; }
    ProjectList& projects() { return m_projects; }
    const Download& download() const { return m_download; }
    Download& download() { return m_download; }
    const Upload& upload() const { return m_upload; }
    Backup& backup() { return m_backup; }
    Restore& restore() { return m_restore; }

    // Start-up: the internet session, the project list, the terminal list (with the check of the
    // first terminal) and the stored start folder.
    void load();
    // Shutdown: the connection, the session, then the settings.
    void unload();

    void selectTerminal(int index) { m_terminals.onClick(index); }
    void checkSelectedTerminal() { m_reachability.checkTerminal(m_state.terminals.selectedEntry()); }
    void addEnteredTerminal() { m_terminals.addEnteredTerminal(); }
    void deleteTerminal() { m_terminals.deleteTerminal(); }
    void selectProject(int index) { m_projects.onClick(index); }
    void openProject() { m_projects.openProject(); }
    void deleteProject() { m_projects.deleteProject(); }
    void runDownload() { m_download.runDownload(); }
    void runUpload() { m_upload.runUpload(); }
    void restoreBackup() { m_restore.restoreBackup(); }
    // The folder of the selected terminal's backups (made when missing); empty without a terminal.
    QString backupFolderOfSelected();
    // The large pictures act only while their button is enabled.
    void downloadFromPicture();
    void uploadFromPicture();

    QString supportUrl() const { return m_config.supportUrl; }

private:
    MainView& m_view;
    Services m_services;
    Config m_config;
    RunState m_state;
    QString m_programFolder; // the folder that holds the executable
    FtpLink m_link;
    Reachability m_reachability;
    TerminalList m_terminals;
    ProjectList m_projects;
    Restart m_restart;
    Backup m_backup;
    Download m_download;
    Restore m_restore;
    Upload m_upload;
};

} // namespace tav
