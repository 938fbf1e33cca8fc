// The rule that keeps the password out of what a terminal sends back: every occurrence of it is
// masked however the text is cut into pieces, and every other character is shown as it came.
#include "transfer/PasswordMask.h"

#include <QtTest>

using namespace tav;

namespace {
const QString kMask = QStringLiteral("********");
}

class PasswordMaskTest : public QObject {
    Q_OBJECT
private slots:
    void pieces_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("pieces"); // as the terminal's segments arrive
        QTest::addColumn<QString>("shown");      // all that is shown, pieces and the end together

        const QString pw = QStringLiteral("Sup3rS3cret");
        QStringList bytes;
        for (const QChar c : pw + QStringLiteral("\r\nWelcome!\r\n"))
            bytes << QString(c);

        QTest::newRow("one piece") << pw << QStringList{"Password: Sup3rS3cret\r\n"}
                                   << "Password: ********\r\n";
        QTest::newRow("two pieces") << pw << QStringList{"Sup3rS", "3cret\r\n"} << "********\r\n";
        QTest::newRow("one byte per segment") << pw << bytes << "********\r\nWelcome!\r\n";
        QTest::newRow("the echo between other text")
            << pw << QStringList{"default\r\nPassword: Sup3rS3cret\r\nWelcome!\r\n> "}
            << "default\r\nPassword: ********\r\nWelcome!\r\n> ";

        // Echoes that do not stand on a line of their own.
        QTest::newRow("glued to the next text") << "secret" << QStringList{"Password: secretWelcome!\r\n> "}
                                                << "Password: ********Welcome!\r\n> ";
        QTest::newRow("twice") << "secret" << QStringList{"secretsecret\r\n"} << kMask + kMask + "\r\n";
        QTest::newRow("twice, over two pieces")
            << "secret" << QStringList{"secrets", "ecret\r\n"} << kMask + kMask + "\r\n";
        QTest::newRow("inside a word") << "secret" << QStringList{"xxsecretyy\r\n"} << "xx********yy\r\n";
        QTest::newRow("after its own first letter") << "secret" << QStringList{"ssecret"} << "s********";
        QTest::newRow("after its own beginning, over pieces")
            << "secret" << QStringList{"sec", "secret"} << "sec********";
        QTest::newRow("words holding it")
            << "secret" << QStringList{"secretary", " secrets"} << "********ary ********s";
        QTest::newRow("three letters are enough") << "abc" << QStringList{"xabcx"} << "x********x";

        // An echo broken by a line end: the line end stays, after the mask.
        QTest::newRow("split by CR LF")
            << "secret" << QStringList{"sec\r\nret\r\nWelcome!"} << "********\r\n\r\nWelcome!";
        QTest::newRow("split by CR LF, over pieces")
            << "secret" << QStringList{"se", "c\r", "\nr", "et\r\n"} << "********\r\n\r\n";
        QTest::newRow("split by LF and by CR") << "secret" << QStringList{"s\ne\rcret"} << "********\n\r";
        // Telnet's bare CR, CR NUL, as a console wraps with it: masked like CR LF, the NUL kept.
        QTest::newRow("split by CR NUL, over pieces")
            << pw << QStringList{"Sup3r", QString::fromLatin1("\r\0", 2), "S3cret\r\n"}
            << kMask + QString::fromLatin1("\r\0\r\n", 4);
        QTest::newRow("split by CR NUL") << pw << QStringList{QString::fromLatin1("Sup3r\r\0S3cret", 13)}
                                         << kMask + QString::fromLatin1("\r\0", 2);
        QTest::newRow("line ends around it stay where they are")
            << "secret" << QStringList{"\r\nsecret\r\n"} << "\r\n********\r\n";
        QTest::newRow("a blank line between is no echo")
            << "secret" << QStringList{"sec\r\n\r\nret"} << "sec\r\n\r\nret";
        QTest::newRow("a beginning, a line end, other text")
            << "secret" << QStringList{"sec\r\nond\r\n"} << "sec\r\nond\r\n";

        // Reply texts.
        QTest::newRow("a reply text quoting it")
            << pw << QStringList{"550 Cannot delete Sup3rS3cret."} << "550 Cannot delete ********.";
        QTest::newRow("a reply text with it inside a name")
            << pw << QStringList{"550 Cannot delete xxSup3rS3cretyy."} << "550 Cannot delete xx********yy.";
        QTest::newRow("a text ending in it")
            << "secret" << QStringList{"550 Cannot delete: secret"} << "550 Cannot delete: ********";
        QTest::newRow("a text ending in its beginning")
            << "secret" << QStringList{"550 Cannot delete: sec"} << "550 Cannot delete: sec";
        QTest::newRow("a text ending in its beginning and a line end")
            << "secret" << QStringList{"550 Cannot delete: secre\r\n"} << "550 Cannot delete: secre\r\n";
        QTest::newRow("a held-back beginning that turns out other text")
            << pw << QStringList{"Sup3r", "Sonic\r\n"} << "Sup3rSonic\r\n";
        QTest::newRow("the echo as the text's last piece")
            << pw << QStringList{"x ", "Sup3rS3cret"} << "x ********";
        QTest::newRow("the echo's beginning as the text's end")
            << pw << QStringList{"Password: ", "Sup3rS"} << "Password: Sup3rS";

