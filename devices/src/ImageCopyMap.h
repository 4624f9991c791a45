#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Devices {

// What a device-to-image copy knows of every block of its source: not tried yet, copied,
// in a chunk whose read failed as a whole (to be split), or unreadable on its own. Kept as
// ascending runs of equal state that always cover the blocks [0, block count) exactly, and
// saved as text beside the image ("<image>.map") so that an interrupted copy can go on
// where it stopped:
//
//     Kelvane image map 1
//     source /dev/sdb
//     block-size 512
//     block-count 2049
//     image-digest 5f0c…(64 hex digits)
//     copied 0 1000
//     unreadable 1000 1
//     copied 1001 1047
//     untried 2048 1
//
// Each run line is "<state> <first block> <block count>". The source identifier is kept
// byte for byte; control characters, "%" and DEL are written as "%XX". The "image-digest"
// line is there only once the copy is finished: the SHA-256 of samples of the image's bytes
// as they were then (ImageSampleDigest), by which a scan of the image knows the map is its
// own. Any change of a block's state drops it, as the image it named changes with it.
//
// One object is used by one thread at a time.
class ImageCopyMap {
public:
    enum EBlockState : std::uint8_t { bsUntried, bsCopied, bsFailed, bsUnreadable };

    struct Range {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        EBlockState state = bsUntried;
        bool operator==(const Range&) const = default;
    };

    // Text form of a state ("untried", "copied", "failed", "unreadable").
    static const char* stateName(EBlockState state);

    // Starts over: every block untried.
    void reset(std::string source, std::uint32_t blockSize, std::uint64_t blockCount);

    const std::string& getSource() const { return m_source; }
    std::uint32_t getBlockSize() const { return m_blockSize; }
    std::uint64_t getBlockCount() const { return m_blockCount; }
    // The digest of the finished image's samples (64 lower-case hex digits), or empty.
    const std::string& getImageDigest() const { return m_imageDigest; }
    // Sets it (or clears it, with an empty text); anything else than 64 lower-case hex
    // digits is refused (false).
    bool setImageDigest(const std::string& digest);

    // Gives the blocks [first, first + count) the state; the part beyond the last block is
    // ignored. The image digest goes.
    void set(std::uint64_t first, std::uint64_t count, EBlockState state);
    // The runs in ascending order; neighbours never share a state.
    std::vector<Range> getRanges() const;
    std::vector<Range> getRanges(EBlockState state) const;
    std::uint64_t countBlocks(EBlockState state) const;
    std::uint64_t countRanges(EBlockState state) const;

    std::string toText() const;
    // Reads a map's text. Anything that is not a whole, consistent map (unknown header or
    // state, numbers that do not parse, runs that leave gaps, overlap or pass the end) gives
    // resInvalidConfiguration and leaves the object as it was.
    Utils::Result parse(const std::string& text);

    // Reads the map file: resNotFound when there is none, the mapped errno when it cannot be
    // read, resInvalidConfiguration for a file that is too large or not a map.
    Utils::Result load(const std::string& path);
    // Replaces the map file atomically (temporary file, sync, rename, folder sync), so that
    // a crash leaves either the old or the new map. False with the errno in error.
    bool save(const std::string& path, int& error) const;

private:
    struct Run {
        std::uint64_t end;
        EBlockState state;
    };
    void splitAt(std::uint64_t block);

    std::string m_source;
    std::uint32_t m_blockSize = 0;
    std::uint64_t m_blockCount = 0;
    std::string m_imageDigest;
    // First block of each run -> its end and state.
    std::map<std::uint64_t, Run> m_runs;
};

} // namespace Devices
