// libFuzzer target: the copy map a scan reads beside an image. The input's first 8 bytes
// give the image's size (little endian), the ninth how the image is taken (bit 0: a partial
// copy; bit 1: its digest is the one the map holds; bit 2: its size is made to fit the map's
// block count); the rest is the map's text. The map must read back from its own text the
// same, its runs must cover its blocks exactly, and what the image-file map takes from it
// must be ascending ranges inside the image that touches() finds.
#include "devices/src/ImageCopyMap.h"
#include "devices/src/ImageFileMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9)
        return 0;
    std::uint64_t imageSize = 0;
    for (int i = 0; i < 8; ++i)
        imageSize |= std::uint64_t{data[i]} << (8 * i);
    const std::uint8_t how = data[8];
    const std::string text(reinterpret_cast<const char*>(data + 9), size - 9);

    Devices::ImageCopyMap map;
    const bool parsed = map.parse(text) == Utils::resOK;
    if (parsed) {
        std::uint64_t covered = 0;
        std::uint64_t next = 0;
        for (const Devices::ImageCopyMap::Range& range : map.getRanges()) {
            if (range.first != next || range.count == 0)
                std::abort();
            next = range.first + range.count;
            covered += range.count;
        }
        if (covered != map.getBlockCount())
            std::abort();
        Devices::ImageCopyMap again;
        if (again.parse(map.toText()) != Utils::resOK || again.getRanges() != map.getRanges() ||
            again.getSource() != map.getSource() || again.getImageDigest() != map.getImageDigest())
            std::abort();
        // An image the size the map's blocks give, its last block cut by the size's low bits.
        if ((how & 4) && map.getBlockCount() != 0 &&
            map.getBlockCount() <= UINT64_MAX / 2 / map.getBlockSize()) {
            const std::uint64_t whole = map.getBlockCount() * map.getBlockSize();
            imageSize = whole - imageSize % map.getBlockSize();
        }
    }
    Devices::ImageFileMap fileMap;
    const Utils::Result taken = fileMap.take(text, imageSize, (how & 1) != 0, [&](int& error) {
        error = 0;
        return (how & 2) && parsed ? map.getImageDigest() : std::string(64, '0');
    });
    if (taken != Utils::resOK) {
        if (fileMap.exists() || fileMap.getProblem().empty() || !fileMap.getUnreadable().empty())
            std::abort();
        return 0;
    }
    if (!parsed || !fileMap.exists())
        std::abort();
    std::uint64_t end = 0;
    bool first = true;
    for (const Devices::ImageFileMap::ByteRange& range : fileMap.getUnreadable()) {
        if (range.begin >= range.end || range.end > imageSize || (!first && range.begin <= end))
            std::abort();
        if (!Devices::ImageFileMap::touches(fileMap.getUnreadable(), range.begin, range.begin + 1) ||
            !Devices::ImageFileMap::touches(fileMap.getUnreadable(), range.end - 1, range.end) ||
            Devices::ImageFileMap::touches(fileMap.getUnreadable(), range.end, range.end))
            std::abort();
        if (!first && end < range.begin && Devices::ImageFileMap::touches(fileMap.getUnreadable(), end, range.begin))
            std::abort();
        end = range.end;
        first = false;
    }
    return 0;
}
