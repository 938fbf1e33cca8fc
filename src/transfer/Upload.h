#pragma once

#include "view/Context.h"
#include "transfer/TransferSummary.h"

namespace tav {

class FtpLink;
class ProjectList;

// The Upload action: confirmation (or Save As), then uploadProject, which fetches the terminal's
// project files and its INI files into the project file and folder.
class Upload {
public:
    Upload(Context& ctx, FtpLink& link, ProjectList& projects);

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
    Context& m_ctx;
    FtpLink& m_link;
    ProjectList& m_projects;
    TransferSummary m_summary;
    ListedFile m_listed;
};

} // namespace tav
