#pragma once

#include "recognition/src/ContentAnalyzer.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <zlib.h>

namespace KvTest {

using Bytes = std::vector<std::uint8_t>;

// One find as the tests compare it.
struct Find {
    std::string type;
    std::uint32_t fileType;
    std::uint64_t start;
    std::uint64_t end;
    bool operator==(const Find&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Find& f)
{
    return out << "{" << f.type << ", " << f.fileType << ", " << f.start << ", " << f.end << "}";
}

// Steps the analyzer to the end of a started run and collects the finds in order.
inline std::vector<Find> runToEnd(ContentRecognition::ContentAnalyzer& analyzer)
{
    std::vector<Find> finds;
    while (!analyzer.isFinished()) {
        const Utils::Result result = analyzer.step();
        EXPECT_EQ(result, Utils::resOK);
        if (result != Utils::resOK)
            break;
        ContentRecognition::FoundContent found;
        while (analyzer.popFound(found))
            finds.push_back({found.contentType->getName(), found.fileType, found.start, found.end});
    }
    return finds;
}

// A whole scan of a view: every block, every offset.
inline std::vector<Find> scan(Utils::DataView& view, bool overlapping = true)
{
    ContentRecognition::ContentAnalyzer analyzer;
    EXPECT_EQ(analyzer.setOverlapping(overlapping), Utils::resOK);
    EXPECT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
    std::vector<Find> finds = runToEnd(analyzer);
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    return finds;
}

// Small files of the formats whose recognizers walk them, placed into an image.
inline void putBitmap(Bytes& image, std::size_t at, std::uint32_t declaredSize)
{
    Bytes b(54, 0);
    putText(b, 0, "BM");
    putLE32(b, 2, declaredSize);
    putLE32(b, 10, 54);
    putLE32(b, 14, 40);
    putLE32(b, 18, 8);
    putLE32(b, 22, 8);
    putLE16(b, 26, 1);
    putLE16(b, 28, 24);
    std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// A MIDI file of one track, size bytes long in all (at least 22).
inline void putMidi(Bytes& image, std::size_t at, std::uint32_t size)
{
    putText(image, at, "MThd");
    putBE32(image, at + 4, 6);
    putBE16(image, at + 8, 0);
    putBE16(image, at + 10, 1);
    putBE16(image, at + 12, 96);
    putText(image, at + 14, "MTrk");
    putBE32(image, at + 18, size - 22);
}

// A PNG of size bytes: signature, one IDAT chunk, IEND.
// A PNG of one IDAT chunk holding the bytes already there, and IEND; each chunk's CRC holds.
inline void putPng(Bytes& image, std::size_t at, std::uint32_t size)
{
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), image.begin() + static_cast<std::ptrdiff_t>(at));
    putBE32(image, at + 8, size - 8 - 12 - 12);
    putText(image, at + 12, "IDAT");
    putBE32(image, at + size - 12, 0);
    putText(image, at + size - 8, "IEND");
    const auto crcOf = [&](std::size_t from, std::size_t to) {
        return static_cast<std::uint32_t>(crc32(0L, image.data() + from, static_cast<uInt>(to - from)));
    };
    putBE32(image, at + size - 16, crcOf(at + 12, at + size - 16));
    putBE32(image, at + size - 4, crcOf(at + size - 8, at + size - 4));
}

inline void putWave(Bytes& image, std::size_t at, std::uint32_t size)
{
    putText(image, at, "RIFF");
    putLE32(image, at + 4, size - 8);
    putText(image, at + 8, "WAVEfmt ");
    putLE32(image, at + 16, 16);
    putText(image, at + 36, "data");
    putLE32(image, at + 40, size - 44);
}

} // namespace KvTest
