// The FTP conversation played with scripted replies, without a socket or a server: each command
// sequence of the client (the login and its probe, a DELE batch, a rename batch, PORT with STOR,
// RETR or LIST, the hold check, a file gone ahead) against replies in and out of step, each run with
// the replies cut at every byte. Which command each reply completes, and where the conversation loses track.
#include "net/FtpConversation.h"
#include "net/FtpReplyReader.h"

#include <QtTest>

using namespace tav;

namespace {

// These names appear in the expected outcomes, as in "state idle", so renaming one changes the
// rows. The switch has no default label, which lets a compiler warn about a state that was added
// but not named here; the last return serves values outside the enumeration.
const char* stateName(FtpState state)
{
    switch (state) {
    case FtpState::Idle:
        return "idle";
    case FtpState::LoggingIn:
        return "logging in";
    case FtpState::InFlight:
        return "in flight";
    case FtpState::InTransfer:
        return "in transfer";
    case FtpState::FileAhead:
        return "file ahead";
    case FtpState::Lost:
        return "lost";
    }
    return "?";
}

// A stand-in for the control connection: commands go nowhere, replies come from the script, cut
// where the test says. The script's lines: "> VERB" a command sent ("> -" the greeting awaited,
// a trailing " ahead" one sent while a transfer is open, " dropped?" one a terminal may never
// answer), "< REPLY" a line that the terminal sends.
class ScriptedControl {
public:
    // Plays the script; the run of replies numbered `cutRun` is fed in two pieces cut at `cutAt`
    // (every byte apart where `cutAt` is negative).
    QStringList play(const QStringList& script, int cutRun, int cutAt)
    {
        // A run is the group of reply lines between two commands, numbered from 0. Commands
        // written one after another have no run between them, since an empty group is not counted.
        int run = 0;
        QByteArray pending;
        const auto flush = [&] {
            if (pending.isEmpty())
                return;
            if (run == cutRun && cutAt < 0) {
                for (char c : pending)
                    feed(QByteArray(1, c));
            } else if (run == cutRun) {
                // A cut beyond the run's end is harmless: left() then gives the whole run and
                // mid() an empty piece. The caller can therefore use one upper bound for runs of
                // different lengths.
                feed(pending.left(cutAt));
                feed(pending.mid(cutAt));
            } else {
                feed(pending);
            }
            pending.clear();
            ++run;
        };
        for (const QString& step : script) {
            if (step.startsWith(u'<')) {
                // The marker and the blank after it are dropped and the line end is added. A
                // second blank is kept, so "<  at once." arrives as a continuation line that
                // starts with a blank.
                pending += step.mid(2).toLatin1() + "\r\n";
                continue;
            }
            // The replies collected so far arrive before the next command goes out. Commands with
            // no replies between them are thus sent together, before any of their answers.
            flush();
            QString verb = step.mid(2);
            FtpCommandSent command;
            // Both suffixes have to be looked for before the verb is cut down to its first word.
            // "STOR b.bin ahead" gives the verb STOR with ahead set.
            command.ahead = verb.endsWith(QLatin1String(" ahead"));
            command.mayBeDropped = verb.endsWith(QLatin1String(" dropped?"));
            verb = verb.section(u' ', 0, 0);
            command.verb = verb == u"-" ? std::string() : verb.toStdString();
            // The greeting answers no command, so it is entered with an empty verb. The login has
            // to begin before that entry is made.
            if (command.verb.empty())
                m_conversation.beginLogin();
            // The ticket is kept with the verb, as it is the one way to ask later what became of
            // this command.
            m_sent.append({verb, m_conversation.sent(command)});
            // Replies that came too early may still wait in the reader. Now that a command is due
            // they are taken at once, which is how a surplus reply shows up against the next
            // command.
            readWhileWaiting();
        }
        flush();
        // The script has no step for the end of a login, so it is ended here. A conversation that
        // lost track stays lost, and its outcome shows that.
        if (m_conversation.state() == FtpState::LoggingIn)
            m_conversation.endLogin();
        return outcome();
    }

private:
    void feed(const QByteArray& bytes)
    {
        m_reader.feed(bytes.constData(), std::size_t(bytes.size()));
        readWhileWaiting();
    }
    // As the connection does: replies are read only while one is due; the rest wait in the reader.
    void readWhileWaiting()
    {
        FtpReply reply;
        // The order of the conditions matters: next() takes a reply out of the reader, so it may
        // be called only once it is known that one is due and that track is not lost. An
        // incomplete reply ends the loop, and its bytes stay in the reader until more arrive.
        while (m_conversation.waiting() && !m_conversation.lost() &&
               m_reader.next(reply) == FtpReplyReader::Status::Reply)
            m_conversation.take(reply);
    }

