#include "lists/ProjectList.h"

#include <algorithm>

namespace tav {

namespace {
const QString kProjectExtension = QStringLiteral("ipp");
const QString kProjectFilter = QStringLiteral(" (*.ipp)|*.ipp");
} // namespace

void splitProjectPath(const QString& projectText, ProjectPaths& paths, QChar separator)
{
    if (projectText.size() < 4)
        return;
    paths.projectFile = projectText;
    paths.projectFolder = projectText.left(projectText.size() - 4);
    const qsizetype p = paths.projectFolder.lastIndexOf(separator);
    if (p < 0)
        return;
    paths.remoteProjectName = paths.projectFolder.mid(p + 1) + QStringLiteral(".ipp");
    paths.projectDir = paths.projectFolder.left(p + 1);
}

ProjectList::ProjectList(MainView& view, Dialogs& dialogs, ShownList& entries, ProjectPaths& paths)
    : m_view(view)
    , m_dialogs(dialogs)
    , m_list(entries)
    , m_paths(paths)
{
}

void ProjectList::fill(const QStringList& entries)
{
    ShownList& list = m_list;
    for (const QString& entry : entries) {
        m_view.insertProject(int(list.entries.size()), entry);
        list.entries << entry;
    }
    if (!list.entries.isEmpty()) {
        select(0);
        m_view.setControlVisible(Control::DeleteProject, true);
    }
}

void ProjectList::select(int index)
{
    ShownList& list = m_list;
    list.selected = index >= 0 && index < list.entries.size() ? index : -1;
    m_view.setProjectIndex(list.selected);
    // The box now shows the entry.
    tav::splitProjectPath(list.selectedEntry(), m_paths);
}

int ProjectList::selectedIndex() const
{
    // Text typed into the box that differs from the selected entry means no entry is selected.
    const ShownList& list = m_list;
    if (list.selected < 0 || list.selectedEntry() != m_view.projectText())
        return -1;
    return list.selected;
}

bool ProjectList::openProject()
{
    return chooseFile(FileDialogKind::Open);
}

bool ProjectList::askSaveProject()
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
    request.initialFolder = m_paths.projectDir;
    request.filter = kProjectFilter;
    const std::optional<QString> chosen = m_dialogs.fileDialog(request);
    if (!chosen || chosen->isEmpty())
        return false;

    MainView& view = m_view;
    ShownList& list = m_list;
    const qsizetype known = list.entries.indexOf(*chosen);
    if (known >= 0) {
        select(int(known));
        return true;
    }
    list.entries.insert(0, *chosen);
    if (list.selected >= 0)
        ++list.selected; // the selected entry moved down with the others
    view.insertProject(0, *chosen);
    select(0);
    // A user expects to be able to remove what was just added.
    view.setControlVisible(Control::DeleteProject, true);
    return true;
}

void ProjectList::deleteProject()
{
    MainView& view = m_view;
    ShownList& list = m_list;
    const int n = int(list.entries.size());
    const int k = selectedIndex();
    if (n == 0) {
        view.setControlVisible(Control::DeleteProject, false);
        return;
    }
    if (k < 0)
        return; // nothing selected (text typed into the box): nothing to remove
    for (int i = k; i <= n - 2; ++i) {
        list.entries[i] = list.entries[i + 1];
        view.setProjectAt(i, list.entries[i]);
    }
    list.entries.removeLast();
    list.selected = std::min(list.selected, int(list.entries.size()) - 1);
    view.removeProject(n - 1);
    if (list.entries.isEmpty())
        view.setControlVisible(Control::DeleteProject, false);
}

} // namespace tav
