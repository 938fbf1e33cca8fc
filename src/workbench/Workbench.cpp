/*
 * Wires the lists, the FTP link and the transfer routines over one shared configuration and run
 * state, and carries that state between the settings store and the window. The constructor hooks
 * the FTP service to the view, so that progress is drawn and events run during a call; the
 * destructor unhooks it. load() fills the lists from the store, and unload() closes the link
 * before it writes them back.
 */
#include "workbench/Workbench.h"

#include "workbench/StoredSettings.h"

#include <QDir>

namespace tav {

// Members are built in the header's order, so the configuration and the state exist before the
// lists and routines that are handed them, and m_link before those that take it. The initialisers
// read m_config, as the parameter has been moved from.
Workbench::Workbench(MainView& view, Services services, Config config, QString programFolder)
    : m_view(view)
    , m_services(services)
    , m_config(std::move(config))
    , m_programFolder(std::move(programFolder))
    , m_link(m_view, services.ftp, m_config, m_state.terminals, m_state.ftp)
    , m_reachability(m_view, services.icmp, services.adapters, services.dialogs, m_config,
                     [this] { m_link.openConnection(); })
    , m_terminals(m_view, services.dialogs, m_config, m_state.terminals,
                  [this](const QString& address) { m_reachability.checkTerminal(address); })
    , m_projects(m_view, services.dialogs, m_state.projects, m_state.paths)
    , m_restart(m_view, services.telnet, services.dialogs, m_config, m_state.terminals, m_link)
    , m_backup(m_view, services.ftp, m_link, m_config, m_state.terminals)
    , m_download(m_view, services.ftp, services.dialogs, m_config, m_state.terminals, m_state.paths, m_link,
                 m_projects, m_restart, m_backup)
    , m_restore(m_view, services.dialogs, m_config, m_state.terminals, m_link, m_download, m_backup)
    , m_upload(m_view, services.ftp, services.dialogs, m_config, m_state.terminals, m_state.paths, m_link,
               m_projects)
{
    // While an FTP call blocks, the window goes on living: the same event pass as between files.
    m_services.ftp.setActivityHandler([this](const FtpActivity& activity) {
        const Upload::ListedFile& fetched = m_upload.listedFile();
        const FetchedFile& backedUp = m_backup.fetchedFile();
        // A negative total means the size is unknown. If the upload's listing gave 5000 for the
        // named file, a copy with total 5000 is shown; the backup's file is tried only when the
        // upload's name does not match.
        const bool fetching = activity.total < 0 && !activity.sending && !activity.file.isEmpty();
        if (fetching && activity.file == fetched.name) {
            FtpActivity listed = activity;
            listed.total = fetched.size;
            m_view.showFileActivity(listed);
        } else if (fetching && activity.file == backedUp.name) {
            FtpActivity listed = activity;
            listed.total = backedUp.size;
            m_view.showFileActivity(listed);
        } else {
            m_view.showFileActivity(activity);
        }
        return m_view.letEventsRunInCall();
    });
    // A file's data goes only once the window shows the line of the file before it.
    m_services.ftp.setDataGate([this] { m_view.awaitRepaint(); });
}

Workbench::~Workbench()
{
    // Both handlers capture this, and the service is owned elsewhere, so it may outlive the
    // workbench.
    m_services.ftp.setActivityHandler({});
    m_services.ftp.setDataGate({});
}

void Workbench::load()
{
    // Must precede filling the terminal list, whose check of the first terminal can open a
    // connection through m_link.
    m_link.openSession();
    // The store's open problem comes with the lists' own report lines.
    const StoredLists stored = loadStoredLists(m_services.settings, m_services.passwords, m_programFolder);
    for (const QString& line : stored.reportLines)
        m_view.addReport(line);
    // The configuration was read before the window was there to tell what in it is unusable.
    for (const QString& line : m_config.problems)
        m_view.addReport(line);
    m_projects.fill(stored.projects);
    m_terminals.fill(stored.terminals, stored.logins);
    m_state.paths.projectDir = stored.projectDir;
}

void Workbench::unload()
{
    m_link.closeConnection();
    m_link.closeSession();

    StoredLists lists;
    lists.projects = m_state.projects.entries;
    const QStringList& terminals = m_state.terminals.list.entries;
    // Entry and login are copied together to keep both lists the same length; entries past
    // kTerminalCapacity are not stored.
    for (int i = 0; i < terminals.size() && i < kTerminalCapacity; ++i) {
        lists.terminals << terminals[i];
        lists.logins << m_state.terminals.logins[i];
    }
    lists.projectDir = m_state.paths.projectDir;
    QStringList problems = saveStoredLists(m_services.settings, m_services.passwords, lists);
    // saveStoredLists() leaves the flush to its caller; empty results are skipped below.
    problems.append(m_services.settings.flush());
    for (const QString& problem : std::as_const(problems)) {
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
    }
}

QString Workbench::backupFolderOfSelected()
{
    const QString address = m_state.terminals.selectedEntry();
    // Returns before mkpath(), so no folder is made when no terminal is selected.
    if (address.isEmpty())
        return QString();
    const QString folder =
        terminalBackupFolder(backupRoot(m_config), backupTerminalName(m_state.terminals, m_config));
    QDir().mkpath(folder);
    return folder;
}

void Workbench::downloadFromPicture()
{
    // The button's state is asked at the click, so the picture keeps none of its own.
    if (m_view.controlEnabled(Control::Download))
        runDownload();
}

void Workbench::uploadFromPicture()
{
    if (m_view.controlEnabled(Control::Upload))
        runUpload();
}

} // namespace tav
