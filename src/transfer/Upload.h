#pragma once

#include "net/FtpService.h"
#include "transfer/TransferSummary.h"
#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

namespace tav {

class FtpLink;
class ProjectList;

// The Upload action: confirmation (or Save As), then uploadProject, which fetches the terminal's
// project files and its INI files into the project file and folder.
class Upload {
public:
    Upload(MainView& view, FtpService& ftp, Dialogs& dialogs, const Config& config,
           const TerminalTable& terminals, const ProjectPaths& paths, FtpLink& link, ProjectList& projects);

    void runUpload();
    void uploadProject();

    // The outcome of the last runUpload or uploadProject.
    const TransferSummary& summary() const { return m_summary; }

    // The file being fetched and the size its listing line gave (-1: none), for the share of a
    // file whose server does not name its size when the transfer starts.
    struct ListedFile {
        QString name;
        std::int64_t size = -1;
    };
    const ListedFile& listedFile() const { return m_listed; }

private:
    MainView& m_view;
    FtpService& m_ftp;
    Dialogs& m_dialogs;
    const Config& m_config;
    const TerminalTable& m_terminals;
    const ProjectPaths& m_paths; // derived by the project list, read when the upload starts
    FtpLink& m_link;
    ProjectList& m_projects;
    TransferSummary m_summary;
    ListedFile m_listed;
};

} // namespace tav
