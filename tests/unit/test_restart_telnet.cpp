// What the restart takes from a console's bytes: the Telnet commands out of the text, each option
// request refused, however the bytes come cut into pieces.
#include "transfer/RestartTelnet.h"

#include <QtTest>

using namespace tav;

namespace {
// Keeps the zero bytes that a QByteArray built from a bare literal would stop at:
// bytes("x\0y\r\n", 5) holds all five bytes, not just "x".
QByteArray bytes(const char* text, qsizetype size)
{
    return QByteArray(text, size);
}
} // namespace

class RestartTelnetTest : public QObject {
    Q_OBJECT
private slots:
    void commands_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("requests");

        // The expected size is 9 for "\r\nlogin: " plus 5 for the second piece. The zero byte is
        // ordinary text here and must come through.
        QTest::newRow("no commands: the text unchanged")
            << QByteArrayList{"\r\nlogin: ", bytes("x\0y\r\n", 5)} << bytes("\r\nlogin: x\0y\r\n", 14)
            << QByteArray() << 0;
        // inetutils-telnetd's opening: DO TTYPE, DO TSPEED, DO XDISPLOC, DO NEW-ENVIRON, WILL ECHO.
        QTest::newRow("inetutils-telnetd's requests, each refused")
            << QByteArrayList{"\xff\xfd\x18\xff\xfd\x20\xff\xfd\x23\xff\xfd\x27\xff\xfb\x01"} << QByteArray()
            << QByteArray("\xff\xfc\x18\xff\xfc\x20\xff\xfc\x23\xff\xfc\x27\xff\xfe\x01") << 5;
        // busybox telnetd's: DO ECHO, DO NAWS, WILL ECHO, WILL SGA, then its text.
        QTest::newRow("busybox telnetd's requests before its banner")
            << QByteArrayList{"\xff\xfd\x01\xff\xfd\x1f\xff\xfb\x01\xff\xfb\x03\r\nlogin: "}
            << QByteArray("\r\nlogin: ") << QByteArray("\xff\xfc\x01\xff\xfc\x1f\xff\xfe\x01\xff\xfe\x03")
            << 4;
        // The cuts fall after IAC and after WILL, so the command has to be remembered across two
        // calls of feed. The literal is split before "cd" because c and d would otherwise be read
        // as further hex digits of \x01.
        QTest::newRow("a request cut between pieces")
            << QByteArrayList{"ab\xff", "\xfb",
                              "\x01"
                              "cd"}
            << QByteArray("abcd") << QByteArray("\xff\xfe\x01") << 1;
        QTest::newRow("WONT and DONT need no answer")
            << QByteArrayList{"\xff\xfc\x01\xff\xfe\x03ok"} << QByteArray("ok") << QByteArray() << 0;
        QTest::newRow("IAC IAC is a 255 of the text") << QByteArrayList{"a\xff\xff", "b"}
                                                      << QByteArray("a\xff"
                                                                    "b")
                                                      << QByteArray() << 0;
        QTest::newRow("one-byte commands dropped: GA, NOP")
            << QByteArrayList{"default\r\n\xff\xf9Password: \xff\xf1"} << QByteArray("default\r\nPassword: ")
            << QByteArray() << 0;
        // The doubled 255 is data of the subnegotiation and does not end it, so "yz" is dropped as
        // well. Only FF F0 ends it, which leaves "x" and "w".
        QTest::newRow("a subnegotiation dropped whole, an IAC IAC inside it too")
            << QByteArrayList{"x\xff\xfa\x18\x01\xff\xff", "yz\xff\xf0w"} << QByteArray("xw") << QByteArray()
            << 0;
        QTest::newRow("a request right after a subnegotiation")
            << QByteArrayList{"\xff\xfa\x18\x01\xff\xf0\xff\xfd\x18"} << QByteArray()
            << QByteArray("\xff\xfc\x18") << 1;
    }
    void commands()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, answer);
        QFETCH(int, requests);
        // As the pieces came, and one byte at a time: the same.
        for (const bool byByte : {false, true}) {
            // A new parser for each pass, so that nothing half read in the first pass can help or
            // spoil the second.
            TelnetCommands commands;
            QByteArray gotText;
            QByteArray gotAnswer;
            int gotRequests = 0;
            for (const QByteArray& piece : pieces)
                for (qsizetype at = 0; at < piece.size(); at += byByte ? 1 : piece.size()) {
                    // A result covers only what this call completed, so text and answers are
                    // joined and requests summed over the calls. In the cut request above, the
                    // bytes FF and FB alone cannot yet be answered, since the option is still to
                    // come.
                    const TelnetCommands::Read read =
                        commands.feed(QByteArrayView(piece).sliced(at, byByte ? 1 : piece.size()));
                    gotText += read.text;
                    gotAnswer += read.answer;
                    gotRequests += read.requests;
                }
            QCOMPARE(gotText, text);
            QCOMPARE(gotAnswer, answer);
            QCOMPARE(gotRequests, requests);
        }
    }
};

// The parser works on bytes alone, so the test runs without an application object.
QTEST_APPLESS_MAIN(RestartTelnetTest)
#include "test_restart_telnet.moc"