    // Per command in the order sent: its verb, its 1xx and its last reply, "during" where it was
    // answered while the transfer before it was open, "due" where nothing has come; then the state.
    QStringList outcome()
    {
        QStringList lines;
        // A verb alone on its line means that the command has no answer and is no longer awaited:
        // a NOOP that was dropped, or a command given up when track was lost.
        for (const auto& [verb, ticket] : m_sent) {
            QString line = verb;
            // The opening reply is kept apart from the final one, so a transfer that ran to its
            // end shows two codes, as in "STOR 150 226", and one still open shows "STOR 150 due".
            if (const std::optional<FtpReply> opening = m_conversation.takePreliminary(ticket))
                line += u' ' + QString::number(opening->code);
            const bool due = m_conversation.due(ticket);
            if (const std::optional<FtpAnswer> answer = m_conversation.takeAnswer(ticket))
                line += u' ' + QString::number(answer->reply.code) +
                        (answer->duringTransfer ? QStringLiteral(" during") : QString());
            else if (due)
                line += QStringLiteral(" due");
            lines << line;
        }
        lines << QStringLiteral("state ") + QLatin1String(stateName(m_conversation.state()));
        // The text of the loss is compared too, since it names the reply that did not fit and the
        // command whose turn it was.
        if (m_conversation.lost())
            lines << QString::fromStdString(m_conversation.lostText());
        return lines;
    }

    // The reader puts bytes together into replies, and the conversation assigns replies to
    // commands. Keeping the two apart lets a surplus reply stay unread until something is due.
    FtpReplyReader m_reader;
    FtpConversation m_conversation;
    QList<std::pair<QString, FtpTicket>> m_sent;
};

// Builds the conversation's message for a reply that fits no command due. The first argument is
// the reply's text with its code, the second names the command that was waited for.
QString lost(const QString& reply, const QString& where)
{
    return QStringLiteral("The terminal lost track of FTP commands: ") + reply +
           QStringLiteral(" came where ") + where;
}

// Each command waits for the reply before it, so the login makes up runs 0 to 2. The first replies
// to the probe that follows are run 3.
const QStringList kLogin{"> -",           "< 220 Ready.", "> USER default", "< 331 Password?",
                         "> PASS secret", "< 230 In."};
// PORT and STOR gone, both answered, the data connection open.
const QStringList kStoring{"> PORT", "> STOR a.bin", "< 200 PORT ok.", "< 150 Opening a.bin."};

} // namespace

