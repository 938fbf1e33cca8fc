#pragma once

#include "app/Context.h"

namespace tav {

class ProjectList;

// The Upload action: confirmation (or Save As), then UploadProject, which fetches the terminal's
// project files and its INI files into the project file and folder.
class Upload {
public:
    Upload(Context& ctx, ProjectList& projects);

    void BtHmi_UploadClick();
    void UploadProject();

private:
    Context& m_ctx;
    ProjectList& m_projects;
};

} // namespace tav
