// How the FTP layer reads what a terminal sends, for any bytes: the replies on the control
// connection, the lines of a LIST reply, the entry that each line fills and the name that the
// listing rule takes from it. The outcome must not depend on how the bytes were cut into pieces.
#include "link/ListingForms.h"
#include "link/RemoteListing.h"
#include "net/FtpReplyReader.h"
#include "transfer/Download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tav;

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_listing: %s\n", what);
        std::abort();
    }
}

struct Replies {
    std::vector<FtpReply> replies;
    bool broken = false;
};

// Feeds the bytes in pieces of `piece` bytes (all at once for 0), taking out every reply as soon as
// it is complete, as the control connection does after each receive.
Replies readReplies(const char* data, std::size_t size, std::size_t piece)
{
    FtpReplyReader reader;
    Replies out;
    std::size_t at = 0;
    do {
        const std::size_t n = piece == 0 ? size : std::min(piece, size - at);
        reader.feed(data + at, n);
        at += n;
        for (;;) {
            FtpReply reply;
            const FtpReplyReader::Status status = reader.next(reply);
            if (status == FtpReplyReader::Status::Reply) {
                out.replies.push_back(std::move(reply));
                continue;
            }
            out.broken = status == FtpReplyReader::Status::Broken;
            break;
        }
    } while (at < size && !out.broken);
    return out;
}

std::vector<std::string> readLines(const char* data, std::size_t size, std::size_t piece)
{
    ListingLines packed;
    ListingLineSplitter splitter(packed);
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = piece == 0 ? size : std::min(piece, size - at);
        splitter.feed(data + at, n);
        at += n;
    }
    splitter.finish();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < packed.size(); ++i)
        lines.emplace_back(packed[i]);
    return lines;
}

void checkReply(const FtpReply& reply)
{
    const std::string& text = reply.text;
    check(text.size() >= 3 && text.size() <= kMaxReplyBytes, "reply length");
    check(std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }),
          "reply code digits");
    check(reply.code == std::stoi(text.substr(0, 3)), "reply code");
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        check(i > 0 && text[i - 1] == '\r', "reply lines joined by CR LF");
    check(quotedPath(text).size() <= text.size(), "quoted path");
}

void checkEntry(const std::string& line)
{
    check(line.size() <= kListingLineLength + 1, "line longer than the name field and its mark");
    check(line.find('\n') == std::string::npos, "LF inside a line");

    FindData entry;
    entry.line.fill('x'); // whatever an earlier entry left there
    fillEntry(entry, line);
    const std::size_t nul = std::min(line.find('\0'), std::min(line.size(), kListingLineLength));
    check(entry.cut == (line.size() > kListingLineLength), "a cut line is marked");
    const std::optional<QString> name = entryName(entry);
    check(name.has_value() == (nul >= 57), "a name exactly when the first NUL is at column 58 or later");
    if (!name)
        return;
    check(name->size() == qsizetype(nul - 57), "name length");
    for (qsizetype i = 0; i < name->size(); ++i)
        check(name->at(i).unicode() == static_cast<unsigned char>(line[std::size_t(57 + i)]), "name text");
    if (isSafeRemoteName(*name)) {
        check(!name->isEmpty() && *name != u"." && *name != u"..", "safe name names a file");
        check(!name->contains(u'/') && !name->contains(u'\\'), "safe name stays in its directory");
    }
}

// Whatever form the lines are read in, every name comes out of its own line, whole: the name that
// the terminal's form reads stands at character 58, another form's is the line's tail, and a name
// that a NUL or the record cut is marked so that nothing acts on it.
void checkForm(const std::vector<std::string>& lines, int consumed)
{
    // The lines as the listing record holds them: up to the first NUL, marked where more follows
    // the NUL or the record cut the line.
    QList<ListingLine> listing;
    for (const std::string& line : lines) {
        const std::string field = line.substr(0, kListingLineLength);
        const std::size_t nul = std::min(field.find('\0'), field.size());
        const bool more = field.find_first_not_of('\0', nul) != std::string::npos;
        listing << ListingLine{QByteArray(field.data(), qsizetype(nul)), more,
                               line.size() > kListingLineLength};
    }
    const ListingReading reading = readListingLines(listing, consumed);
    check(reading.form != ListingForm::Unknown || reading.entries.isEmpty(), "entries of an unknown form");
    check(reading.entries.size() <= listing.size(), "more entries than lines");
    qsizetype last = -1;
    for (const RemoteEntry& entry : reading.entries) {
        check(entry.index > last && entry.index < listing.size(), "an entry of no line, or out of order");
        last = entry.index;
        const ListingLine* const from = &listing[entry.index];
        check(entry.name || entry.line == from->text, "a nameless entry without its line");
        if (!entry.name)
            continue;
        const QByteArray name = entry.name->toLatin1();
        if (reading.form == ListingForm::Terminal)
            check(from->text.mid(57) == name, "a terminal name not at character 58");
        else
            check(!name.isEmpty() && from->text.contains(name), "a name that its line does not hold");
        check(entry.damaged || (!from->nul && !from->cut), "a cut name not marked");
    }
}