        // Shorter passwords: only where they stand as a word of their own.
        QTest::newRow("one-letter password, unrelated text holding the letter")
            << "e"
            << QStringList{"\r\nOperator terminal, remote console\r\nlogin: ", "default\r\n", "e\r\n",
                           "Welcome!"}
            << "\r\nOperator terminal, remote console\r\nlogin: default\r\n********\r\nWelcome!";
        QTest::newRow("two echoes of a short one in one piece")
            << "ab" << QStringList{"ab\r\nab\r\n"} << "********\r\n********\r\n";
        QTest::newRow("a short one inside words") << "ab" << QStringList{"tab abc xaby"} << "tab abc xaby";
        QTest::newRow("a short one split by CR LF is two words")
            << "ab" << QStringList{"a\r\nb\r\n"} << "a\r\nb\r\n";
        QTest::newRow("a short one as the text's end") << "ab" << QStringList{"x ", "ab"} << "x ********";
        QTest::newRow("a short one's beginning as the text's end") << "ab" << QStringList{"x a"} << "x a";

        QTest::newRow("no password: unchanged") << QString() << QStringList{"a", "b"} << "ab";

        // The same echo cut into two pieces at every place.
        const QString echo = QStringLiteral("Password: secretWelcome!\r\n");
        for (qsizetype cut = 0; cut <= echo.size(); ++cut)
            QTest::newRow(qPrintable(QStringLiteral("glued echo cut at %1").arg(cut)))
                << "secret" << QStringList{echo.left(cut), echo.mid(cut)} << "Password: ********Welcome!\r\n";
        const QString broken = QStringLiteral("sec\r\nret\r\n");
        for (qsizetype cut = 0; cut <= broken.size(); ++cut)
            QTest::newRow(qPrintable(QStringLiteral("echo split by CR LF cut at %1").arg(cut)))
                << "secret" << QStringList{broken.left(cut), broken.mid(cut)} << "********\r\n\r\n";
    }

    void pieces()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, pieces);
        QFETCH(QString, shown);

        PasswordMask mask(password);
        QString all;
        for (const QString& piece : pieces)
            all += mask.feed(piece);
        all += mask.flush();

        QCOMPARE(all, shown);
        // A text in one piece is masked the same way.
        QCOMPARE(PasswordMask::masked(password, pieces.join(QString())), shown);
    }

    // A piece is shown at once unless its tail may be the password: the report keeps its pace, and
    // nothing of the password is shown before the next piece tells.
    void unrelatedPiecesAreNotHeldBack()
    {
        PasswordMask mask(QStringLiteral("Sup3rS3cret"));
        QCOMPARE(mask.feed(QStringLiteral("login: ")), QStringLiteral("login: "));
        QCOMPARE(mask.feed(QStringLiteral("Password: S")), QStringLiteral("Password: "));
        QCOMPARE(mask.feed(QStringLiteral("ure\r\n")), QStringLiteral("Sure\r\n"));
        QCOMPARE(mask.feed(QStringLiteral("Sup3rS3")), QString());
        QCOMPARE(mask.feed(QStringLiteral("cretWelcome!")), QStringLiteral("********Welcome!"));
        QCOMPARE(mask.flush(), QString());
    }

    // The FTP trace of --verbose: a PASS line never shows its argument, whatever the password
    // (a short one that the word rule would let through included); a reply quoting it is masked.
    void traceLines_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::newRow("PASS") << "secret" << true << "PASS secret"
                              << "--> PASS " + kMask;
        QTest::newRow("PASS of a short password") << "ab" << true << "PASS ab"
                                                  << "--> PASS " + kMask;
        QTest::newRow("PASS in lower case") << "secret" << true << "pass secret"
                                            << "--> PASS " + kMask;
        QTest::newRow("PASS of another password than the stored one") << "secret" << true << "PASS typed-else"
                                                                      << "--> PASS " + kMask;
        QTest::newRow("USER") << "secret" << true << "USER default"
                              << "--> USER default";
        QTest::newRow("a reply quoting it") << "secret" << false << "530 Password secret refused."
                                            << "<-- 530 Password " + kMask + " refused.";
        QTest::newRow("a reply of several lines") << "secret" << false << "230-Welcome\r\n230 secret ok"
                                                  << "<-- 230-Welcome\n<-- 230 " + kMask + " ok";
    }
    void traceLines()
    {
        QFETCH(QString, password);
        QFETCH(bool, sent);
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QCOMPARE(ftpTraceLine(password, sent, line), shown);
    }
};

QTEST_GUILESS_MAIN(PasswordMaskTest)
#include "test_password_mask.moc"
