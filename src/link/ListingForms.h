#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tav {

// The forms in which a directory listing may come. The terminal's own puts every name at character
// 58 and opens with a fixed count of lines that name no file; the servers of test benches and newer
// terminals write `ls -l` lines of varying widths, or the DOS form, with what leading lines they like.
enum class ListingForm { Terminal, Unix, Dos, Unknown };

// One line of a listing as the FTP layer held it.
struct ListingLine {
    QByteArray text;  // the line's bytes (ISO 8859-1), up to its first NUL; it may not own them
    bool nul = false; // a NUL stood inside the line, with more after it
    bool cut = false; // the line was longer than the listing record holds
};

// One entry of a listing, read in the listing's form.
struct RemoteEntry {
    std::optional<QString> name; // none: the line names no file that the form can read
    std::optional<qint64> size;
    bool folder = false;
    // The name is not the whole name the terminal holds (the record cut it, or a NUL ended it):
    // acting on it would touch another file, or none.
    bool damaged = false;
    qsizetype index = -1; // the entry's line in the listing, counted from 0
    // The raw line of an entry without a name, for a report; only that one keeps it, since a listing
    // of ten thousand names need not hold every line twice.
    QByteArray line;
};

// The terminal's own columns: the name from character 58 on (none where the line is shorter), and
// the size as the number before the date.
std::optional<QString> terminalName(QByteArrayView line);
std::optional<qint64> terminalSize(QByteArrayView line);

// A line read as `ls -l` fields (permissions, links, owner, group, size, a date as "Mon DD HH:MM",
// "Mon DD YYYY" or "YYYY-MM-DD HH:MM", the name) or in the DOS form ("12-24-26  09:01AM  <DIR>  NAME",
// or a size in place of <DIR>). None when the line is no entry of that form.
std::optional<RemoteEntry> readUnixLine(const QByteArray& line);
std::optional<RemoteEntry> readDosLine(const QByteArray& line);

// What a listing's lines give.
struct ListingReading {
    ListingForm form = ListingForm::Unknown;
    QList<RemoteEntry> entries; // in the terminal's order; leading lines and "." and ".." left out
    QByteArray unknownLine;     // with Unknown: the first line that no form reads, or that mixes forms
};

// The lines of a listing as its reading asks for them, by index: a list of its own, or the lines
// where the FTP layer holds them.
class ListingLineSource {
public:
    virtual ~ListingLineSource() = default;
    virtual qsizetype size() const = 0;
    // The line's text may point into the source: valid as long as the source holds that line.
    virtual ListingLine at(qsizetype index) const = 0;
    // The reading has done with the lines before `index`: what holds them may let them go.
    virtual void doneBefore(qsizetype index) { (void)index; }
};

// Decides the form from the lines themselves. `consumed` is the count of leading lines that the
// terminal's form opens the listing with for the pattern asked (3 for "*.*", 1 for "*.INI"); -1 for
// a listing without a pattern, whose leading lines ("total N", ".", "..") are known by what they say.
// The terminal's form holds where the listing agrees with it: every line past the leading ones that
// names a file has a blank at character 57, and where it also reads as `ls -l` or DOS fields, those
// give the same name as character 58 on; and no leading line is a file of another form. Otherwise
// the listing must read whole in one common form.
ListingReading readListingLines(const QList<ListingLine>& lines, int consumed,
                                const std::function<bool(ListingForm, const RemoteEntry&)>& keep = {});
// Whether an entry read in a listing of the form given stays among the reading's entries; it may
// look at each entry as it is read, in the listing's order.
using EntryKeep = std::function<bool(ListingForm form, const RemoteEntry& entry)>;
// The same over lines held elsewhere, which it lets go as it has read them into entries; with
// `keep`, only the entries that it takes stay. A reading that ends in no known form drops the
// entries that `keep` saw.
ListingReading readListingLines(ListingLineSource& lines, int consumed, const EntryKeep& keep = {});

// Why an entry's name is not acted on when its listing cut it or a NUL ended it.
QString damagedNameText();

// The report line of a listing in no known form, which nothing is done with; `outcome` says what
// that left.
QString unknownFormLine(const QByteArray& line,
                        const QString& outcome = QStringLiteral("nothing on the terminal was changed"));

} // namespace tav
