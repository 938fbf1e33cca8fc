// What the restart dialogue does with any bytes that a terminal's Telnet console sends: the chunks
// of the input arrive one DataArrival at a time through a scripted TCP client. Each chunk's text (its
// Telnet commands taken out) becomes one report line, the awaited reply counts exactly when a
// chunk's text holds its bytes, and what goes back is a refusal of each option request alone. The same chunks
// through the password mask: what is shown does not depend on where the chunks are cut, holds no
// password of three characters or more, and gives back every other character of the input.
#include "link/FtpLink.h"
#include "support/FakeServices.h"
#include "transfer/PasswordMask.h"
#include "transfer/Restart.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tav;

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_telnet: %s\n", what);
        std::abort();
    }
}

// A connected link whose next received bytes the fuzzer sets.
class ScriptedLink : public TcpClient {
public:
    QByteArray next;
    void open(const QString&, quint16) override {}
    int state() const override { return StateConnected; }
    QByteArray sent;
    void send(const QByteArray& data) override { sent += data; }
    QByteArray received() override { return std::exchange(next, QByteArray()); }
    void close() override {}
};

struct Bench {
    FakeServices fakes;
    ScriptedLink telnet;
    HeadlessView view;
    Config config;
    RunState state;
    FtpLink link{view, fakes.ftp, config, state.terminals, state.ftp};
    Restart restart{view, telnet, fakes.dialogs, config, state.terminals, link};
    int lines = 0;
};

std::unique_ptr<Bench> bench;

// The awaited replies of the dialogue, and one taken from the input.
const QByteArray kExpected[] = {"default\r\n", "Welcome!", "op\xe9rateur\r\n"};

// Passwords long and short, and one that overlaps itself.
const QString kPasswords[] = {QStringLiteral("secret"), QStringLiteral("aaa"), QStringLiteral("Sup3rS3cret"),
                              QStringLiteral("ab"), QStringLiteral("e")};

void checkMask(const QString& password, const QList<QByteArray>& chunks)
{
    PasswordMask mask(password);
    QString shown;
    QString whole;
    for (const QByteArray& chunk : chunks) {
        const QString text = QString::fromLatin1(chunk);
        shown += mask.feed(text);
        whole += text;
    }
    shown += mask.flush();
    check(shown == PasswordMask::masked(password, whole), "the mask does not depend on the chunks");
    if (password.size() >= 3)
        check(!shown.contains(password), "no password of three characters or more is shown");
    // The input holds no '*' (taken out before), so every '*' shown is a mask's: with each mask
    // replaced by the password, the text is the input's, its line ends moved at most.
    QString restored = shown;
    restored.replace(PasswordMask::kMask, password);
    // A NUL counts among them: Telnet's bare CR is CR NUL.
    const auto withoutLineEnds = [](QString text) {
        text.remove(u'\r');
        text.remove(u'\n');
        text.remove(QChar(0));
        return text;
    };
    check(withoutLineEnds(restored) == withoutLineEnds(whole) &&
              restored.count(u'\r') == whole.count(u'\r') && restored.count(u'\n') == whole.count(u'\n') &&
              restored.count(QChar(0)) == whole.count(QChar(0)),
          "the mask changes nothing but the password");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    bench = std::make_unique<Bench>();
    bench->view.onReport = [](const QString&) { ++bench->lines; };
    return 0;
}

// The first byte chooses the awaited reply (or takes its length from the input); the rest is cut
// into chunks at every byte 0x1E, a value that the dialogue itself never uses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray expected;
    const int choice = data[0] % 4;
    if (choice < 3) {
        expected = kExpected[choice];
    } else {
        const qsizetype length = std::min<qsizetype>(data[0] / 4 % 16 + 1, input.size());
        expected = input.left(length);
        input.remove(0, length);
    }

    // A new link for every input: no command of the last one is half read.
    bench = std::make_unique<Bench>();
    bench->view.onReport = [](const QString&) { ++bench->lines; };
    Restart::Dialogue& state = bench->restart.dialogue();
    state.expectedReply = QString::fromLatin1(expected);
    state.replyReceived = false;
    bench->view.clearReport();
    bool received = false;
    TelnetCommands mirror;
    QByteArray answers;
    for (const QByteArray& chunk : input.split('\x1e')) {
        bench->lines = 0;
        bench->telnet.next = chunk;
        bench->telnet.onDataArrival();
        const TelnetCommands::Read read = mirror.feed(chunk);
        answers += read.answer;
        check(read.answer.size() == 3 * read.requests, "one refusal of three bytes per request");
        for (qsizetype i = 0; i < read.answer.size(); i += 3)
            check(read.answer[i] == '\xff' && (read.answer[i + 1] == '\xfc' || read.answer[i + 1] == '\xfe'),
                  "an answer that is no refusal");
        check(read.text.size() <= chunk.size(), "text that the chunk did not hold");
        const QByteArray& text = read.text;
        check(bench->lines == (text.isEmpty() ? 0 : 1), "one report line per chunk with text");
        received = received || (!expected.isEmpty() ? text.contains(expected) : !text.isEmpty());
        check(state.replyReceived == received, "the awaited reply counts exactly when a chunk holds it");
    }
    check(bench->telnet.sent == answers, "the link got other bytes than the refusals");
    if (!input.contains('\xff'))
        check(answers.isEmpty(), "an answer to a terminal that sent no command");
    bench->lines = 0;
    bench->telnet.onError(QString::fromLatin1(input.left(64)));
    check(bench->lines == 1, "one report line per error");

    input.replace('*', QByteArray());
    const QList<QByteArray> chunks = input.split('\x1e');
    for (const QString& password : kPasswords)
        checkMask(password, chunks);
    return 0;
}