// One table serves all the sequences. A row holds a script and the outcome expected for it,
// however its replies are cut.
class FtpConversationTest : public QObject {
    Q_OBJECT
private slots:
    void replies_data()
    {
        // An outcome lists a line per command in the order sent, then the state and, where track
        // was lost, the text that says why.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("outcome");

        // The login and its probe: PWD and NOOP in one write.
        QTest::newRow("probe answered in order")
            << kLogin + QStringList{"> PWD", "> NOOP dropped?", "< 257 \"/fr0/APP\"", "< 200 Ok."}
            << QStringList{"- 220", "USER 331", "PASS 230", "PWD 257", "NOOP 200", "state idle"};
        // A 120 is a preliminary reply, so the greeting stays due until the 220 comes.
        QTest::newRow("greeting after a 120") << QStringList{"> -", "< 120 In a moment.", "< 220 Ready."}
                                              << QStringList{"- 120 220", "state idle"};
        // The second 257 cannot answer a NOOP. As that NOOP was marked as one that may be dropped,
        // it is passed over and the reply completes the second PWD; without the mark this would be
        // a loss.
        QTest::newRow("probe's NOOP dropped, PWD sent alone")
            << kLogin + QStringList{"> PWD", "> NOOP dropped?", "< 257 \"/fr0/APP\"", "> PWD",
                                    "< 257 \"/fr0/APP\""}
            << QStringList{"- 220", "USER 331", "PASS 230", "PWD 257", "NOOP", "PWD 257", "state idle"};
        // The same commands, but the 200 does come. It completes the NOOP and not the PWD sent
        // after it, so the mark does not mean that the answer is ignored.
        QTest::newRow("probe's NOOP answered late, after PWD sent alone")
            << kLogin + QStringList{"> PWD", "> NOOP dropped?", "< 257 \"/fr0/APP\"",
                                    "> PWD", "< 200 Ok.",       "< 257 \"/fr0/APP\""}
            << QStringList{"- 220", "USER 331", "PASS 230", "PWD 257", "NOOP 200", "PWD 257", "state idle"};
        // A 200 is no answer to PWD. It is not handed on to the NOOP behind it either: track is
        // lost at the first reply, and neither command gets an answer.
        QTest::newRow("probe's replies out of order")
            << kLogin + QStringList{"> PWD", "> NOOP dropped?", "< 200 Ok.", "< 257 \"/fr0/APP\""}
            << QStringList{"- 220",
                           "USER 331",
                           "PASS 230",
                           "PWD",
                           "NOOP",
                           "state lost",
                           lost("200 Ok.", "PWD's reply was due")};
        QTest::newRow("unasked 200 before PWD's reply, one at a time")
            << kLogin + QStringList{"> PWD", "< 200 NOOP ok.", "< 257 \"/fr0/APP\""}
            << QStringList{"- 220", "USER 331",   "PASS 230",
                           "PWD",   "state lost", lost("200 NOOP ok.", "PWD's reply was due")};

        // A DELE batch.
        QTest::newRow("DELE batch in step")
            << QStringList{"> DELE a", "> DELE b", "> DELE c", "< 250 Gone.", "< 550 No.", "< 250 Gone."}
            << QStringList{"DELE 250", "DELE 550", "DELE 250", "state idle"};
        // The surplus 250 is taken for the second DELE, as nothing in it tells the two apart. The
        // third 250 then waits unread until TYPE is sent, and there it does not fit. The loss is
        // noticed one command late, but before TYPE is taken as done.
        QTest::newRow("a DELE answered twice, then TYPE")
            << QStringList{"> DELE a",    "> DELE b", "< 250 Gone.",         "< 250 DELE command successful.",
                           "< 250 Gone.", "> TYPE I", "< 200 Type set to I."}
            << QStringList{"DELE 250", "DELE 250", "TYPE", "state lost",
                           lost("250 Gone.", "TYPE's reply was due")};
        // A DELE has no preliminary reply, so a 150 is a loss and not a sign that a transfer
        // began.
        QTest::newRow("a DELE answered as if it opened a transfer")
            << QStringList{"> DELE a", "> DELE b", "< 150 Opening.", "< 250 Gone."}
            << QStringList{"DELE", "DELE", "state lost", lost("150 Opening.", "DELE's reply was due")};

        // A rename batch: RNFR and RNTO pairs in one write.
        const QStringList renames{"> RNFR ~a", "> RNTO A", "> RNFR ~b", "> RNTO B", "> RNFR ~c", "> RNTO C"};
        QTest::newRow("rename batch in step")
            << renames + QStringList{"< 350 Ready.",   "< 250 Renamed.", "< 350 Ready.",
                                     "< 250 Renamed.", "< 350 Ready.",   "< 250 Renamed."}
            << QStringList{"RNFR 350", "RNTO 250", "RNFR 350",  "RNTO 250",
                           "RNFR 350", "RNTO 250", "state idle"};
        // A refusal keeps the count in step. The 550 ends the second RNFR and the 503 its RNTO,
        // and the third pair goes on as if nothing had happened.
        QTest::newRow("rename batch, one RNFR refused")
            << renames + QStringList{"< 350 Ready.",        "< 250 Renamed.",
                                     "< 550 No such file.", "< 503 Bad sequence of commands.",
                                     "< 350 Ready.",        "< 250 Renamed."}
            << QStringList{"RNFR 350", "RNTO 250", "RNFR 550",  "RNTO 503",
                           "RNFR 350", "RNTO 250", "state idle"};
        // Nine lines make six replies: a code followed by a hyphen opens a reply that runs to the
        // line with the same code and a blank. Counting lines instead would shift the answers
        // against the commands.
        QTest::newRow("rename batch, multi-line replies")
            << renames + QStringList{"< 350-File exists,", "< 350 ready.", "< 250-Renamed",
                                     "<  at once.",        "< 250 Done.",  "< 350 Ready.",
                                     "< 553 Not allowed.", "< 350 Ready.", "< 250 Renamed."}
            << QStringList{"RNFR 350", "RNTO 250", "RNFR 350",  "RNTO 553",
                           "RNFR 350", "RNTO 250", "state idle"};
        // The second 350 comes where an RNTO is due, and a 350 does not complete one. The 250
        // after it stays unused, because from there on it is unknown which rename it would
        // confirm.
        QTest::newRow("rename batch, an RNFR answered twice")
            << renames + QStringList{"< 350 Ready.", "< 350 Ready.", "< 250 Renamed."}
            << QStringList{"RNFR 350", "RNTO", "RNFR",       "RNTO",
                           "RNFR",     "RNTO", "state lost", lost("350 Ready.", "RNTO's reply was due")};
        // The fourth reply belongs to the third RNFR but arrives in the turn of the second RNTO.
        // Taking it would report a rename whose result was never received.
        QTest::newRow("rename batch, an RNTO's reply missing")
            << renames + QStringList{"< 350 Ready.", "< 250 Renamed.", "< 350 Ready.", "< 350 Ready."}
            << QStringList{"RNFR 350", "RNTO 250", "RNFR 350",   "RNTO",
                           "RNFR",     "RNTO",     "state lost", lost("350 Ready.", "RNTO's reply was due")};
        QTest::newRow("rename batch, a 250 where RNFR's reply was due")
            << renames + QStringList{"< 350 Ready.", "< 250 Renamed.", "< 250 Renamed."}
            << QStringList{
                   "RNFR 350", "RNTO 250", "RNFR",       "RNTO",
                   "RNFR",     "RNTO",     "state lost", lost("250 Renamed.", "RNFR's reply was due")};

        // PORT with its data command, pipelined.
        QTest::newRow("PORT and STOR in step")
            << kStoring + QStringList{"< 226 Done."} << QStringList{"PORT 200", "STOR 150 226", "state idle"};
        // A 150 cannot answer PORT, so it opens the RETR while PORT stays due. The 200 that
        // follows then completes PORT, though it came second.
        QTest::newRow("STOR's 150 before PORT's 200")
            << QStringList{"> PORT", "> RETR a.bin", "< 150 Opening.", "< 200 PORT ok.", "< 226 Done."}
            << QStringList{"PORT 200", "RETR 150 226", "state idle"};
        // A refusal in first place could belong to either command, and the next reply decides. A
        // 200 does not end a STOR, so it is PORT's and the 550 was STOR's.
        QTest::newRow("STOR refused before PORT's late 200")
            << QStringList{"> PORT", "> STOR a.bin", "< 550 Cannot store.", "< 200 PORT ok."}
            << QStringList{"PORT 200", "STOR 550", "state idle"};
        // Here the second reply is a refusal as well, so nothing speaks against the order sent:
        // the 500 is PORT's and the 425 STOR's.
        QTest::newRow("PORT refused, STOR refused")
            << QStringList{"> PORT", "> STOR a.bin", "< 500 No.", "< 425 Use PORT first."}
            << QStringList{"PORT 500", "STOR 425", "state idle"};
        // A 150 after the refusal can only be STOR's, which leaves the 500 to PORT. The transfer
        // is open despite the refused PORT and stays due until its end is reported.
        QTest::newRow("PORT refused, STOR taken")
            << QStringList{"> PORT", "> STOR a.bin", "< 500 No.", "< 150 Opening."}
            << QStringList{"PORT 500", "STOR 150 due", "state in transfer"};
        // The first 150 opens the STOR as in the row with a late 200. The second fits neither the
        // open transfer nor PORT, which is still due and is therefore the one named.
        QTest::newRow("PORT and STOR both answered with 150")
            << QStringList{"> PORT", "> STOR a.bin", "< 150 Opening.", "< 150 Opening."}
            << QStringList{"PORT", "STOR 150", "state lost", lost("150 Opening.", "PORT's reply was due")};
        // A 226 without a 150 or 125 before it does not count as a finished file.
        QTest::newRow("RETR ended without a start")
            << QStringList{"> PORT", "> RETR a.bin", "< 200 PORT ok.", "< 226 Done."}
            << QStringList{"PORT 200", "RETR", "state lost", lost("226 Done.", "RETR's reply was due")};
        QTest::newRow("a listing, multi-line replies")
            << QStringList{"> PORT",     "> LIST *.*", "< 200-PORT",     "< 200 ok.",
                           "< 125-Data", "<  open",    "< 125 already.", "< 226 Done."}
            << QStringList{"PORT 200", "LIST 125 226", "state idle"};

        // The hold check: a NOOP once STOR's data connection is open.
        QTest::newRow("hold check held until the end")
            << kStoring + QStringList{"> NOOP ahead", "< 226 Done.", "< 200 Ok."}
            << QStringList{"PORT 200", "STOR 150 226", "NOOP 200", "state idle"};
        // A 200 does not end a transfer, so it must be the NOOP's, and the answer is marked as
        // given while the file was still open.
        QTest::newRow("hold check answered during the transfer")
            << kStoring + QStringList{"> NOOP ahead", "< 200 Ok.", "< 226 Done."}
            << QStringList{"PORT 200", "STOR 150 226", "NOOP 200 during", "state idle"};
        // A 450 could mean the failed transfer or the refused NOOP. The 226 after it ends the
        // file, so the 450 was the NOOP's.
        QTest::newRow("hold check refused during the transfer")
            << kStoring + QStringList{"> NOOP ahead", "< 450 Transfer in progress.", "< 226 Done."}
            << QStringList{"PORT 200", "STOR 150 226", "NOOP 450 during", "state idle"};
        // The counterpart of the row above: the 200 cannot end the file, so the 426 before it did,
        // and the NOOP is answered after the transfer.
        QTest::newRow("a refusal, then a reply that is no file's end")
            << kStoring + QStringList{"> NOOP ahead", "< 426 Aborted.", "< 200 Ok."}
            << QStringList{"PORT 200", "STOR 150 426", "NOOP 200", "state idle"};
        // With nothing after the refusal it stays undecided. Both commands are still due, and the
        // 450 is not shown for either of them.
        QTest::newRow("hold check's refusal waits for what follows")
            << kStoring + QStringList{"> NOOP ahead", "< 450 Transfer in progress."}
            << QStringList{"PORT 200", "STOR 150 due", "NOOP due", "state in transfer"};

        // The next file's PORT and STOR sent before this one's end.
        const QStringList ahead = kStoring + QStringList{"> PORT ahead", "> STOR b.bin ahead"};
        // The replies come in the order sent, so the second PORT and STOR are answered after the
        // first file's end and carry no "during".
        QTest::newRow("a file gone ahead, held")
            << ahead + QStringList{"< 226 Done.", "< 200 PORT ok.", "< 150 Opening b.bin.", "< 226 Done."}
            << QStringList{"PORT 200", "STOR 150 226", "PORT 200", "STOR 150 226", "state idle"};
        QTest::newRow("gone ahead: its PORT answered before the running file's end")
            << ahead + QStringList{"< 200 PORT ok.", "< 226 Done.", "< 150 Opening b.bin.", "< 226 Done."}
            << QStringList{"PORT 200", "STOR 150 226", "PORT 200 during", "STOR 150 226", "state idle"};
        // The first refusal goes to the PORT sent ahead, because the 226 then ends the running
        // file. The 425 is the second STOR's, as the new file has no data connection.
        QTest::newRow("gone ahead: its PORT refused during the running file")
            << ahead + QStringList{"< 450 Transfer in progress.", "< 226 Done.", "< 425 No port."}
            << QStringList{"PORT 200", "STOR 150 226", "PORT 450 during", "STOR 425", "state idle"};
        // The 200 after the 426 can only be the second PORT's, so the refusal ended the running
        // file. The file sent ahead goes on to its own end.
        QTest::newRow("gone ahead: the running file cut off")
            << ahead + QStringList{"< 426 Aborted.", "< 200 PORT ok.", "< 150 Opening b.bin.", "< 226 Done."}
            << QStringList{"PORT 200", "STOR 150 426", "PORT 200", "STOR 150 226", "state idle"};
        // The next file cannot open while the running one has no final reply. The STOR named in
        // the message is the first one: it keeps its 150 but gets no end, so the file is not
        // counted as stored.
        QTest::newRow("gone ahead: the next file opened before this one ended")
            << ahead + QStringList{"< 200 PORT ok.", "< 150 Opening b.bin."}
            << QStringList{"PORT 200", "STOR 150",   "PORT 200 during",
                           "STOR",     "state lost", lost("150 Opening b.bin.", "STOR's reply was due")};
        QTest::newRow("gone ahead, waiting for the running file's end")
            << ahead << QStringList{"PORT 200", "STOR 150 due", "PORT due", "STOR due", "state file ahead"};
    }

    // Whatever the cut, the same replies complete the same commands.
    void replies()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, outcome);
        // An upper bound for the length of one run: the lines of all runs together, with the
        // marker's two characters still in each. "< 226 Done." counts 13 with its line end, while
        // 11 bytes are fed.
        const int replyBytes = int(script.filter(QRegularExpression("^<")).join("\r\n").size()) + 2;
        // No run has the number -1, so the replies are first fed uncut. A row with a wrong
        // expectation fails here, before the cuts come into play.
        QCOMPARE(ScriptedControl().play(script, -1, 0), outcome);
        for (int run = 0; run < 4; ++run) {
            // A new ScriptedControl is made for each play, so no bytes or tickets carry over. A
            // run number that the script does not reach just repeats the uncut play.
            QCOMPARE(ScriptedControl().play(script, run, -1), outcome);
            // The cuts also fall inside a reply code and between CR and LF, where a reader that
            // takes a piece for a whole line would go wrong.
            for (int at = 1; at < replyBytes; ++at)
                QCOMPARE(ScriptedControl().play(script, run, at), outcome);
        }
    }
};

QTEST_GUILESS_MAIN(FtpConversationTest)
#include "test_ftp_conversation.moc"
