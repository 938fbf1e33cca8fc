// The rule that keeps the password out of what a terminal sends back: its echo is masked however
// the text is cut into pieces, and text that is no echo of it is shown as it came.
#include "transfer/PasswordMask.h"

#include <QtTest>

using namespace tav;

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
        QTest::newRow("one-letter password, unrelated text holding the letter")
            << "e"
            << QStringList{"\r\nOperator terminal, remote console\r\nlogin: ", "default\r\n", "e\r\n",
                           "Welcome!"}
            << "\r\nOperator terminal, remote console\r\nlogin: default\r\n********\r\nWelcome!";
        QTest::newRow("a reply text quoting it")
            << pw << QStringList{"550 Cannot delete Sup3rS3cret."} << "550 Cannot delete ********.";
        QTest::newRow("the password inside a word is no echo")
            << "secret" << QStringList{"secretary", " secrets"} << "secretary secrets";
        QTest::newRow("a held-back beginning that turns out other text")
            << pw << QStringList{"Sup3r", "Sonic\r\n"} << "Sup3rSonic\r\n";
        QTest::newRow("the echo as the text's last piece")
            << pw << QStringList{"x ", "Sup3rS3cret"} << "x ********";
        QTest::newRow("the echo's beginning as the text's end")
            << pw << QStringList{"Password: ", "Sup3rS"} << "Password: ********";
        QTest::newRow("two echoes in one piece")
            << "ab" << QStringList{"ab\r\nab\r\n"} << "********\r\n********\r\n";
        QTest::newRow("no password: unchanged") << QString() << QStringList{"a", "b"} << "ab";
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
    }

    // A piece is shown at once unless its tail may be the password: the report keeps its pace.
    void unrelatedPiecesAreNotHeldBack()
    {
        PasswordMask mask(QStringLiteral("Sup3rS3cret"));
        QCOMPARE(mask.feed(QStringLiteral("login: ")), QStringLiteral("login: "));
        QCOMPARE(mask.feed(QStringLiteral("Password: S")), QStringLiteral("Password: "));
        QCOMPARE(mask.feed(QStringLiteral("ure\r\n")), QStringLiteral("Sure\r\n"));
        QCOMPARE(mask.flush(), QString());
    }
};

QTEST_GUILESS_MAIN(PasswordMaskTest)
#include "test_password_mask.moc"
