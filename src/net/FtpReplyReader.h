#pragma once

#include "net/FtpService.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// How the FTP layer reads what the server sends: replies on the control connection and the lines
// of a LIST reply. Kept apart from the sockets so that every byte sequence a server could send can
// be fed to it in tests.

// A LIST line is cut to what the entry's name field holds, its closing NUL left out.
constexpr std::size_t kListingLineLength = 259;
// No sane server sends a reply this long; a longer one is taken as a broken connection rather than
// read into memory without end.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

struct FtpReply {
    int code = 0;
    std::string text; // every line of the reply, joined with CR LF, without the last line's end
};

// Cuts the control connection's bytes into replies: "ddd text", or a multi-line reply from
// "ddd-" to the line that starts with the same "ddd " (or is just "ddd"). A line ends at LF, with
// a CR before it dropped. A line or a reply longer than kMaxReplyBytes breaks the reader.
class FtpReplyReader {
public:
    enum class Status {
        Reply,    // a complete reply was taken out of the bytes fed so far
        NeedMore, // no complete reply yet
        Broken,   // no reply can follow: the first line is no reply line, or it has grown too long
    };

    void feed(const char* data, std::size_t size);
    // Takes the next complete reply out of what was fed. After Broken the reader stays broken.
    Status next(FtpReply& reply);

private:
    std::string m_pending;
    std::size_t m_scan = 0; // where the next line of the reply in progress starts in m_pending
    bool m_inReply = false; // its first line has been read
    std::string m_code;
    std::string m_text;
    bool m_broken = false;
};

// The quoted path of a 257 reply ("PWD"); a quote inside it is doubled. Empty without a quote.
std::string quotedPath(const std::string& reply);

// A LIST reply is held whole until its listing has been read, so it is bounded: past this many
// entries or bytes it is refused ("Listing too long") rather than grown without end.
constexpr std::size_t kMaxListingEntries = 100000;
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;

// The lines of one LIST reply packed into one buffer: a string per line would cost more for its
// own bookkeeping than the short lines of a terminal hold.
class ListingLines {
public:
    std::size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::string_view operator[](std::size_t index) const;
    void append(std::string_view line);
    // The lines before `index` are done with: the blocks that hold only such lines are freed, and
    // those lines must not be asked for again.
    void releaseBefore(std::size_t index);

private:
    // Blocks of a fixed size rather than one string: a string that doubles holds its old copy
    // beside the new one at each growth, a megabyte and more for a listing of ten thousand files.
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::string> m_blocks;   // whole lines only
    std::vector<std::uint32_t> m_starts; // where each line starts: block * kBlock + offset
    std::vector<std::uint32_t> m_ends;
    std::size_t m_released = 0; // blocks freed by releaseBefore
};

// Splits a LIST reply into its raw lines without CR LF, each cut to kListingLineLength bytes and
// one more, which marks a line that was longer than that. A last line without a line end counts as
// a line. Past kMaxListingBytes received or kMaxListingEntries lines it stops taking lines and says so.
class ListingLineSplitter {
public:
    explicit ListingLineSplitter(ListingLines& lines)
        : m_lines(lines)
    {
    }
    // False once the reply is too long; nothing more is taken after that.
    bool feed(const char* data, std::size_t size);
    bool finish();
    bool tooLong() const { return m_tooLong; }

private:
    void endLine();

    ListingLines& m_lines;
    std::string m_current;
    std::size_t m_length = 0;
    std::size_t m_received = 0;
    bool m_tooLong = false;
};

// Puts one LIST line into an entry's name field, NUL-padded; a longer line is cut.
void fillEntry(FindData& entry, std::string_view line);

} // namespace tav
