#pragma once

#include "shared/Context.h"
#include "transfer/TransferSummary.h"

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

    // The outcome of the last BtHmi_DownloadClick or DownloadProject.
    const TransferSummary& summary() const { return m_summary; }

private:
    // The project file can be sent: a derived path that names a file.
    bool projectReady() const;
    void refuse(const QString& text);
    // The selected terminal's password, which the terminal's replies may quote.
    QString terminalPassword() const;
    // Reads the cleaning listing into `names`; false when it could not be read to its end.
    bool readCleaningListing(QStringList& names);
    // Sends one file, reports it and counts it.
    void send(const QString& localPath, const QString& remoteName, TransferType type);

    Context& m_ctx;
    FtpLink& m_link;
    ProjectList& m_projects;
    Restart& m_restart;
    TransferSummary m_summary;
};

// A file of the project folder that goes to the terminal's INI directory: its last three
// characters, upper-cased, are "INI" (a shorter name is compared whole).
bool isIniFileName(const QString& name);

} // namespace tav
