#pragma once

#include "view/Context.h"

namespace tav {

// Derives the four project paths from a project text: the file, the file less its last four
// characters (the folder), the folder's last component + ".ipp" and the folder holding the file
// (with its trailing separator). Only the local folder separator counts. A text shorter than four
// characters derives nothing; one whose folder holds no separator updates only the first two.
void splitProjectPath(const QString& projectText, ProjectPaths& paths, QChar separator = u'/');

// The project box List_ProgHMI with its Open, Save As and remove actions. Its entries and selection
// are kept in State::projects and shown through the view; the box's text is the user's.
class ProjectList {
public:
    explicit ProjectList(Context& ctx);

    // Start-up: appends the stored entries; selects the first and shows DeleteProg when there are any.
    void fill(const QStringList& entries);
    // Selects an entry and runs the selection handling (the paths are derived from it).
    void select(int index);
    // The box's Click: the user picked entry `index`.
    void onClick(int index) { select(index); }

    void splitProjectPath() { tav::splitProjectPath(m_ctx.view.projectText(), m_ctx.state.paths); }

    // BtOpen Click. True when a file was chosen.
    bool openProject();
    // The Save As dialog. True when a file was chosen, false when it was cancelled.
    bool askSaveProject();
    void deleteProject();
    // The selected entry; -1 where none is, or the box holds text typed over it.
    int selectedIndex() const;

private:
    bool chooseFile(FileDialogKind kind);
    Context& m_ctx;
};

} // namespace tav
