#pragma once

#include "platform/FtpService.h"

#include <cstddef>
#include <string>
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

// Splits a LIST reply into its raw lines without CR LF, each cut to kListingLineLength bytes. A last
// line without a line end counts as a line.
class ListingLineSplitter {
public:
    explicit ListingLineSplitter(std::vector<std::string>& lines)
        : m_lines(lines)
    {
    }
    void feed(const char* data, std::size_t size);
    void finish();

private:
    void endLine();

    std::vector<std::string>& m_lines;
    std::string m_current;
    std::size_t m_length = 0;
};

// Puts one LIST line into an entry's name field, NUL-padded; a longer line is cut.
void fillEntry(FindData& entry, const std::string& line);

} // namespace tav
