#include "link/ListingForms.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>

namespace tav {

namespace {

// The terminal's lines carry the name from this column (counted from 1) on.
constexpr qsizetype kNameColumn = 58;
// How much of an unknown line a report shows.
constexpr qsizetype kShownLineLength = 80;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigits(QByteArrayView word, qsizetype least = 1, qsizetype most = 20)
{
    return word.size() >= least && word.size() <= most &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word of a line and where it stands.
struct Word {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The first `most` words of a line, split at runs of blanks.
QList<Word> wordsOf(QByteArrayView line, qsizetype most)
{
    QList<Word> words;
    qsizetype at = 0;
    while (words.size() < most) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size())
            break;
        const qsizetype begin = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        words.append({begin, at});
    }
    return words;
}

bool isMonth(QByteArrayView word)
{
    static constexpr std::array<const char*, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // In place: every line of a listing of ten thousand files asks this.
    return word.size() == 3 && std::any_of(kMonths.begin(), kMonths.end(), [&](const char* month) {
               return qstrnicmp(word.data(), month, 3) == 0;
           });
}

// "09:01" or "9:01", and with seconds.
bool isClock(QByteArrayView word)
{
    const QList<QByteArrayView> parts = [&] {
        QList<QByteArrayView> split;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= word.size(); ++i)
            if (i == word.size() || word[i] == ':') {
                split.append(word.sliced(start, i - start));
                start = i + 1;
            }
        return split;
    }();
    if (parts.size() < 2 || parts.size() > 3 || !isDigits(parts[0], 1, 2))
        return false;
    return std::all_of(parts.begin() + 1, parts.end(), [](QByteArrayView p) { return isDigits(p, 2, 2); });
}

// "2026-12-24"
bool isIsoDate(QByteArrayView word)
{
    return word.size() == 10 && word[4] == '-' && word[7] == '-' && isDigits(word.first(4)) &&
           isDigits(word.sliced(5, 2)) && isDigits(word.sliced(8, 2));
}

// "-rw-r--r--", "drwxr-xr-x", with a mark of extended rights after it or not.
bool isPermissions(QByteArrayView word)
{
    if (word.size() != 10 && !(word.size() == 11 && (word[10] == '+' || word[10] == '.' || word[10] == '@')))
        return false;
    if (!QByteArrayView("-dlcbpsD").contains(word[0]))
        return false;
    return std::all_of(word.begin() + 1, word.begin() + 10,
                       [](char c) { return QByteArrayView("rwxsStTlL-").contains(c); });
}

QString latin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

// An entry of the terminal's columns: the name from character 58 on, the size as the number
// before the date, a folder by its "d".
RemoteEntry terminalEntry(const ListingLine& line)
{
    RemoteEntry entry;
    entry.name = terminalName(line.text);
    if (!entry.name)
        entry.line = QByteArray(line.text.constData(), line.text.size()); // outlives the listing's lines
    entry.size = terminalSize(line.text);
    entry.folder = line.text.startsWith('d');
    entry.damaged = entry.name && (line.nul || line.cut);
    return entry;
}

std::optional<RemoteEntry> commonEntry(const ListingLine& line, ListingForm& form)
{
    std::optional<RemoteEntry> entry = readUnixLine(line.text);
    form = ListingForm::Unix;
    if (!entry) {
        entry = readDosLine(line.text);
        form = ListingForm::Dos;
    }
    if (entry)
        entry->damaged = entry->damaged || line.nul || line.cut;
    return entry;
}

bool isTotalLine(QByteArrayView line)
{
    // "total N", or the word alone as some terminals write it.
    const QList<Word> words = wordsOf(line, 3);
    return (words.size() == 1 || words.size() == 2) &&
           line.sliced(words[0].begin, words[0].end - words[0].begin) == "total" &&
           (words.size() == 1 || isDigits(line.sliced(words[1].begin, words[1].end - words[1].begin)));
}

bool isDotName(const std::optional<QString>& name)
{
    return name && (*name == u"." || *name == u"..");
}

// Whether a line is the entry of "." or "..", read in its own form first: a line that reads as an
// `ls -l` or DOS entry names what its fields say ("a." whose "." falls on character 58 is a file),
// and only a line of no such form is read by the terminal's columns.
bool namesDot(const ListingLine& line)
{
    ListingForm form = ListingForm::Unknown;
    if (const std::optional<RemoteEntry> common = commonEntry(line, form))
        return isDotName(common->name);
    return isDotName(terminalName(line.text));
}

// A line that opens a listing without naming a file: "total N", ".", "..".
bool isLeadingLine(const ListingLine& line)
{
    return isTotalLine(line.text) || namesDot(line);
}

// A line that the terminal's form reads as its own: it names no file, or names it at character 58
// behind a blank, as its fields say where they can be read.
bool agreesWithTerminal(const ListingLine& line)
{
    const std::optional<QString> name = terminalName(line.text);
    ListingForm form = ListingForm::Unknown;
    const std::optional<RemoteEntry> common = commonEntry(line, form);
    if (!name)
        return !common;
    if (line.text[kNameColumn - 2] != ' ')
        return false;
    return !common || common->name == name;
}

ListingReading readTerminal(ListingLineSource& lines, qsizetype leading, const EntryKeep& keep)
{
    ListingReading reading;
    reading.form = ListingForm::Terminal;
    if (!keep)
        reading.entries.reserve(std::max<qsizetype>(0, lines.size() - leading));
    for (qsizetype i = leading; i < lines.size(); ++i) {
        RemoteEntry entry = terminalEntry(lines.at(i));
        entry.index = i;
        lines.doneBefore(i + 1);
        if (!keep || keep(ListingForm::Terminal, entry))
            reading.entries.append(std::move(entry));
    }
    return reading;
}

ListingReading readCommon(ListingLineSource& lines, const EntryKeep& keep)
{
    ListingReading reading;
    ListingForm listingForm = ListingForm::Unknown;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ListingLine line = lines.at(i);
        lines.doneBefore(i); // this one's text stays until the next turn
        if (isTotalLine(line.text))
            continue;
        ListingForm form = ListingForm::Unknown;
        std::optional<RemoteEntry> entry = commonEntry(line, form);
        if (!entry || (listingForm != ListingForm::Unknown && form != listingForm)) {
            reading = {};
            reading.unknownLine = QByteArray(line.text.constData(), line.text.size());
            return reading;
        }
        listingForm = form;
        entry->index = i;
        if (!isDotName(entry->name) && (!keep || keep(form, *entry)))
            reading.entries.append(std::move(*entry));
    }
    // A listing of nothing but leading lines is an empty directory in any form.
    reading.form = listingForm == ListingForm::Unknown ? ListingForm::Unix : listingForm;
    return reading;
}

} // namespace

