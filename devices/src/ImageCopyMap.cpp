/*
 * Records how far each block of a copy has got, as sorted runs keyed by their first block and
 * holding an exclusive end. After reset or a successful parse the runs cover the blocks from 0 to
 * the block count without gaps, and set keeps it so while merging equal neighbours. The query
 * methods walk these runs. toText and parse convert the map to and from a line-based text, which
 * save and load move to and from a file.
 */
#include "devices/src/ImageCopyMap.h"

#include "core/src/AtomicFileReplace.h"
#include "core/src/ErrorMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <iterator>

namespace Devices {

namespace {

// parse compares the first line with this text exactly, so changing it makes maps saved earlier
// unreadable.
constexpr const char* kHeader = "Kelvane image map 1";
// Indexed by EBlockState and also written to the file. The order must follow the enumeration, and
// a renamed state would no longer be recognised in saved maps.
constexpr const char* kStateNames[] = {"untried", "copied", "failed", "unreadable"};
// A map of alternating runs over a large disk stays far below this.
constexpr std::uint64_t kMaxMapBytes = 256u << 20;
constexpr std::size_t kDigestDigits = 64;

// Uppercase digits are refused, so a digest has just one accepted spelling.
bool isDigest(const std::string& text)
{
    if (text.size() != kDigestDigits)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
        // taken for control characters. As it is, UTF-8 text passes unchanged.
        const auto byte = static_cast<unsigned char>(c);
        // A line break inside the source would split its line in the file, and a bare percent sign
        // would be read back as an escape. "50%" followed by a newline becomes "50%25%0A".
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses escape, accepting lowercase hex digits as well. On failure out may hold the part
// decoded so far.
bool unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs three characters including the percent sign: "%41" gives "A", while a
        // text ending in "%4" is refused.
        if (text.size() - i < 3)
            return false;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

template <class T>
bool parseNumber(const std::string& text, T& value)
{
    // The whole text must be consumed, so "12x" and "12 " fail, as does a number too large for T.
    // For the unsigned types used here a sign is refused too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Splits "key rest" at the first blank.
bool splitKey(const std::string& line, std::string& key, std::string& rest)
{
    // Later blanks stay in the rest, so a source containing spaces survives. The rest may be
    // empty, which is how an empty source is read back.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    key = line.substr(0, blank);
    rest = line.substr(blank + 1);
    return true;
}

} // namespace

const char* ImageCopyMap::stateName(EBlockState state)
{
    return state < std::size(kStateNames) ? kStateNames[state] : "<Unknown>";
}

void ImageCopyMap::reset(std::string source, std::uint32_t blockSize, std::uint64_t blockCount)
{
    m_source = std::move(source);
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    m_imageDigest.clear();
    m_runs.clear();
    // A device of no blocks gets no run at all, since a run is never empty.
    if (blockCount != 0)
        m_runs.emplace(0, Run{blockCount, bsUntried});
}

bool ImageCopyMap::setImageDigest(const std::string& digest)
{
    // An empty digest is accepted and removes the stored one. Call this after the last set, which
    // clears the digest.
    if (!digest.empty() && !isDigest(digest))
        return false;
    m_imageDigest = digest;
    return true;
}

// Makes a run start exactly at block without changing any state. Splitting 0..100 at 30 leaves
// 0..30 and 30..100 with equal states, so the caller must merge again. Positions 0 and the block
// count are borders already and need no split.
void ImageCopyMap::splitAt(std::uint64_t block)
{
    if (block == 0 || block >= m_blockCount)
        return;
    auto it = m_runs.upper_bound(block);
    --it; // a run starts at 0, so one starts at or before block
    if (it->first == block)
        return;
    // The old end is saved in the tail before the front part is cut short.
    const Run tail{it->second.end, it->second.state};
    it->second.end = block;
    m_runs.emplace_hint(std::next(it), block, tail);
}

void ImageCopyMap::set(std::uint64_t first, std::uint64_t count, EBlockState state)
{
    if (first >= m_blockCount || count == 0)
        return;
    // The digest belongs to a finished copy, so any change to the blocks drops it, even one that
    // writes the state they already had.
    m_imageDigest.clear();
    // Comparing with the remaining blocks avoids the overflow that first + count could have; a
    // longer count is cut at the end of the device.
    const std::uint64_t end = count > m_blockCount - first ? m_blockCount : first + count;
    // With both borders split, the runs from first up to end lie wholly inside the range and can
    // be replaced by one. If end is the block count, no run starts there and stop is the end of
    // the map.
    splitAt(first);
    splitAt(end);
    auto begin = m_runs.find(first);
    auto stop = m_runs.lower_bound(end);
    auto it = m_runs.erase(begin, stop);
    it = m_runs.emplace_hint(it, first, Run{end, state});
    // Merge with the following run, then with the preceding one.
    auto next = std::next(it);
    // The following run goes first so that the new run already has its final end when the
    // preceding one absorbs it. With 0..10 copied, 10..20 failed and 20..30 copied, marking 10..20
    // as copied leaves the single run 0..30.
    if (next != m_runs.end() && next->second.state == state) {
        it->second.end = next->second.end;
        m_runs.erase(next);
    }
    if (it != m_runs.begin()) {
        auto previous = std::prev(it);
        if (previous->second.state == state) {
            previous->second.end = it->second.end;
            m_runs.erase(it);
        }
    }
}

std::vector<ImageCopyMap::Range> ImageCopyMap::getRanges() const
{
    std::vector<Range> ranges;
    ranges.reserve(m_runs.size());
    // Ranges come out in ascending block order, with the exclusive end turned into a count: a run
    // from 10 to 15 gives 5 blocks.
    for (const auto& [first, run] : m_runs)
        ranges.push_back(Range{first, run.end - first, run.state});
    return ranges;
}

std::vector<ImageCopyMap::Range> ImageCopyMap::getRanges(EBlockState state) const
{
    std::vector<Range> ranges;
    for (const auto& [first, run] : m_runs)
        if (run.state == state)
            ranges.push_back(Range{first, run.end - first, run.state});
    return ranges;
}

std::uint64_t ImageCopyMap::countBlocks(EBlockState state) const
{
    std::uint64_t blocks = 0;
    for (const auto& [first, run] : m_runs)
        if (run.state == state)
            blocks += run.end - first;
    return blocks;
}

std::uint64_t ImageCopyMap::countRanges(EBlockState state) const
{
    std::uint64_t ranges = 0;
    for (const auto& entry : m_runs)
        if (entry.second.state == state)
            ++ranges;
    return ranges;
}

// The order of the lines is fixed, because parse expects the first four by position and the
// digest, if present, right after them.
std::string ImageCopyMap::toText() const
{
    std::string text = kHeader;
    text += "\nsource " + escape(m_source);
    text += "\nblock-size " + std::to_string(m_blockSize);
    text += "\nblock-count " + std::to_string(m_blockCount) + "\n";
    if (!m_imageDigest.empty())
        text += "image-digest " + m_imageDigest + "\n";
    // Runs are written as first block and count, not as first and end: blocks 4 to 9 that failed
    // become "failed 4 6". The newline after the last run is required by parse.
    for (const auto& [first, run] : m_runs) {
        text += stateName(run.state);
        text += ' ' + std::to_string(first) + ' ' + std::to_string(run.end - first) + '\n';
    }
    return text;
}

// Everything is read into local variables and moved to the members only after the last check, so a
// refused text leaves the map as it was.
Utils::Result ImageCopyMap::parse(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return Utils::resInvalidConfiguration; // every line ends, the last one too
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 4 || lines[0] != kHeader)
        return Utils::resInvalidConfiguration;
    std::string key, value, source;
    std::uint32_t blockSize = 0;
    std::uint64_t blockCount = 0;
    if (!splitKey(lines[1], key, value) || key != "source" || !unescape(value, source))
        return Utils::resInvalidConfiguration;
    if (!splitKey(lines[2], key, value) || key != "block-size" || !parseNumber(value, blockSize) || blockSize == 0)
        return Utils::resInvalidConfiguration;
    if (!splitKey(lines[3], key, value) || key != "block-count" || !parseNumber(value, blockCount))
        return Utils::resInvalidConfiguration;

    // The digest of a finished copy, when there is one, comes before the runs.
    std::string digest;
    std::size_t firstRun = 4;
    // If the fifth line has another key, it is left for the loop below to read as a run.
    if (lines.size() > 4 && splitKey(lines[4], key, value) && key == "image-digest") {
        if (!isDigest(value))
            return Utils::resInvalidConfiguration;
        digest = value;
        firstRun = 5;
    }

    std::map<std::uint64_t, Run> runs;
    std::uint64_t next = 0;
    int previousState = -1;
    for (std::size_t i = firstRun; i < lines.size(); ++i) {
        std::string name, numbers;
        if (!splitKey(lines[i], name, numbers))
            return Utils::resInvalidConfiguration;
        int state = -1;
        for (std::size_t s = 0; s < std::size(kStateNames); ++s)
            if (name == kStateNames[s])
                state = static_cast<int>(s);
        std::string firstText, countText;
        std::uint64_t first = 0, count = 0;
        if (state < 0 || !splitKey(numbers, firstText, countText) || !parseNumber(firstText, first) ||
            !parseNumber(countText, count))
            return Utils::resInvalidConfiguration;
        // Runs follow each other without gaps or overlaps, never empty, within the device.
        if (first != next || count == 0 || count > blockCount - first)
            return Utils::resInvalidConfiguration;
        // next never exceeds blockCount, so the subtraction in the check above cannot wrap. With
        // 10 blocks, "copied 0 4" moves next to 4 and "failed 4 6" moves it to 10.
        next = first + count;
        // Neighbouring lines of the same state are joined, restoring the merged form that set
        // keeps: "copied 0 4" and "copied 4 6" become one run of 10 blocks.
        if (state == previousState) {
            runs.rbegin()->second.end = next;
        } else {
            runs.emplace(first, Run{next, static_cast<EBlockState>(state)});
        }
        previousState = state;
    }
    // Catches a list of runs that stops early, including an empty list for a device that has
    // blocks.
    if (next != blockCount)
        return Utils::resInvalidConfiguration;
    m_source = std::move(source);
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    m_imageDigest = std::move(digest);
    m_runs = std::move(runs);
    return Utils::resOK;
}

Utils::Result ImageCopyMap::load(const std::string& path)
{
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link. A missing file has its
    // own result, so callers can tell it from a map that cannot be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? Utils::resNotFound : Utils::ErrorMap::mapOSError(errno);
    struct stat info {};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxMapBytes) {
        ::close(fd);
        return Utils::resInvalidConfiguration;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // read may deliver less than asked for, so the loop goes on until the buffer is full; an
    // interrupted call is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int readError = errno;
    ::close(fd);
    if (done != text.size())
        return done == 0 && readError != 0 ? Utils::ErrorMap::mapOSError(readError) : Utils::resInvalidConfiguration;
    return parse(text);
}

bool ImageCopyMap::save(const std::string& path, int& error) const
{
    Files::AtomicFileReplace replace(path);
    if (!replace.begin()) {
        error = replace.getLastError();
        return false;
    }
    const std::string text = toText();
    std::size_t done = 0;
    while (done < text.size()) {
        // Writes at most 1 MiB at a time, so the cast to 32 bits loses nothing. A text of 2.5 MiB
        // goes out as 1, 1 and 0.5 MiB.
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (replace.file().write(text.data() + done, piece) != piece) {
            error = replace.file().getLastError();
            // A short write may come without an error code; EIO then stands in, so that the caller
            // does not see a failure with error 0.
            if (error == 0)
                error = EIO;
            return false;
        }
        done += piece;
    }
    // Reached only once the whole text has been written, so an incomplete map is not committed.
    if (!replace.commit(true)) {
        error = replace.getLastError();
        return false;
    }
    error = 0;
    return true;
}

} // namespace Devices
