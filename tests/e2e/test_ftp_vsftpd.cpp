#include "platform/ErrorCodes.h"
#include "platform/PocoFtpService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>

using namespace tav;

namespace {

// Debian's vsftpd on a free loopback port, anonymous with a writable folder, active mode only,
// run as the user who starts the test, root or not.
class Vsftpd {
public:
    ~Vsftpd() { stop(); }

    bool start()
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath("root/sub") ||
            !QDir(m_dir.path()).mkpath("empty")) {
            m_error = "cannot prepare a temporary folder";
            return false;
        }
        if (!QFile::exists(kProgram)) {
            m_error = QString(kProgram) + " is not installed";
            return false;
        }
        // A port found free can be taken before vsftpd binds it; another one is tried then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce())
                return true;
        }
        return false;
    }

    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    quint16 port() const { return m_port; }
    QString root() const { return m_dir.filePath("root"); }
    QString error() const { return m_error; }

private:
    static constexpr const char* kProgram = "/usr/sbin/vsftpd";

    bool startOnce()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = "no free loopback port";
            return false;
        }
        m_port = probe.serverPort();
        probe.close();

        const QString config = m_dir.filePath("vsftpd.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = "cannot write " + config;
            return false;
        }
        file.write(QStringLiteral("listen=YES\n"
                                  "listen_ipv6=NO\n"
                                  "listen_address=127.0.0.1\n"
                                  "listen_port=%1\n"
                                  "background=NO\n"
                                  "seccomp_sandbox=NO\n"
                                  "run_as_launching_user=YES\n"
                                  "isolate=NO\n"
                                  "isolate_network=NO\n"
                                  "secure_chroot_dir=%2\n"
                                  "anonymous_enable=YES\n"
                                  "anon_root=%3\n"
                                  "no_anon_password=YES\n"
                                  "local_enable=NO\n"
                                  "write_enable=YES\n"
                                  "anon_upload_enable=YES\n"
                                  "anon_other_write_enable=YES\n"
                                  "anon_world_readable_only=NO\n"
                                  "anon_umask=022\n"
                                  "port_enable=YES\n"
                                  "connect_from_port_20=NO\n"
                                  "pasv_enable=NO\n"
                                  "xferlog_enable=NO\n"
                                  "syslog_enable=NO\n")
                       .arg(m_port)
                       .arg(m_dir.filePath("empty"), root())
                       .toUtf8());
        file.close();

        m_process = std::make_unique<QProcess>();
        // Its own process group for the forked session processes; and it ends with the test, also
        // when the test dies.
        m_process->setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(kProgram, {config});
        if (!m_process->waitForStarted(5000)) {
            m_error = "cannot start vsftpd: " + m_process->errorString();
            m_process.reset();
            return false;
        }
        // Ready once it accepts a connection; it reports a failed start and ends.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (m_process->state() == QProcess::NotRunning) {
                m_error = "vsftpd ended: " + QString::fromLocal8Bit(m_process->readAll()).trimmed();
                m_process.reset();
                return false;
            }
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            m_process->waitForFinished(50);
        }
        m_error = "vsftpd did not listen within 10 s";
        stop();
        return false;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class FtpVsftpdTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_server = std::make_unique<Vsftpd>();
        if (!m_server->start())
            QSKIP(qPrintable("vsftpd cannot be started here: " + m_server->error()));
    }

    void cleanupTestCase() { m_server.reset(); }

    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<std::uint32_t>("error");
        QTest::newRow("anonymous") << "anonymous" << err::Success;
        QTest::newRow("user name refused") << "someone" << err::LoginFailure;
    }

    void login()
    {
        QFETCH(QString, user);
        QFETCH(std::uint32_t, error);
        PocoFtpService ftp({5000, 5000});
        const InternetHandle session = ftp.InternetOpenA("MyFTPControl");

        const InternetHandle connection =
            ftp.InternetConnectA(session, "127.0.0.1", m_server->port(), user, "guest@example.org");

        QCOMPARE(ftp.lastError(), error);
        QCOMPARE(connection != kNoHandle, error == err::Success);
        if (error == err::Success)
            QCOMPARE(ftp.startDirectory(connection), QDir(m_server->root()).canonicalPath());
        else
            QVERIFY(ftp.InternetGetLastResponseInfoA().startsWith("530"));
    }

    void session()
    {
        PocoFtpService ftp({5000, 5000});
        const InternetHandle session = ftp.InternetOpenA("MyFTPControl");
        const InternetHandle connection =
            ftp.InternetConnectA(session, "127.0.0.1", m_server->port(), "anonymous", "guest@example.org");
        QVERIFY(connection != kNoHandle);
        QTemporaryDir local;
        const QByteArray ini = "[General]\r\nIdx=1\r\nbare\nline\r\n";
        QByteArray binary(256 * 300, '\0');
        for (qsizetype i = 0; i < binary.size(); ++i)
            binary[i] = char(i % 256);
        QVERIFY(writeFile(local.filePath("up.ini"), ini));
        QVERIFY(writeFile(local.filePath("up.bin"), binary));

        // A failed change stays where it was; a good one moves on.
        QVERIFY(!ftp.FtpSetCurrentDirectoryA(connection, "missing"));
        QCOMPARE(ftp.lastError(), err::ExtendedError);
        QVERIFY(ftp.InternetGetLastResponseInfoA().startsWith("550"));
        QVERIFY(ftp.FtpSetCurrentDirectoryA(connection, "sub"));

        QVERIFY(ftp.FtpPutFileA(connection, local.filePath("up.ini"), "A.INI", TransferType::Ascii));
        QVERIFY(ftp.FtpPutFileA(connection, local.filePath("up.bin"), "B.BIN", TransferType::Binary));
        QCOMPARE(readFile(m_server->root() + "/sub/A.INI"), ini);
        QCOMPARE(readFile(m_server->root() + "/sub/B.BIN"), binary);

        FindData data;
        const InternetHandle find = ftp.FtpFindFirstFileA(connection, "*.INI", data);
        QVERIFY(find != kNoHandle);
        QStringList lines{QString::fromLatin1(data.cFileName.data())};
        while (ftp.InternetFindNextFileA(find, data))
            lines << QString::fromLatin1(data.cFileName.data());
        QCOMPARE(ftp.lastError(), err::NoMoreFiles);
        QVERIFY(ftp.InternetCloseHandle(find));
        QCOMPARE(lines.filter(" A.INI").size(), 1);
        QVERIFY2(lines.filter(" A.INI").first().endsWith(" A.INI"), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter("B.BIN").isEmpty());

        QVERIFY(ftp.FtpGetFileA(connection, "A.INI", local.filePath("down.ini"), TransferType::Ascii));
        QVERIFY(ftp.FtpGetFileA(connection, "B.BIN", local.filePath("down.bin"), TransferType::Binary));
        QCOMPARE(readFile(local.filePath("down.ini")), ini);
        QCOMPARE(readFile(local.filePath("down.bin")), binary);

        QVERIFY(ftp.FtpDeleteFileA(connection, "A.INI"));
        QVERIFY(!QFile::exists(m_server->root() + "/sub/A.INI"));
        QVERIFY(!ftp.FtpDeleteFileA(connection, "A.INI"));
        QCOMPARE(ftp.lastError(), err::ExtendedError);

        QVERIFY(ftp.InternetCloseHandle(connection));
        QVERIFY(ftp.InternetCloseHandle(session));
        QCOMPARE(ftp.lastError(), err::Success);
    }

private:
    std::unique_ptr<Vsftpd> m_server;
};

QTEST_GUILESS_MAIN(FtpVsftpdTest)
#include "test_ftp_vsftpd.moc"