std::optional<QString> terminalName(QByteArrayView line)
{
    if (line.size() < kNameColumn - 1)
        return std::nullopt;
    return latin1(line.sliced(kNameColumn - 1));
}

std::optional<qint64> terminalSize(QByteArrayView line)
{
    // The words of the columns before the name, read from their end in place: a verification
    // reads ten thousand of these lines.
    const char* const begin = line.data();
    const char* end = begin + std::min(line.size(), kNameColumn - 1);
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto previousWord = [&]() -> QByteArrayView {
        while (end != begin && isSpace(end[-1]))
            --end;
        const char* const wordEnd = end;
        while (end != begin && !isSpace(end[-1]))
            --end;
        return QByteArrayView(end, wordEnd - end);
    };
    // permissions, links, owner, group, size, month, day, time: at least the size and the date.
    constexpr int kDateWords = 3;
    for (int i = 0; i < kDateWords; ++i)
        if (previousWord().isEmpty())
            return std::nullopt;
    const QByteArrayView sizeWord = previousWord();
    if (sizeWord.isEmpty() || previousWord().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 size = sizeWord.toLongLong(&ok);
    if (!ok || size < 0)
        return std::nullopt;
    return size;
}

std::optional<RemoteEntry> readUnixLine(const QByteArray& line)
{
    // permissions, links, owner, [group,] size, date (2 or 3 words), then the name.
    const QList<Word> words = wordsOf(line, 9);
    const auto word = [&](qsizetype i) {
        return QByteArrayView(line).sliced(words[i].begin, words[i].end - words[i].begin);
    };
    if (words.size() < 6 || !isPermissions(word(0)) || !isDigits(word(1)))
        return std::nullopt;
    for (qsizetype at = 3; at + 1 < words.size() && at <= 5; ++at) {
        if (!isDigits(word(at - 1)))
            continue;
        qsizetype last = -1; // the date's last word
        if (at + 2 < words.size() && isMonth(word(at)) && isDigits(word(at + 1), 1, 2) &&
            (isClock(word(at + 2)) || isDigits(word(at + 2), 4, 4)))
            last = at + 2;
        else if (isIsoDate(word(at)) && isClock(word(at + 1)))
            last = at + 1;
        if (last < 0)
            continue;
        // The name follows its one blank; blanks after that belong to it.
        const qsizetype start = words[last].end + 1;
        if (start >= line.size() || !isBlank(line[start - 1]))
            return std::nullopt;
        QByteArrayView name = QByteArrayView(line).sliced(start);
        const char kind = line[0];
        RemoteEntry entry;
        if (kind == 'l') {
            // "NAME -> TARGET"; where either holds an arrow of its own, nothing tells where the
            // name ends.
            const QByteArrayView arrow(" -> ");
            const qsizetype at = name.indexOf(arrow);
            entry.damaged = at >= 0 && name.indexOf(arrow, at + 1) >= 0;
            if (at > 0)
                name = name.first(at);
        }
        entry.name = latin1(name);
        bool sized = false;
        const qint64 size = word(at - 1).toLongLong(&sized);
        if (sized)
            entry.size = size;
        entry.folder = kind == 'd';
        return entry;
    }
    return std::nullopt;
}

std::optional<RemoteEntry> readDosLine(const QByteArray& line)
{
    const QList<Word> words = wordsOf(line, 3);
    if (words.size() < 3)
        return std::nullopt;
    const auto word = [&](qsizetype i) {
        return QByteArrayView(line).sliced(words[i].begin, words[i].end - words[i].begin);
    };
    const QByteArrayView date = word(0);
    const bool dateRead = (date.size() == 8 || date.size() == 10) && date[2] == '-' && date[5] == '-' &&
                          isDigits(date.first(2)) && isDigits(date.sliced(3, 2)) && isDigits(date.sliced(6));
    QByteArrayView clock = word(1);
    if (clock.endsWith("AM") || clock.endsWith("PM") || clock.endsWith("am") || clock.endsWith("pm"))
        clock.chop(2);
    if (!dateRead || !isClock(clock))
        return std::nullopt;
    const bool folder = word(2) == "<DIR>";
    if (!folder && !isDigits(word(2)))
        return std::nullopt;
    // A size stands right before its one blank and the name; <DIR> is padded out to the name.
    qsizetype start = words[2].end + 1;
    if (folder)
        while (start < line.size() && isBlank(line[start]))
            ++start;
    if (start >= line.size() || !isBlank(line[start - 1]))
        return std::nullopt;
    RemoteEntry entry;
    entry.name = latin1(QByteArrayView(line).sliced(start));
    bool sized = false;
    if (const qint64 size = word(2).toLongLong(&sized); !folder && sized)
        entry.size = size;
    entry.folder = folder;
    return entry;
}

ListingReading readListingLines(ListingLineSource& lines, int consumed, const EntryKeep& keep)
{
    // A first pass decides the form without keeping anything; the second reads the entries.
    const qsizetype count = lines.size();
    qsizetype leading = 0;
    bool terminal = true;
    if (consumed >= 0) {
        leading = std::min<qsizetype>(consumed, count);
        // The terminal's leading lines name no file; a server that has none would lose its first files.
        for (qsizetype i = 0; i < leading && terminal; ++i) {
            ListingForm form = ListingForm::Unknown;
            const std::optional<RemoteEntry> common = commonEntry(lines.at(i), form);
            terminal = !common || common->folder || isDotName(common->name);
        }
    } else {
        while (leading < count && isLeadingLine(lines.at(leading)))
            ++leading;
    }
    for (qsizetype i = leading; i < count && terminal; ++i)
        terminal = agreesWithTerminal(lines.at(i));
    // And something must speak for the terminal's form: its total line, or a name in its columns.
    // A server's message in place of a listing ("*.INI: No such file or directory") speaks for none.
    bool evidence = false;
    for (qsizetype i = 0; i < leading && !evidence; ++i) {
        const ListingLine line = lines.at(i);
        evidence = isTotalLine(line.text) || namesDot(line);
    }
    for (qsizetype i = leading; i < count && !evidence && terminal; ++i)
        evidence = terminalName(lines.at(i).text).has_value();
    if (terminal && (evidence || count == 0))
        return readTerminal(lines, leading, keep);
    return readCommon(lines, keep);
}

ListingReading readListingLines(const QList<ListingLine>& lines, int consumed, const EntryKeep& keep)
{
    class Listed : public ListingLineSource {
    public:
        explicit Listed(const QList<ListingLine>& lines)
            : m_lines(lines)
        {
        }
        qsizetype size() const override { return m_lines.size(); }
        ListingLine at(qsizetype index) const override { return m_lines[index]; }

    private:
        const QList<ListingLine>& m_lines;
    } listed(lines);
    return readListingLines(listed, consumed, keep);
}

QString damagedNameText()
{
    return QStringLiteral("its listed name is cut or holds a NUL");
}

QString unknownFormLine(const QByteArray& line, const QString& outcome)
{
    return QStringLiteral("The terminal's listing is not in a known form (%1); %2")
        .arg(latin1(QByteArrayView(line).first(std::min(line.size(), kShownLineLength))), outcome);
}

} // namespace tav
