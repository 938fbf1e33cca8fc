#pragma once

#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

namespace tav {

// Derives the four project paths from a project text: the file, the file less its last four
// characters (the folder), the folder's last component + ".ipp" and the folder holding the file
// (with its trailing separator). Only the local folder separator counts. A text shorter than four
// characters derives nothing; one whose folder holds no separator updates only the first two.
void splitProjectPath(const QString& projectText, ProjectPaths& paths, QChar separator = u'/');

// The project box List_ProgHMI with its Open, Save As and remove actions. Its entries and selection
// are shown through the view; the box's text is the user's. It changes the entries and the paths
// derived from the selection; the routines only read the paths.
class ProjectList {
public:
    ProjectList(MainView& view, Dialogs& dialogs, ShownList& entries, ProjectPaths& paths);

    // Start-up: appends the stored entries; selects the first and shows DeleteProg when there are any.
    void fill(const QStringList& entries);
    // Selects an entry and runs the selection handling (the paths are derived from it).
    void select(int index);
    // The box's Click: the user picked entry `index`.
    void onClick(int index) { select(index); }

    void splitProjectPath() { tav::splitProjectPath(m_view.projectText(), m_paths); }

    // BtOpen Click. True when a file was chosen.
    bool openProject();
    // The Save As dialog. True when a file was chosen, false when it was cancelled.
    bool askSaveProject();
    void deleteProject();
    // The selected entry; -1 where none is, or the box holds text typed over it.
    int selectedIndex() const;

private:
    bool chooseFile(FileDialogKind kind);
    MainView& m_view;
    Dialogs& m_dialogs;
    ShownList& m_list;
    ProjectPaths& m_paths;
};

} // namespace tav
