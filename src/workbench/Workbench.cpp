#include "workbench/Workbench.h"

#include "workbench/StoredSettings.h"

#include <QDir>

namespace tav {

Workbench::Workbench(MainView& view, Services services, Config config, QString programFolder)
    : m_ctx{view, services, std::move(config), {}, std::move(programFolder)}
    , m_link(m_ctx)
    , m_reachability(m_ctx, [this] { m_link.openConnection(); })
    , m_terminals(m_ctx, [this](const QString& address) { m_reachability.checkTerminal(address); })
    , m_projects(m_ctx)
    , m_restart(m_ctx, m_link)
    , m_backup(m_ctx)
    , m_download(m_ctx, m_link, m_projects, m_restart, m_backup)
    , m_restore(m_ctx, m_download, m_backup)
    , m_upload(m_ctx, m_link, m_projects)
{
    // While an FTP call blocks, the window goes on living: the same event pass as between files.
    m_ctx.services.ftp.setActivityHandler([this](const FtpActivity& activity) {
        const Upload::ListedFile& fetched = m_upload.listedFile();
        const State& state = m_ctx.state;
        const bool fetching = activity.total < 0 && !activity.sending && !activity.file.isEmpty();
        if (fetching && activity.file == fetched.name) {
            FtpActivity listed = activity;
            listed.total = fetched.size;
            m_ctx.view.showFileActivity(listed);
        } else if (fetching && activity.file == state.backupFile) {
            FtpActivity listed = activity;
            listed.total = state.backupFileSize;
            m_ctx.view.showFileActivity(listed);
        } else {
            m_ctx.view.showFileActivity(activity);
        }
        return m_ctx.view.letEventsRunInCall();
    });
    // A file's data goes only once the window shows the line of the file before it.
    m_ctx.services.ftp.setDataGate([this] { m_ctx.view.awaitRepaint(); });
}

Workbench::~Workbench()
{
    m_ctx.services.ftp.setActivityHandler({});
    m_ctx.services.ftp.setDataGate({});
}

void Workbench::load()
{
    m_link.openSession();
    // The store's open problem comes with the lists' own report lines.
    const StoredLists stored =
        loadStoredLists(m_ctx.services.settings, m_ctx.services.passwords, m_ctx.programFolder);
    for (const QString& line : stored.reportLines)
        m_ctx.view.addReport(line);
    // The configuration was read before the window was there to tell what in it is unusable.
    for (const QString& line : m_ctx.config.problems)
        m_ctx.view.addReport(line);
    m_projects.fill(stored.projects);
    m_terminals.fill(stored.terminals, stored.logins);
    m_ctx.state.paths.projectDir = stored.projectDir;
}

void Workbench::unload()
{
    m_link.closeConnection();
    m_link.closeSession();

    StoredLists lists;
    lists.projects = m_ctx.state.projects.entries;
    const QStringList& terminals = m_ctx.state.terminals.entries;
    for (int i = 0; i < terminals.size() && i < kTerminalCapacity; ++i) {
        lists.terminals << terminals[i];
        lists.logins << m_ctx.state.logins[i];
    }
    lists.projectDir = m_ctx.state.paths.projectDir;
    QStringList problems = saveStoredLists(m_ctx.services.settings, m_ctx.services.passwords, lists);
    problems.append(m_ctx.services.settings.flush());
    for (const QString& problem : std::as_const(problems)) {
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
    }
}

QString Workbench::backupFolderOfSelected()
{
    const QString address = m_ctx.state.terminals.selectedEntry();
    if (address.isEmpty())
        return QString();
    const QString folder = terminalBackupFolder(backupRoot(m_ctx.config), backupTerminalName(m_ctx));
    QDir().mkpath(folder);
    return folder;
}

void Workbench::downloadFromPicture()
{
    if (m_ctx.view.controlEnabled(Control::Download))
        runDownload();
}

void Workbench::uploadFromPicture()
{
    if (m_ctx.view.controlEnabled(Control::Upload))
        runUpload();
}

} // namespace tav
