#pragma once

#include <QString>

namespace tav {

// Keeps a terminal's password out of the text that the terminal sends back, however that text is
// cut into pieces on the way.
//
// The rule: an occurrence of the password is shown as "********" when it stands on its own, that is
// when the characters right before and right after it are no letters or digits (or it begins or
// ends the text). A terminal's echo of the password always stands so: on a line of its own or after
// a prompt, before its line end. A password that happens to be part of a word ("e" in "Operator")
// is no echo, and such text is shown unchanged.
//
// Pieces: a piece that ends inside what may be the start of the password holds that tail back
// until the next piece tells; at the end of the text (flush) a tail still held back is masked, since
// what was held back there is the password's beginning.
class PasswordMask {
public:
    explicit PasswordMask(QString password = {});

    // What of `piece` can be shown now.
    QString feed(const QString& piece);
    // The end of the text: what was held back, masked.
    QString flush();

    // One whole text, such as an FTP reply.
    static QString masked(const QString& password, const QString& text);

    static const QString kMask;

private:
    QString m_password;
    QString m_held;           // a tail that may be the password's beginning
    bool m_afterWord = false; // the last character shown was a letter or a digit
};

} // namespace tav
