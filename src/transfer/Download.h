#pragma once

#include "link/RemoteListing.h"
#include "net/FtpService.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferSummary.h"
#include "view/Config.h"
#include "view/Dialogs.h"
#include "view/MainView.h"
#include "view/Selections.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace tav {

class FtpLink;
class ProjectList;
class Restart;
class Backup;

// One file that a download puts on the terminal.
struct SendItem {
    QString localPath;
    QString remoteName;
    bool settingsFile = false; // an INI file: sent to "/fr0/ETC" with the ASCII transfer type
    // A terminal's own bytes (a restored backup's INI file): sent in binary, so that the terminal
    // holds them again as they were.
    bool exactBytes = false;
};
using SendPlan = QList<SendItem>;

// The Download command: confirmation, then downloadProject (cleaning, sending, INI files), which
// goes on with the terminal restart.
class Download {
public:
    Download(MainView& view, FtpService& ftp, Dialogs& dialogs, const Config& config,
             const TerminalTable& terminals, const ProjectPaths& paths, FtpLink& link, ProjectList& projects,
             Restart& restart, Backup& backup);

    void runDownload();
    void downloadProject();
    // The download of any set of files: busy state, cleaning, sending, verification and restart.
    // `makePlan` runs once the busy state is entered; nullopt ends the download at once (the
    // program is closing). A plain download asks for it again (`again`: the same plan, without its
    // reports and stops) after the cleaning, so that its local paths are not held beside the
    // cleaning's listing.
    // replaceSettings: the INI files of "/fr0/ETC" that the plan does not hold are deleted, so the
    // directory ends as the plan has it (a restore).
    void downloadFiles(const std::function<std::optional<SendPlan>(bool again)>& makePlan,
                       bool replaceSettings = false);

    // The downloads that follow put the backup in `folder` back (none: a download of a project):
    // their report names it, the progress line reads "Restoring " and the last line "Restore
    // completed".
    void setRestoring(const QString& folder) { m_restoreFolder = folder; }

    // The outcome of the last runDownload or downloadProject.
    const TransferSummary& summary() const { return m_summary; }

private:
    friend class StagedDownload; // the staged path goes through the same steps

    QString sendingCaption() const;
    // The project file can be sent: a derived path that names a file.
    bool projectReady() const;
    void refuse(const QString& text);
    // Reads the cleaning listing into `names`; false when it could not be read to its end.
    bool readCleaningListing(QStringList& names);
    // Sends one file and reports it; false when it did not arrive, or is in doubt (m_inDoubt).
    // `intoSettings`: the connection stands in "/fr0/ETC".
    bool send(const QString& localPath, const QString& remoteName, TransferType type, bool intoSettings);
    // The INI files of the current directory that `plan` does not send; deleted by the second.
    QStringList otherSettings(const SendPlan& plan);
    void removeOtherSettings(const SendPlan& plan);
    // The backup before the cleaning; false when it failed and the download has been ended.
    bool backUp();
    // Lists what the download would do, and whether every file could be sent.
    void preview(const QStringList& remoteNames, const SendPlan& plan, bool replaceSettings);
    struct VerifyOutcome {
        int wrong = 0;         // listed with another size, or missing
        qint64 wrongBytes = 0; // what those were to hold
        int unknown = 0;       // in a listing that could not be read
    };
    // Compares the sent files with the terminal's listings.
    VerifyOutcome verify(const QList<struct SentFile>& login, const QList<struct SentFile>& settings,
                         bool inSettingsDirectory);

    // The steps of downloadFiles after the cleaning listing. Each returns false when the program is
    // closing: the routine then stops there, having said in the summary what it left.
    // Deletes the listed files of the login directory.
    bool clean(const QStringList& remoteNames);
    // What the sends put on the terminal, measured before each file left (for the verification).
    struct Sent {
        QList<struct SentFile> login;
        QList<struct SentFile> settings;
        bool inSettingsDirectory = false; // the INI files went to "/fr0/ETC", not the login directory
    };
    // Sends the plan's project files, then its INI files to "/fr0/ETC".
    bool sendPlan(const SendPlan& plan, bool replaceSettings, Sent& sent);
    // Sends the plan's files of one kind (INI files or the others) to the current directory.
    // `inSettings`: the connection stands in "/fr0/ETC".
    bool sendFiles(const SendPlan& plan, bool settingsFiles, QList<struct SentFile>& sent,
                   bool inSettings = false);
    // The sessions beside the first for the cleaning and the sends, where FtpConnections asks for them.
    void openSessions();
    // The cleaning's DELEs and the project files' sends spread over those sessions.
    qsizetype cleanSplit(const QStringList& remoteNames, const DeleteOutcome& tell);
    bool sendSplit(const SendPlan& plan, bool settingsFiles, QList<struct SentFile>& sent, bool inSettings);
    // Verifies what was sent, reports what could not be, and restarts the terminal.
    void finish(Sent sent);
    // After a connection that a failure ended: a new one lists the terminal, and each file in doubt
    // counts as sent where it is listed with the size that left the PC, else as not sent; with no
    // new connection, as not known. The new connection stands where `sent` says for the verification.
    void settleDoubts(Sent& sent);

    MainView& m_view;
    FtpService& m_ftp;
    Dialogs& m_dialogs;
    const Config& m_config;
    const TerminalTable& m_terminals;
    const ProjectPaths& m_paths; // derived by the project list
    FtpLink& m_link;
    ProjectList& m_projects;
    Restart& m_restart;
    Backup& m_backup;
    TransferSummary m_summary;
    // The files that could not be sent, each with its cause, for the count line that closes the sends.
    QStringList m_notSent;
    // A file whose send ended with the connection, or went right after it: the terminal may hold it
    // whole, whatever reply was read.
    struct InDoubt {
        QString localPath;
        QString remoteName;
        TransferType type = TransferType::Binary;
        bool inSettings = false; // sent into "/fr0/ETC"
        QString line;            // its "Not sent" line, should the terminal not hold it
        QString entry;           // its part of the count line, where that names the files
    };
    QList<InDoubt> m_inDoubt;
    // The last file ended the connection: the next one's commands may have gone ahead of its end.
    bool m_nextInDoubt = false;
    QString m_restoreFolder;
    // The FTP sessions beside the first of the download that runs; none with one session.
    std::unique_ptr<SessionPool> m_sessions;
};

} // namespace tav
