#pragma once

#include "link/FtpLink.h"
#include "link/Reachability.h"
#include "lists/ProjectList.h"
#include "lists/TerminalList.h"
#include "view/Context.h"
#include "transfer/Backup.h"
#include "transfer/Download.h"
#include "transfer/Restart.h"
#include "transfer/Restore.h"
#include "transfer/Upload.h"

namespace tav {

// The program's logic behind the main window: the state of the run and the event handlers of
// every control. The window (or the command-line front end) forwards its events here.
class Workbench {
public:
    Workbench(MainView& view, Services services, Config config, QString programFolder);
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    Context& context() { return m_ctx; }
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
    void checkSelectedTerminal() { m_reachability.checkTerminal(m_ctx.state.terminals.selectedEntry()); }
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

    QString supportUrl() const { return m_ctx.config.supportUrl; }

private:
    Context m_ctx;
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
