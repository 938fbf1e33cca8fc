#include "transfer/Restore.h"

#include "transfer/Download.h"

namespace tav {

namespace {
const QString kTitle = QStringLiteral("Restore backup");
} // namespace

Restore::Restore(Context& ctx, Download& download, Backup& backup)
    : m_ctx(ctx)
    , m_download(download)
    , m_backup(backup)
{
}

bool Restore::RestoreBackup(const BackupManifest& backup)
{
    Dialogs& dialogs = m_ctx.services.dialogs;
    if (!m_ctx.config.dryRun) {
        const MessageRequest question{QStringLiteral("Restore ") + backup.folder + QStringLiteral(" into ") +
                                          m_ctx.view.terminalText() + QStringLiteral(" ?"),
                                      kTitle, MsgButtons::OkCancel, MsgAnswer::Ok, MsgIcon::None};
        if (dialogs.messageBox(question) != MsgAnswer::Ok)
            return false;
    }
    // A damaged backup would empty the terminal and put the damage in its place.
    QString problem;
    if (!backupIntact(backup, problem)) {
        dialogs.messageBox(MessageRequest{problem, kTitle, MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
        return false;
    }
    SendPlan plan;
    SendPlan settings;
    for (const BackupFile& file : backup.files) {
        const bool ini = file.path.startsWith(u"ETC/");
        (ini ? settings : plan) << SendItem{backup.folder + u'/' + file.path, file.path.mid(4), ini};
    }
    m_backup.setInUse(backup.folder);
    m_download.DownloadFiles([&plan, &settings]() -> std::optional<SendPlan> { return plan + settings; },
                             true);
    m_backup.setInUse(QString());
    return true;
}

} // namespace tav
