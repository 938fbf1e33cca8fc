#pragma once

#include <QString>

namespace tav {

class FtpService;
struct TerminalTable;

// Keeps a terminal's password out of the text that the terminal sends back, however that text is
// cut into pieces on the way.
//
// The rule: every occurrence of a password of three characters or more is shown as "********",
// whatever stands around it: a terminal may echo it glued to the next text, twice, or inside a
// word. An occurrence that a line end breaks ("sec" CR LF "ret", as a console that wraps the echo
// sends it, or Telnet's CR NUL; up to two CR, LF or NUL characters between two of its characters)
// counts too; those characters are kept and shown right after the mask. A
// shorter password is masked only where it stands on its own (no letter or digit right before or
// after it): one or two letters occur in too many words ("e" in "Operator") to hide them all.
// Occurrences are found from left to right; no other character is ever dropped or changed.
//
// Pieces: a piece that ends in what may be the start of the password holds that tail back until
// the next piece tells; at the end of the text (flush) a tail still held back that is not the
// whole password is shown unchanged.
class PasswordMask {
public:
    explicit PasswordMask(QString password = {});

    // What of `piece` can be shown now.
    QString feed(const QString& piece);
    // The end of the text: what was held back.
    QString flush();

    // One whole text, such as an FTP reply.
    static QString masked(const QString& password, const QString& text);

    static const QString kMask;

private:
    QString feedAnywhere(const QString& text);
    QString feedWholeWords(const QString& text);

    QString m_password;
    QString m_held;           // a tail that may be the password's beginning
    bool m_afterWord = false; // the last character shown was a letter or a digit
};

// The password of the selected terminal, which its replies may quote; empty where none is selected.
QString selectedTerminalPassword(const TerminalTable& terminals);

// A line of the FTP conversation as a trace shows it ("--> USER default", "<-- 230 Logged in"): the
// argument of a PASS command is never shown, and `password` nowhere else either.
QString ftpTraceLine(const QString& password, bool sent, const QString& line);

// The terminal's last FTP reply with the selected terminal's password masked: the one way a
// reply text goes into the report, an error or the command line's output.
QString terminalReply(const FtpService& ftp, const TerminalTable& terminals);

} // namespace tav
