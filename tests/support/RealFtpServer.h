#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real FTP server from Debian, set up like a terminal: on a free port of 127.0.0.1, with a config
// file of its own in a temporary folder, active mode (PORT) allowed, and a user of its own (created
// for the run, removed again) whose login lands in /fr0/APP of a chroot that also holds /fr0/ETC.
// vsftpd is installed as a package; the others are unpacked by scripts/bootstrap --dev, as their
// packages conflict with it. The server ends with the test, also when the test dies.
//
// Creating a user and chrooting need root: skipReason() says why a test cannot run otherwise.
class RealFtpServer {
public:
    enum class Kind {
        Vsftpd,
        Proftpd,
        PureFtpd,
        // Started per connection like inetd would, in a chroot of its own (a mount namespace with
        // the system's folders bound into the root).
        InetutilsFtpd,
        // ftp-srv from npm (scripts/bootstrap --dev), on Node: its own file system rooted at the
        // chroot, the login in /fr0/APP.
        FtpSrv,
    };

    explicit RealFtpServer(Kind kind);
    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    // Empty where the servers can be started here, else why not (not root).
    static QString skipReason();
    static QString nameOf(Kind kind); // "vsftpd", "proftpd", "pure-ftpd", "inetutils-ftpd", "ftp-srv"

    // Creates the user and the chroot, writes the config and starts the server; true once it
    // accepts connections. False with error() otherwise (a missing server is an error: run
    // scripts/bootstrap --dev).
    bool start();
    void stop();

    Kind kind() const { return m_kind; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString root() const;      // the chroot on disk
    QString loginDir() const;  // root() + "/fr0/APP", where a login lands
    QString etcDir() const;    // root() + "/fr0/ETC"
    QString startPath() const; // the login directory as the server names it: "/fr0/APP" in a chroot
    // "vsftpd 3.0.3 (Debian 3.0.3-13+b2)"; the upstream version alone, for file names: "3.0.3".
    QString version() const { return m_version; }
    QString upstreamVersion() const { return m_upstreamVersion; }
    QString error() const { return m_error; }

    // Whether the server logs the commands it receives (vsftpd, proftpd), and those commands so
    // far ("DELE KEEP.DAT"), the password left out.
    bool logsCommands() const { return m_kind == Kind::Vsftpd || m_kind == Kind::Proftpd; }
    QStringList commands() const;

    // Gives the files and folders below the login directory and /fr0/ETC to the server's user, so
    // that what a test put there as root can be replaced and deleted over FTP.
    bool handOver() const;

private:
    bool prepare();
    bool createUser();
    void removeUser();
    bool readVersion();
    bool startOnce();
    bool writeConfig();
    QString program() const;
    QStringList arguments() const;

    Kind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    QByteArray m_passwordHash;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    QString m_version;
    QString m_upstreamVersion;
    QString m_error;
};

// A real Telnet server in front of the terminal's console (tests/support/terminal_login.py, which
// plays the terminal's dialogue for one login and password): busybox telnetd (busybox-static) or
// inetutils-telnetd, both unpacked by scripts/bootstrap --dev, on a free port of 127.0.0.1. The
// port that a test connects to is a recorder's, which passes every byte on and keeps those that the
// client sent (clientBytes()). Runs as root, like a telnetd (it opens a pty).
class RealTelnetServer {
public:
    enum class Kind { Busybox, Inetutils };

    explicit RealTelnetServer(Kind kind);
    ~RealTelnetServer();
    RealTelnetServer(const RealTelnetServer&) = delete;
    RealTelnetServer& operator=(const RealTelnetServer&) = delete;

    static QString nameOf(Kind kind); // "busybox telnetd", "inetutils-telnetd"

    bool start(const QString& login, const QString& password);
    quint16 port() const { return m_port; } // the recorder's
    QString version() const { return m_version; }
    QString error() const { return m_error; }
    QStringList consoleLog() const; // "START", "LOGIN default", "PASSWORD right", "COMMAND reset"
    QByteArray clientBytes() const; // every byte the client sent, in order

private:
    bool startProcess(std::unique_ptr<QProcess>& process, const QString& program,
                      const QStringList& arguments, quint16 port);
    QString program() const;

    Kind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_recorder;
    quint16 m_port = 0;
    QString m_version;
    QString m_error;
};
