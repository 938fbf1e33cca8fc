/*
 * Puts a backup back on the selected terminal by turning its files into a send plan for the
 * download routine; the transfer itself is not done here. One entry point lets the user pick from
 * the terminal's backups and hands the pick to the other, which takes a given backup directly.
 * That one asks the user, compares the terminals, locks the backup folder and checks the files, in
 * this order, and a step that fails ends it before the download starts. While the download runs,
 * the folder is marked as in use and as the one being restored.
 */
#include "transfer/Restore.h"

#include "link/FtpLink.h"
#include "storage/ProjectLock.h"
#include "transfer/Download.h"

namespace tav {

namespace {
const QString kTitle = QStringLiteral("Restore backup");
// How a backup's time is shown to the user: local time, to the second.
const QString kBackupTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
} // namespace

Restore::Restore(MainView& view, Dialogs& dialogs, const Config& config, const TerminalTable& terminals,
                 const FtpLink& link, Download& download, Backup& backup)
    : m_view(view)
    , m_dialogs(dialogs)
    , m_config(config)
    , m_terminals(terminals)
    , m_link(link)
    , m_download(download)
    , m_backup(backup)
{
}

// With no terminal selected this returns without a message. The backups are looked up before the
// connection is tested, so a user who is not connected still learns that there is none.
void Restore::restoreBackup()
{
    MainView& view = m_view;
    Dialogs& dialogs = m_dialogs;
    const QString address = m_terminals.selectedEntry();
    if (address.isEmpty())
        return;
    const QString root = backupRoot(m_config);
    const QString name = backupTerminalName(m_terminals, m_config);
    const QList<BackupManifest> backups = listBackups(root, name);
    if (backups.isEmpty()) {
        dialogs.messageBox(MessageRequest{
            QStringLiteral("No backup of %1 in %2").arg(address, terminalBackupFolder(root, name)), kTitle,
            MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Information});
        return;
    }
    // Without the connection the download's steps would only wait for a restart that never comes.
    if (m_link.connection() == kNoHandle || !view.controlEnabled(Control::Download)) {
        dialogs.messageBox(MessageRequest{QStringLiteral("Not connected to ") + address, kTitle,
                                          MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
        return;
    }
    ChoiceRequest choice{
        kTitle,
        QStringLiteral("Backups of %1, newest first:").arg(address),
        {QStringLiteral("Time"), QStringLiteral("Files"), QStringLiteral("Bytes"), QStringLiteral("Folder")},
        {}};
    // The rows are added in the order of `backups`, so the row chosen below is an index into that
    // list.
    for (const BackupManifest& backup : backups)
        choice.rows << QStringList{backup.time.toLocalTime().toString(kBackupTimeFormat),
                                   QString::number(backup.files.size()), QString::number(backup.bytes()),
                                   backup.folder};
    const std::optional<int> chosen = dialogs.choiceDialog(choice);
    // A cancelled dialog gives no value, and the program may have begun closing while the dialog
    // was open.
    if (!chosen || *chosen < 0 || *chosen >= backups.size() || view.closing())
        return;
    restoreFrom(backups[*chosen]);
}

// True means that the download was called, not that it succeeded: its outcome is not looked at
// here.
bool Restore::restoreFrom(const BackupManifest& backup)
{
    Dialogs& dialogs = m_dialogs;
    // Nothing is deleted on the terminal before the user has seen which backup goes back.
    if (!m_config.dryRun) {
        // A dry run skips just this question: the checks below and the call of the download still
        // take place.
        const MessageRequest question{
            QStringLiteral(
                "Restore the backup of %1 (%2 files) to %3? Its files replace the terminal's project.")
                .arg(backup.time.toLocalTime().toString(kBackupTimeFormat))
                .arg(backup.files.size())
                .arg(m_terminals.selectedEntry()),
            kTitle, MsgButtons::OkCancel, MsgAnswer::Cancel, MsgIcon::Question};
        if (dialogs.messageBox(question) != MsgAnswer::Ok)
            return false;
    }
    // Another terminal's project put on this one: refused, whichever way the backup was chosen.
    const quint16 defaultPort = defaultFtpPort(m_config);
    // Both names are built by backupTerminalName and compared without regard to case, so a host
    // name typed in other letters still counts as the same terminal.
    const QString selected = backupTerminalName(m_terminals, m_config);
    if (const QString owner = backupTerminalName(backup, defaultPort);
        owner.compare(selected, Qt::CaseInsensitive) != 0) {
        dialogs.messageBox(
            MessageRequest{QStringLiteral("The backup in %1 is one of %2, not of %3: it is not restored")
                               .arg(backup.folder, owner, selected),
                           kTitle, MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
        return false;
    }
    // Held to the end, so that no other process's keep limit removes the backup half-way.
    const ProjectLock reading(backupLockTarget(backup.folder), ProjectLock::Mode::Shared);
    // A damaged backup would empty the terminal and put the damage in its place.
    QString problem;
    if (reading.state() == ProjectLock::State::Busy)
        problem = ProjectLock::busyText(backup.folder);
    else if (reading.state() == ProjectLock::State::Unavailable)
        problem = reading.refusal();
    // A lock that was not obtained has already put its reason into `problem`, and the || then
    // skips backupIntact: the files are checked only while the shared lock is held.
    if (!problem.isEmpty() || !backupIntact(backup, problem)) {
        dialogs.messageBox(MessageRequest{problem, kTitle, MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
        return false;
    }
    SendPlan plan;
    SendPlan settings;
    for (const BackupFile& file : backup.files) {
        // `mid(4)` cuts off the folder, "APP/" being as long as "ETC/": "ETC/a.ini" is sent under
        // the name "a.ini", with both flags true because it is a settings file.
        const bool ini = file.path.startsWith(u"ETC/");
        (ini ? settings : plan) << SendItem{backup.folder + u'/' + file.path, file.path.mid(4), ini, ini};
    }
    // Both marks are set before the download starts and cleared after it has returned, so a new
    // return between these lines would have to clear them too.
    m_backup.setInUse(backup.folder);
    m_download.setRestoring(backup.folder);
    // The plan is the same whatever the argument says. The settings are appended last, so the ETC/
    // files come after the others.
    m_download.downloadFiles([&plan, &settings](bool) -> std::optional<SendPlan> { return plan + settings; },
                             true);
    m_download.setRestoring(QString());
    m_backup.setInUse(QString());
    return true;
}

} // namespace tav
