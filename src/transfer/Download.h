#pragma once

#include "app/Context.h"

namespace tav {

class FtpLink;
class ProjectList;
class Restart;

// The Download command: confirmation, then DownloadProject (cleaning, sending, INI files), which
// goes on with the terminal restart.
class Download {
public:
    Download(Context& ctx, FtpLink& link, ProjectList& projects, Restart& restart);

    void BtHmi_DownloadClick();
    void DownloadProject();

private:
    Context& m_ctx;
    FtpLink& m_link;
    ProjectList& m_projects;
    Restart& m_restart;
};

} // namespace tav
