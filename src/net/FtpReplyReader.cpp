#include "net/FtpReplyReader.h"

#include <algorithm>
#include <cstring>

namespace tav {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void FtpReplyReader::feed(const char* data, std::size_t size)
{
    if (!m_broken)
        m_pending.append(data, size);
}

FtpReplyReader::Status FtpReplyReader::next(FtpReply& reply)
{
    if (m_broken)
        return Status::Broken;
    const auto broken = [this] {
        m_broken = true;
        m_pending.clear();
        return Status::Broken;
    };
    for (;;) {
        // The length is checked before the line end is looked at, so that the outcome does not
        // depend on how the bytes were cut into pieces on the way.
        const std::size_t end = m_pending.find('\n', m_scan);
        if ((end == std::string::npos ? m_pending.size() : end) - m_scan > kMaxReplyBytes)
            return broken();
        if (end == std::string::npos)
            return Status::NeedMore;
        std::string line = m_pending.substr(m_scan, end - m_scan);
        m_scan = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        bool complete = false;
        if (!m_inReply) {
            if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, isDigit))
                return broken();
            m_code = line.substr(0, 3);
            m_text = line;
            m_inReply = true;
            complete = !(line.size() > 3 && line[3] == '-');
        } else {
            m_text += "\r\n";
            m_text += line;
            if (m_text.size() > kMaxReplyBytes)
                return broken();
            complete = line.starts_with(m_code) && (line.size() == 3 || line[3] == ' ');
        }
        if (complete) {
            reply.code = (m_code[0] - '0') * 100 + (m_code[1] - '0') * 10 + (m_code[2] - '0');
            reply.text = std::move(m_text);
            m_text.clear();
            m_inReply = false;
            m_pending.erase(0, m_scan);
            m_scan = 0;
            return Status::Reply;
        }
    }
}

std::string quotedPath(const std::string& reply)
{
    const auto open = reply.find('"');
    if (open == std::string::npos)
        return {};
    std::string path;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                path.push_back('"');
                ++i;
                continue;
            }
            break;
        }
        path.push_back(reply[i]);
    }
    return path;
}

std::string_view ListingLines::operator[](std::size_t index) const
{
    const std::uint32_t start = m_starts[index];
    return std::string_view(m_blocks[start / kBlock]).substr(start % kBlock, m_ends[index] - start);
}

void ListingLines::append(std::string_view line)
{
    if (m_blocks.empty() || m_blocks.back().size() + line.size() > kBlock) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(kBlock);
    }
    std::string& block = m_blocks.back();
    const auto start = std::uint32_t((m_blocks.size() - 1) * kBlock + block.size());
    block.append(line);
    m_starts.push_back(start);
    m_ends.push_back(start + std::uint32_t(line.size()));
}

void ListingLines::releaseBefore(std::size_t index)
{
    // The block of the first line still wanted, and every block after it, stay.
    const std::size_t keep = index < m_starts.size() ? m_starts[index] / kBlock : m_blocks.size();
    for (; m_released < keep; ++m_released)
        std::string().swap(m_blocks[m_released]);
}

bool ListingLineSplitter::feed(const char* data, std::size_t size)
{
    if (m_tooLong)
        return false;
    m_received += size;
    if (m_received > kMaxListingBytes) {
        m_tooLong = true;
        return false;
    }
    // A piece up to the next line end at a time: a listing of ten thousand files is half a megabyte.
    std::size_t i = 0;
    while (i < size && !m_tooLong) {
        const auto* const lineEnd = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
        const std::size_t end = lineEnd ? std::size_t(lineEnd - data) : size;
        // One more than kept, to see a CR before the LF.
        const std::size_t room = kListingLineLength + 1 - std::min(m_current.size(), kListingLineLength + 1);
        m_current.append(data + i, std::min(end - i, room));
        m_length += end - i;
        i = end;
        if (lineEnd) {
            endLine();
            ++i;
        }
    }
    return !m_tooLong;
}

bool ListingLineSplitter::finish()
{
    if (m_length > 0 && !m_tooLong)
        endLine();
    return !m_tooLong;
}

void ListingLineSplitter::endLine()
{
    if (m_lines.size() >= kMaxListingEntries) {
        m_tooLong = true;
        return;
    }
    if (m_length == m_current.size() && !m_current.empty() && m_current.back() == '\r')
        m_current.pop_back();
    // One byte past the field is kept as the mark of a line that the field cuts.
    if (m_current.size() > kListingLineLength)
        m_current.resize(kListingLineLength + 1);
    m_lines.append(m_current);
    m_current.clear();
    m_length = 0;
}

void fillEntry(FindData& entry, std::string_view line)
{
    entry.line.fill('\0');
    std::memcpy(entry.line.data(), line.data(), std::min(line.size(), kListingLineLength));
    entry.cut = line.size() > kListingLineLength;
}

} // namespace tav
