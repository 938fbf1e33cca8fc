/*
 * Runs the FTP client service against a real vsftpd that is started once and shared by both tests
 * through m_server. The login test opens a fresh session per data row and checks that handle,
 * error code and server response agree. The session test takes one connection through directory
 * change, upload, listing, download and delete, and compares the results both with the server's
 * files on disk and with what the client reads back. Its steps build on each other, so their order
 * matters.
 */
#include "net/ErrorCodes.h"
#include "net/PocoFtpService.h"

#include "support/RealFtpServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tav;

namespace {

} // namespace

class FtpVsftpdTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip here makes QtTest pass over the test functions too, so none of them meets an
        // empty m_server.
        if (const QString reason = RealFtpServer::skipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        m_server = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Vsftpd);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // session() changes into this directory and later reads the uploads straight from it on
        // disk.
        QVERIFY(QDir().mkpath(m_server->loginDir() + "/sub"));
        QVERIFY(m_server->handOver());
        qInfo("%s", qPrintable(m_server->version()));
    }

    // Resetting an empty pointer does nothing, so this also holds after a skip that came before
    // the server was created.
    void cleanupTestCase() { m_server.reset(); }

    void login_data()
    {
        QTest::addColumn<QString>("user"); // USER: the server's own user
        QTest::addColumn<QString>("password");
        QTest::addColumn<std::uint32_t>("error");
        // USER and PASSWORD are placeholders that login() swaps for the server's own values;
        // "wrong" and "someone" contain neither and pass through unchanged.
        QTest::newRow("the user") << "USER"
                                  << "PASSWORD" << err::Success;
        // vsftpd asks every name for a password and refuses only then, so that names cannot be probed.
        QTest::newRow("password refused") << "USER"
                                          << "wrong" << err::PasswordFailure;
        QTest::newRow("unknown user") << "someone"
                                      << "PASSWORD" << err::PasswordFailure;
    }

    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(std::uint32_t, error);
        user.replace("USER", m_server->user());
        password.replace("PASSWORD", m_server->password());
        PocoFtpService ftp({5000, 5000});
        const InternetHandle session = ftp.createSession("MyFTPControl");

        const InternetHandle connection =
            ftp.connectTo(session, "127.0.0.1", m_server->port(), user, password);

        QCOMPARE(ftp.lastError(), error);
        // The handle must agree with the error code: a refused login gives kNoHandle, a good one
        // never does.
        QCOMPARE(connection != kNoHandle, error == err::Success);
        if (error == err::Success)
            QCOMPARE(ftp.startDirectory(connection), QStringLiteral("/fr0/APP"));
        else
            QVERIFY(ftp.lastResponse().startsWith("530"));
    }

    void session()
    {
        PocoFtpService ftp({5000, 5000});
        const InternetHandle session = ftp.createSession("MyFTPControl");
        const InternetHandle connection =
            ftp.connectTo(session, "127.0.0.1", m_server->port(), m_server->user(), m_server->password());
        QVERIFY(connection != kNoHandle);
        QTemporaryDir local;
        // Mixes CRLF with a bare LF. The exact comparisons below therefore show that an Ascii
        // transfer leaves line ends alone in both directions.
        const QByteArray ini = "[General]\r\nIdx=1\r\nbare\nline\r\n";
        // 76800 bytes, in which each byte value occurs 300 times, so a cut at NUL or a changed CR
        // or LF would show.
        QByteArray binary(256 * 300, '\0');
        for (qsizetype i = 0; i < binary.size(); ++i)
            binary[i] = char(i % 256);
        QVERIFY(writeFile(local.filePath("up.ini"), ini));
        QVERIFY(writeFile(local.filePath("up.bin"), binary));

        // A failed change stays where it was; a good one moves on.
        QVERIFY(!ftp.setCurrentDirectory(connection, "missing"));
        QCOMPARE(ftp.lastError(), err::ExtendedError);
        QVERIFY(ftp.lastResponse().startsWith("550"));
        QVERIFY(ftp.setCurrentDirectory(connection, "sub"));

        QVERIFY(ftp.sendFile(connection, local.filePath("up.ini"), "A.INI", TransferType::Ascii));
        QVERIFY(ftp.sendFile(connection, local.filePath("up.bin"), "B.BIN", TransferType::Binary));
        QCOMPARE(readFile(m_server->loginDir() + "/sub/A.INI"), ini);
        QCOMPARE(readFile(m_server->loginDir() + "/sub/B.BIN"), binary);

        FindData data;
        const InternetHandle find = ftp.findFirstFile(connection, "*.INI", data);
        QVERIFY(find != kNoHandle);
        QStringList lines{QString::fromLatin1(data.line.data())};
        while (ftp.findNextFile(find, data))
            lines << QString::fromLatin1(data.line.data());
        // The loop ends on any false return; only this code tells the end of the list from a
        // failure. It is read before closeHandle() gets a chance to change it.
        QCOMPARE(ftp.lastError(), err::NoMoreFiles);
        QVERIFY(ftp.closeHandle(find));
        // The blank before the name keeps longer names ending in A.INI from matching, and the
        // endsWith() check below rules out a leftover CR.
        QCOMPARE(lines.filter(" A.INI").size(), 1);
        QVERIFY2(lines.filter(" A.INI").first().endsWith(" A.INI"), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter("B.BIN").isEmpty());

        QVERIFY(ftp.fetchFile(connection, "A.INI", local.filePath("down.ini"), TransferType::Ascii));
        QVERIFY(ftp.fetchFile(connection, "B.BIN", local.filePath("down.bin"), TransferType::Binary));
        QCOMPARE(readFile(local.filePath("down.ini")), ini);
        QCOMPARE(readFile(local.filePath("down.bin")), binary);

        QVERIFY(ftp.deleteFile(connection, "A.INI"));
        QVERIFY(!QFile::exists(m_server->loginDir() + "/sub/A.INI"));
        QVERIFY(!ftp.deleteFile(connection, "A.INI"));
        QCOMPARE(ftp.lastError(), err::ExtendedError);

        QVERIFY(ftp.closeHandle(connection));
        QVERIFY(ftp.closeHandle(session));
        // The refused second delete had set ExtendedError, so Success here comes from the calls
        // after it.
        QCOMPARE(ftp.lastError(), err::Success);
    }

private:
    std::unique_ptr<RealFtpServer> m_server;
};

QTEST_GUILESS_MAIN(FtpVsftpdTest)
#include "test_ftp_vsftpd.moc"
