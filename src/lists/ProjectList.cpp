#include "lists/ProjectList.h"

namespace tav {

namespace {
const QString kProjectExtension = QStringLiteral("ipp");
const QString kProjectFilter = QStringLiteral(" (*.ipp)|*.ipp");
} // namespace

void SplitProjectPath(const QString& projectText, ProjectPaths& paths, QChar separator)
{
    if (projectText.size() < 4)
        return;
    paths.ProjectFile = projectText;
    paths.ProjectFolder = projectText.left(projectText.size() - 4);
    const qsizetype p = paths.ProjectFolder.lastIndexOf(separator);
    if (p < 0)
        return;
    paths.RemoteProjectName = paths.ProjectFolder.mid(p + 1) + QStringLiteral(".ipp");
    paths.ProjectDir = paths.ProjectFolder.left(p + 1);
}

ProjectList::ProjectList(Context& ctx)
    : m_ctx(ctx)
{
}

void ProjectList::fill(const QStringList& entries)
{
    for (const QString& entry : entries)
        m_ctx.view.insertProject(m_ctx.view.projectCount(), entry);
    if (m_ctx.view.projectCount() > 0) {
        select(0);
        m_ctx.view.setControlVisible(Control::DeleteProg, true);
    }
}

void ProjectList::select(int index)
{
    m_ctx.view.setProjectIndex(index);
    SplitProjectPath();
}

bool ProjectList::BtOpenClick()
{
    return chooseFile(FileDialogKind::Open);
}

bool ProjectList::AskSaveProject()
{
    return chooseFile(FileDialogKind::SaveAs);
}

bool ProjectList::chooseFile(FileDialogKind kind)
{
    FileRequest request;
    request.kind = kind;
    request.defaultExtension = kProjectExtension;
    request.fileName = QString();
    request.flags = kOverwritePrompt;
    request.initialFolder = m_ctx.state.paths.ProjectDir;
    request.filter = kProjectFilter;
    const std::optional<QString> chosen = m_ctx.services.dialogs.fileDialog(request);
    if (!chosen || chosen->isEmpty())
        return false;

    MainView& view = m_ctx.view;
    for (int i = 0; i < view.projectCount(); ++i) {
        if (view.projectAt(i) == *chosen) {
            select(i);
            return true;
        }
    }
    view.insertProject(0, *chosen);
    select(0);
    // A user expects to be able to remove what was just added.
    view.setControlVisible(Control::DeleteProg, true);
    return true;
}

void ProjectList::DeleteProgClick()
{
    MainView& view = m_ctx.view;
    const int n = view.projectCount();
    const int k = view.projectIndex();
    if (n == 0) {
        view.setControlVisible(Control::DeleteProg, false);
        return;
    }
    if (k < 0)
        return; // nothing selected (text typed into the box): nothing to remove
    for (int i = k; i <= n - 2; ++i)
        view.setProjectAt(i, view.projectAt(i + 1));
    view.removeProject(n - 1);
    if (view.projectCount() == 0)
        view.setControlVisible(Control::DeleteProg, false);
}

} // namespace tav
