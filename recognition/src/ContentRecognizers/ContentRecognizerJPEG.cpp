#include "recognition/src/ContentRecognizers/ContentRecognizerJPEG.h"

#include "recognition/src/ForEachChunk.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/MpfIndex.h"

#include <algorithm>

namespace ContentRecognition {

bool ContentRecognizerJPEG::followNamedImages(std::uint64_t mpfSegment, std::uint64_t& size, std::uint64_t limit)
{
    if (mpfSegment == 0 || m_pictureEnd == 0)
        return false;
    const FileInf::MpfIndex::Named images = FileInf::MpfIndex::namedImages(m_view, mpfSegment, m_pictureEnd, limit);
    if (images.whole && images.end >= size) {
        m_pictureEnd = images.end;
        m_provenEnd = images.end;
        size = images.end;
        return true;
    }
    if (images.begun)
        m_doubt = "the images its multi-picture index names behind its picture do not parse";
    return false;
}

// A picture cut short: a start of image, segments that parse, a frame header of sane
// dimensions and a scan, whose entropy-coded data end without an end of image before the
// next picture's start (or where the marker stream breaks, or at the limit). Only a header
// whole through its first scan is taken: a few bytes that look like a start are none. The
// find is in doubt; its bytes end where its data stop (zeros behind it are a cluster's
// slack or unwritten space), and a file that begins inside them ends it there. The decode
// check may cut it sooner, where the data stop decoding.
std::uint64_t ContentRecognizerJPEG::endOfCutPicture(const FileInf::JPEGParser& parser, std::uint64_t limit)
{
    constexpr std::uint32_t kMaxBitsPerPixel = 64;
    const std::uint64_t data = parser.getScanData();
    if (data == 0 || parser.getWidth() == 0 || parser.getHeight() == 0 || parser.getBitsPerPixel() == 0 ||
        parser.getBitsPerPixel() > kMaxBitsPerPixel)
        return 0;
    const std::uint64_t second = parser.getSecondStart();
    const std::uint64_t stop = std::min(second != 0 ? second : std::max(parser.getPosition(), data), limit);
    const std::uint64_t end = endOfData(data, stop);
    if (end <= data)
        return 0;
    m_doubt = "its picture data end without an end of image; cut where they stop";
    m_pictureEnd = end;
    m_provenEnd = data;
    m_provenEndWhole = false;
    return end;
}

// The end of the bytes in [from, to) before the first run of kZeroRun zeros, zeros at the
// end left out.
std::uint64_t ContentRecognizerJPEG::endOfData(std::uint64_t from, std::uint64_t to)
{
    std::uint64_t end = from;
    std::uint64_t at = from;
    FileInf::forEachChunk(m_view, from, to, [&](const std::uint8_t* bytes, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (bytes[i] != 0)
                end = at + i + 1;
            else if (at + i + 1 - end >= kZeroRun)
                return false;
        }
        at += count;
        return true;
    });
    return end;
}

} // namespace ContentRecognition
