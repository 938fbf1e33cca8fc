#include "transfer/Download.h"

#include "link/FtpLink.h"
#include "link/RemoteListing.h"
#include "lists/ProjectList.h"
#include "platform/ErrorCodes.h"
#include "platform/LocalProjectFiles.h"
#include "platform/ProjectLock.h"
#include "shared/ProgressLine.h"
#include "transfer/PasswordMask.h"
#include "transfer/Restart.h"

#include <QFileInfo>

namespace tav {

namespace {
const QString kEtcDirectory = QStringLiteral("/fr0/ETC");
// The terminal's reply is read into a buffer of this many characters, its closing NUL included.
constexpr qsizetype kResponseBufferLength = 2048;
} // namespace

bool isIniFileName(const QString& name)
{
    return name.right(3).toUpper() == QLatin1String("INI");
}

Download::Download(Context& ctx, FtpLink& link, ProjectList& projects, Restart& restart)
    : m_ctx(ctx)
    , m_link(link)
    , m_projects(projects)
    , m_restart(restart)
{
}

void Download::BtHmi_DownloadClick()
{
    MainView& view = m_ctx.view;
    m_summary = {};
    if (view.projectText().isEmpty())
        m_projects.BtOpenClick();

    const MessageRequest confirmation{
        QStringLiteral("Download ") + view.projectText() + QStringLiteral(" into ") + view.terminalText() +
            QStringLiteral(" ?"),
        QStringLiteral("Downloading"), MsgButtons::OkCancel, MsgAnswer::Ok, MsgIcon::None};
    if (m_ctx.services.dialogs.messageBox(confirmation) != MsgAnswer::Ok)
        return;
    m_projects.SplitProjectPath();
    DownloadProject();
}

QString Download::terminalPassword() const
{
    const int index = m_ctx.view.terminalIndex();
    return index >= 0 && index < kHmiCapacity ? m_ctx.state.HmiLogins[index].PW : QString();
}

bool Download::projectReady() const
{
    // A text too short to derive from, or one without a folder, leaves paths of an earlier project
    // in place; sending those would put the wrong project on the terminal.
    const QString text = m_ctx.view.projectText();
    const ProjectPaths& paths = m_ctx.state.paths;
    if (text.size() < 4 || !text.contains(u'/') || paths.ProjectFile != text)
        return false;
    return QFileInfo(paths.ProjectFile).isFile();
}

void Download::refuse(const QString& text)
{
    m_ctx.services.dialogs.messageBox(
        MessageRequest{text, QStringLiteral("Downloading"), MsgButtons::Ok, MsgAnswer::Ok, MsgIcon::Warning});
}

bool Download::readCleaningListing(QStringList& names)
{
    MainView& view = m_ctx.view;
    FtpService& ftp = m_ctx.services.ftp;
    const ListingResult listing = ReadRemoteListing(
        ftp, m_ctx.state.FtpConnection, QStringLiteral("*.*"), 3, [&](const std::optional<QString>& name) {
            if (!name)
                return true;
            // A name such as "../x" would delete a file outside the login directory.
            if (!isSafeRemoteName(*name))
                view.AddReport(QStringLiteral("Skipped unsafe file name: ") + *name);
            else
                names << *name;
            return true;
        });
    switch (listing.end) {
    case ListingEnd::Complete:
    case ListingEnd::Stopped:
        return true;
    case ListingEnd::NotStarted:
        view.AddReport(listingFailureLine(ftp.lastError()));
        return false;
    case ListingEnd::Failed:
        view.AddReport(listingFailureLine(listing.error));
        return false;
    }
    return false;
}

void Download::send(const QString& localPath, const QString& remoteName, TransferType type)
{
    if (!m_ctx.services.ftp.FtpPutFileA(m_ctx.state.FtpConnection, localPath, remoteName, type)) {
        ++m_summary.counts.notTransferred;
        return;
    }
    ++m_summary.counts.transferred;
    m_ctx.view.AddReport(remoteName);
    progressStep(m_ctx.view, caption::Downloading);
}

void Download::DownloadProject()
{
    MainView& view = m_ctx.view;
    FtpService& ftp = m_ctx.services.ftp;
    const ProjectPaths& paths = m_ctx.state.paths;
    m_summary = {};

    // Refused before the cleaning: it would empty the terminal with nothing to put in its place.
    if (!projectReady()) {
        refuse(QStringLiteral("Project file not found: ") + view.projectText());
        return;
    }
    const ProjectLock lock(paths.ProjectFile, ProjectLock::Mode::Shared);
    if (lock.state() == ProjectLock::State::Busy) {
        refuse(ProjectLock::busyText(paths.ProjectFile));
        return;
    }
    LocalProjectFiles local;
    if (const QString link = foreignLinkRefusal(paths.ProjectFile, paths.ProjectFolder); !link.isEmpty()) {
        refuse(link);
        return;
    }
    if (!local.open(paths.ProjectFile, paths.ProjectFolder)) {
        refuse(local.refusal());
        return;
    }

    enterBusyForDownload(view);
    m_summary.ran = true;
    for (const QString& name : local.skipped())
        view.AddReport(QStringLiteral("Skipped (not a regular file of the project folder): ") + name);

    // A listing that could not be read to its end may have hidden files: nothing is deleted, and
    // nothing is sent into a directory that still holds the old project.
    QStringList remoteNames;
    if (!readCleaningListing(remoteNames)) {
        m_restart.closingSteps();
        return;
    }

    // A close stops the routine between two files, or inside one (its FTP call then fails).
    TransferCounts& counts = m_summary.counts;
    for (const QString& name : remoteNames) {
        if (view.closing()) {
            m_summary.halfDone = QStringLiteral("the terminal's login directory is partly emptied (%1 of %2 "
                                                "files deleted) and holds no new project")
                                     .arg(counts.deleted)
                                     .arg(remoteNames.size());
            return;
        }
        if (ftp.FtpDeleteFileA(m_ctx.state.FtpConnection, name)) {
            ++counts.deleted;
        } else {
            ++counts.notDeleted;
            if (ftp.lastError() == err::ExtendedError)
                view.AddReport(PasswordMask::masked(
                    terminalPassword(), ftp.InternetGetLastResponseInfoA().left(kResponseBufferLength - 1)));
        }
        progressStep(view, caption::Cleaning);
    }
    if (counts.notDeleted > 0)
        view.AddReport(failureLine(counts.notDeleted, QStringLiteral("deleted")));

    QList<LocalProjectFiles::Source> companionFiles;
    QList<LocalProjectFiles::Source> iniFiles;
    for (const LocalProjectFiles::Source& file : local.folderFiles()) {
        if (!view.letEventsRun())
            return;
        (isIniFileName(file.name) ? iniFiles : companionFiles) << file;
    }

    const qsizetype files = 1 + companionFiles.size() + iniFiles.size();
    // False when the program is closing: the routine stops there and says what it left.
    const auto sendOne = [&](const QString& localPath, const QString& remoteName, TransferType type) {
        if (!view.closing())
            send(localPath, remoteName, type);
        if (!view.closing())
            return true;
        m_summary.halfDone = QStringLiteral("the terminal holds %1 of the project's %2 files (%3 not or "
                                            "partly sent) and was not restarted")
                                 .arg(counts.transferred)
                                 .arg(files)
                                 .arg(remoteName);
        return false;
    };
    view.setProgressText(caption::Downloading);
    if (!sendOne(local.projectPath(), paths.RemoteProjectName, TransferType::Binary))
        return;
    for (const LocalProjectFiles::Source& file : companionFiles) {
        view.repaintWindow();
        if (!sendOne(file.path, file.name, TransferType::Binary))
            return;
    }
    ftp.FtpSetCurrentDirectoryA(m_ctx.state.FtpConnection, kEtcDirectory);
    for (const LocalProjectFiles::Source& file : iniFiles) {
        if (!sendOne(file.path, file.name, TransferType::Ascii))
            return;
    }
    local.close();
    if (counts.notTransferred > 0)
        view.AddReport(failureLine(counts.notTransferred, QStringLiteral("sent")));

    m_link.closeConnection();
    m_restart.RestartHmi(counts);
    m_summary.completed = m_restart.completed();
    if (view.closing() && !m_summary.completed)
        m_summary.halfDone = QStringLiteral("every file was sent; the restart was not finished");
}

} // namespace tav
