#pragma once

#include "SampleFiles.h"
#include "ScanFixture.h"

#include <cstdint>

namespace KvTest {

// The content scan over a fake card: the sample files placed on it, and the offered file
// that stands for each sample. Shared by the scan's tests and its tests of unreadable
// blocks and bad ranges, which have a file of their own.
class ContentScan : public ScanFixture {
protected:
    // The samples at scattered block numbers on a 4 MiB card.
    MediumBuilder scatteredSamples()
    {
        MediumBuilder builder(4 << 20);
        std::uint64_t block = 3;
        for (const KvTest::SampleFile& file : KvTest::SampleFiles::get().files) {
            builder.place(file, block);
            block += (file.bytes.size() + 511) / 512 + 37;
        }
        return builder;
    }

    // JPEGs are typed by the most specific recognizer that accepts them (Exif, JFIF or
    // generic JPEG), so any type of the JPEG family matches a JPEG sample.
    static bool sameType(std::uint32_t found, std::uint32_t expected)
    {
        const auto isJpeg = [](std::uint32_t type) { return type >= 4 && type <= 6; };
        return found == expected || (isJpeg(found) && isJpeg(expected));
    }

    // The offered file with this size and type, or null.
    const OfferedFile* offered(const KvTest::SampleFile& file)
    {
        for (const OfferedFile& o : listener.files)
            if (o.size == file.bytes.size() && sameType(o.fileType, file.fileType))
                return &o;
        return nullptr;
    }
};

} // namespace KvTest
