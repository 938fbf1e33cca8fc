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
    return 0;
}
