#pragma once

#include "net/AdapterService.h"
#include "net/FtpService.h"
#include "net/IcmpService.h"
#include "net/TcpClient.h"
#include "storage/PasswordProtector.h"
#include "storage/SettingsStore.h"
#include "view/Dialogs.h"
#include "view/MainView.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tav {

inline const QString kProgramName = QStringLiteral("Tavorlin");

// The most FTP sessions that one transfer opens to a terminal at once.
constexpr int kMaxFtpConnections = 8;

// Configuration of the program, section "Config" of the settings file.
struct Config {
    QString defaultPassword;
    QString supportUrl = QStringLiteral("https://support.tavorlin.example/");
    quint16 ftpPort = 21;
    // The FtpPort setting where ftpPort is one terminal's own (the command line's HOST:PORT); none:
    // ftpPort is the setting. A terminal on another port keeps its backups apart.
    std::optional<quint16> settingsFtpPort;
    quint16 telnetPort = 23;
    int ftpConnectTimeoutSeconds = 10;
    int ftpTimeoutSeconds = 30;
    // False: a download sends the files and leaves out the Telnet restart and its waits.
    bool restartAfterDownload = true;
    // Every sent or received file is checked against the size that the terminal then lists.
    bool verifyTransfers = true;
    // A download first fetches the terminal's files into a backup folder of their own.
    bool backupBeforeDownload = true;
    int backupKeep = 20; // backups kept per terminal (and per project on the PC)
    // What all backups together may take (MiB, by their manifests); the oldest go beyond it.
    qint64 backupMaxMegabytes = 2048;
    // An upload first copies the project on the PC into a backup folder of its own.
    bool backupBeforeUpload = true;
    QString backupRoot; // the folder of every terminal's backups
    // A download or restore lists and prints what it would do and changes nothing.
    bool dryRun = false;
    FtpPipelining ftpPipelining = FtpPipelining::Auto;
    // A download sends every file under a temporary name first and swaps the project in at the end.
    bool stagedDownload = false;
    // FTP sessions a transfer opens to one terminal at once (1: the one connection alone).
    int ftpConnections = 1;
    // What the settings held that could not be used, each a line for the report (the default is used).
    QStringList problems;
};

struct TerminalLogin {
    QString user;
    QString password;
    // The PW value as the settings file held it (empty for a terminal added in this run): saved
    // back unchanged where PW could not be recovered from it or cannot be protected again.
    QString storedPassword = {};
};
constexpr int kTerminalCapacity = 11;

struct ProjectPaths {
    QString projectFile;
    QString projectFolder;
    QString remoteProjectName;
    QString projectDir;
};

// A list that the window shows in a combo box: its entries and the one selected (-1: none). The
// lists layer changes it and shows each change through the view; the routines read it here, never
// back from the window.
struct ShownList {
    QStringList entries;
    int selected = -1;

    QString selectedEntry() const
    {
        return selected >= 0 && selected < entries.size() ? entries[selected] : QString();
    }
};

// The platform services the logic calls; owned by whoever builds the context.
struct Services {
    FtpService& ftp;
    IcmpService& icmp;
    AdapterService& adapters;
    TcpClient& telnet;
    SettingsStore& settings;
    PasswordProtector& passwords;
    Dialogs& dialogs;
};

// State that lives for the run.
struct State {
    ShownList terminals; // List_Hmi: the terminals' addresses, their logins in `logins`
    std::array<TerminalLogin, kTerminalCapacity> logins;
    // List_ProgHMI's entries; the text in the box is the user's (MainView::projectText).
    ShownList projects;
    ProjectPaths paths;
    InternetHandle ftpSession = kNoHandle;
    InternetHandle ftpConnection = kNoHandle;
    // What the last reachability check found on the FTP port where it could send no echo; none
    // where it sent one.
    std::optional<PortAnswer> portCheck;
    // The file a backup fetches now and the size its listing line gave (-1: none): its share shows
    // while it moves, as the terminal does not name the size when the transfer starts.
    QString backupFile;
    std::int64_t backupFileSize = -1;
};

struct Context {
    MainView& view;
    Services services;
    Config config;
    State state;
    QString programFolder; // the folder that holds the executable
};

} // namespace tav