// Takes the fuzzer's bytes one at a time, as zero once they run out.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// A name of a file as a server may list it: blanks and dots anywhere, arrows, Latin-1 letters; never
// empty, never "." or "..", and none of the bytes that end a line or the record.
QByteArray randomName(Bytes& bytes)
{
    static const char kAlphabet[] = " ..-->:aAzZ09_\t\xe9\xff~";
    const std::size_t length = 1 + bytes.next() % 24;
    QByteArray name;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned pick = bytes.next();
        name += pick < 128 ? kAlphabet[pick % (sizeof kAlphabet - 1)] : char(pick);
    }
    name.replace('\0', 'n').replace('\r', 'r').replace('\n', 'l');
    if (name == "." || name == "..")
        name += 'x';
    return name;
}

enum class Written { Unix, Dos, Terminal };

// One line naming `name` in form `form`, with a size (up to 9 digits) and an owner from the bytes.
QByteArray writtenLine(Written form, const QByteArray& name, Bytes& bytes)
{
    const QByteArray size = QByteArray::number(qint64(bytes.next()) << (bytes.next() % 20));
    switch (form) {
    case Written::Unix: {
        static const char* const kOwners[] = {"ftp", "1001", "tavftp-2780-1", "a"};
        const char* const owner = kOwners[bytes.next() % 4];
        return "-rw-r--r--    1 " + QByteArray(owner).leftJustified(8, ' ') + ' ' +
               QByteArray(owner).leftJustified(8, ' ') + ' ' + size.rightJustified(8, ' ') +
               " Dec 25 04:49 " + name;
    }
    case Written::Dos:
        return "12-24-26  09:01AM " + size.rightJustified(20, ' ') + ' ' + name;
    case Written::Terminal:
        return "-rw-rw-rw-   1 root     root     " + size.rightJustified(10, ' ') + " Jan 01 00:00 " + name;
    }
    return {};
}

// A listing written from random names in one known form reads back as exactly those names, in
// their order; with a line of another form among them it reads in no form, or with that line's own
// name in its place: never a wrong name.
void checkWrittenListing(Bytes bytes)
{
    const auto form = Written(bytes.next() % 3);
    QList<ListingLine> lines;
    if (form == Written::Terminal)
        lines << ListingLine{"total 2", false, false}
              << ListingLine{"drw-rw-rw-   1 root     root              0 Jan 01 00:00 .", false, false}
              << ListingLine{"drw-rw-rw-   1 root     root              0 Jan 01 00:00 ..", false, false};
    const int consumed = form == Written::Terminal ? kProjectLeadingEntries : (bytes.next() % 2 ? 3 : -1);
    QList<QByteArray> names;
    const std::size_t count = 1 + bytes.next() % 12;
    for (std::size_t i = 0; i < count; ++i) {
        names << randomName(bytes);
        lines << ListingLine{writtenLine(form, names.back(), bytes), false, false};
    }
    const auto namesRead = [](const ListingReading& reading) {
        QList<QByteArray> read;
        for (const RemoteEntry& entry : reading.entries)
            read << (entry.name ? entry.name->toLatin1() : QByteArray("(no name)"));
        return read;
    };
    const ListingReading reading = readListingLines(lines, consumed);
    check(reading.form != ListingForm::Unknown, "a listing of one known form read in none");
    check(namesRead(reading) == names, "a listing of one known form read with other names");

    const unsigned mix = bytes.next();
    if (mix % 2 == 0)
        return;
    const Written other = form == Written::Dos ? Written::Unix : Written::Dos;
    const QByteArray otherName = randomName(bytes);
    const qsizetype first = form == Written::Terminal ? 3 : 0;
    const qsizetype at = first + qsizetype(bytes.next() % (count + 1));
    lines.insert(at, ListingLine{writtenLine(other, otherName, bytes), false, false});
    names.insert(at - first, otherName);
    const ListingReading mixed = readListingLines(lines, consumed);
    check(mixed.form == ListingForm::Unknown || namesRead(mixed) == names,
          "a line of another form gave a wrong name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto* data = reinterpret_cast<const char*>(bytes);
    const std::size_t piece = bytes[0] % 17;

    const Replies whole = readReplies(data, size, 0);
    const Replies pieces = readReplies(data, size, piece);
    check(whole.broken == pieces.broken, "broken in one piece and not in pieces");
    check(whole.replies.size() == pieces.replies.size(), "reply count depends on the pieces");
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        check(whole.replies[i].code == pieces.replies[i].code &&
                  whole.replies[i].text == pieces.replies[i].text,
              "reply depends on the pieces");
        checkReply(whole.replies[i]);
    }

    const std::vector<std::string> lines = readLines(data, size, 0);
    check(lines == readLines(data, size, piece), "listing lines depend on the pieces");
    for (const std::string& line : lines)
        checkEntry(line);
    checkForm(lines, int(bytes[0] % 5) - 1);
    checkWrittenListing(Bytes{bytes + 1, size - 1});
    return 0;
}
