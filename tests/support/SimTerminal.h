#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Starts the simulated terminal (sim/zr_sim.py) on free loopback ports with a fresh file system,
// and stops it again; no process is left behind, also when a test fails half-way.
class SimTerminal {
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        QString login = QStringLiteral("default");
        QString password = QStringLiteral("secret");
        QStringList extraArguments; // fault switches of the simulator, passed as they are
    };

    SimTerminal();
    ~SimTerminal();
    SimTerminal(const SimTerminal&) = delete;
    SimTerminal& operator=(const SimTerminal&) = delete;

    // Starts the simulator and waits until both servers listen. False (with errorText()) otherwise.
    bool start(const Options& options);
    bool start() { return start(Options{}); }
    void stop();
    // Ends the simulator with SIGKILL, like a terminal that loses power: no server closes a link
    // in good order, the kernel just drops them. Its file system stays readable.
    void kill();
    bool running() const;

    QString host() const { return m_options.host; }
    quint16 ftpPort() const { return m_ftpPort; }
    quint16 telnetPort() const { return m_telnetPort; }

    QString root() const;                            // the terminal's file system on disk
    QString loginDir() const;                        // root() + "/fr0/APP"
    QString etcDir() const;                          // root() + "/fr0/ETC"
    QString pathOf(const QString& remotePath) const; // "/fr0/ETC/A.INI" -> file on disk

    // Puts a file on the terminal's file system (remote absolute path), creating parent folders.
    void putFile(const QString& remotePath, const QByteArray& content);
    QByteArray fileContent(const QString& remotePath) const;
    QStringList filesIn(const QString& remoteDir) const; // names, sorted

    // Every command the simulator has received so far, one entry per line of its log.
    QStringList log() const;
    void clearLog();
    QString logPath() const; // the simulator's log file
    QString errorText() const { return m_error; }

private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_ftpPort = 0;
    quint16 m_telnetPort = 0;
    QString m_error;
};
