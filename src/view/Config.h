#pragma once

#include "net/FtpService.h"

#include <QString>
#include <QStringList>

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
    // False where nothing uses the connection after a download (the command line closes it right
    // after): its closing steps end without a new login.
    bool reconnectAfterDownload = true;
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

} // namespace tav
