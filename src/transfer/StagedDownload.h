#pragma once

#include "transfer/Download.h"
#include "transfer/StagedNames.h"
#include "transfer/Verify.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

#include <optional>

namespace tav {

// A download that never leaves the terminal half-written: every file goes under a temporary name into
// its directory first and is verified there; only then the old project is deleted and the temporary
// files are renamed to their names (the swap). A failure before the swap removes the temporary files
// and leaves the old project as it was.
class StagedDownload {
public:
    explicit StagedDownload(Download& download);

    // Goes on from the cleaning listing (`remoteNames`, the login directory's files) to the restart.
    void run(const QStringList& remoteNames, const SendPlan& plan, bool replaceSettings);

private:
    // One file of the plan on its way.
    struct Staged {
        const SendItem* item = nullptr;
        QString temporary;
        bool inSettingsDirectory = false; // under /fr0/ETC
        std::optional<SentFile> described;
        enum class State { NotSent, Sent, InPlace, Unknown } state = State::NotSent;
    };

    void preview(const QStringList& oldNames, const QStringList& leftovers, bool replaceSettings);
    // The check that the terminal renames; false when the download has been ended.
    bool checkRenaming();
    // Deletes our own leftovers of an earlier staged download in the current directory.
    void removeLeftovers(const QStringList& names);
    // Sends the files of one directory under their temporary names.
    bool sendStaged(bool settingsFiles);
    bool sendOne(Staged& file, TransferType type);
    // Lists the current directory of /fr0/ETC: its names, and our leftovers removed.
    bool readSettingsDirectory();
    // Keeps the temporary names clear of every name the listing holds; the names that may be
    // touched (whole and safe).
    QStringList reserveListedNames(const RemoteFiles& listing);
    // Compares the temporary files with the terminal's listings.
    bool verifyStaged();
    // Deletes the old project and renames the temporary files; false when a file did not get in place.
    bool swap(bool replaceSettings, const QStringList& oldNames);
    bool renameAll(bool settingsFiles);
    // Ends a download that failed before the swap: temporary files removed where the connection
    // allows, the old project as it was.
    void abortBeforeSwap();
    // Ends a download whose swap failed: each file's state reported, no restart.
    void abortInSwap();
    void endWithoutRestart();

    Download& m_d;
    MainView& m_view;
    FtpService& m_ftp;
    const Config& m_config;
    const TerminalTable& m_terminals;
    FtpLink& m_link;
    TransferSummary& m_summary;
    const SendPlan* m_plan = nullptr;
    QList<Staged> m_files;
    QSet<QString> m_mayBeMissing; // temporary names whose send failed: perhaps never made
    StagedNames m_names;
    QStringList m_checkNames;    // the rename check's file, before and after its rename
    QStringList m_settingsNames; // what /fr0/ETC held before the download
    bool m_inSettings = false;   // the connection stands in /fr0/ETC
    bool m_linkLost = false;     // a call of the swap failed with no reply: no further one goes
    bool m_settingsReached =
        false; // the INI files go to /fr0/ETC (else, as in a plain download, where it stands)
};

} // namespace tav
