// Writes seed inputs for tiff_jpeg_fuzzer: structures that point into themselves, nest
// deeply or multiply their own work, next to small well-formed TIFFs and JPEGs; with
// "content_analyzer_fuzzer" as second argument, media for the content analyzer instead
// (two control bytes, then data that once kept a scan from ending or made it quadratic).
//   make_fuzz_seeds <folder> [content_analyzer_fuzzer]
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/TiffFixture.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

std::string g_folder;
int g_count = 0;

void write(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "seed-%02d-", ++g_count);
    std::ofstream out(g_folder + "/" + prefix + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TiffBuilder withMakerNote(bool little, std::uint32_t at)
{
    TiffBuilder tiff(little);
    tiff.header(8);
    tiff.ifd(8, {{0x10F, TiffType::kAscii, 4, 0x6E6F4E}, {TiffTagId::kMakerNote, TiffType::kUndefined, 64, at}});
    return tiff;
}

std::vector<std::uint8_t> cyclicChain()
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{0x100, TiffType::kShort, 1, 5}, {TiffTagId::kStripOffsets, TiffType::kLong, 1, 60},
                 {TiffTagId::kStripByteCounts, TiffType::kLong, 1, 4}}, 50);
    tiff.ifd(50, {{0x101, TiffType::kShort, 1, 6}}, 8);
    return tiff.bytes;
}

std::vector<std::uint8_t> selfReferencingSubIFDs()
{
    TiffBuilder tiff(false);
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kSubIFDs, TiffType::kLong, 2, 40}, {TiffTagId::kExifIFD, TiffType::kLong, 1, 8},
                 {TiffTagId::kGpsIFD, TiffType::kIfd, 1, 8}});
    tiff.u32At(40, 8);
    tiff.u32At(44, 48);
    tiff.ifd(48, {{TiffTagId::kInteroperabilityIFD, TiffType::kLong, 1, 48}}, 8);
    return tiff.bytes;
}

std::vector<std::uint8_t> selfReferencingOlympusNote()
{
    TiffBuilder tiff = withMakerNote(true, 100);
    tiff.textAt(100, std::string_view("OLYMPUS\0II\x03\0", 12));
    tiff.ifd(112, {{TiffTagId::kMakerNote, TiffType::kUndefined, 64, 0}});
    tiff.bytes.resize(200);
    return tiff.bytes;
}

std::vector<std::uint8_t> deepNikonNotes(int levels)
{
    TiffBuilder tiff = withMakerNote(false, 100);
    std::size_t at = 100;
    for (int i = 0; i < levels; ++i) {
        tiff.textAt(at, std::string_view("Nikon\0\x02\x10\0\0", 10));
        tiff.header(8, at + 10);
        tiff.ifd(at + 18, {{TiffTagId::kMakerNote, TiffType::kUndefined, 64, 30}});
        at += 40;
    }
    return tiff.bytes;
}

std::vector<std::uint8_t> deepSubIFDs(int levels)
{
    TiffBuilder tiff;
    tiff.header(8);
    for (int i = 0; i < levels; ++i) {
        const auto at = static_cast<std::uint32_t>(8 + 18 * i);
        tiff.ifd(at, {{TiffTagId::kSubIFDs, TiffType::kIfd, 1, at + 18}});
    }
    return tiff.bytes;
}

std::vector<std::uint8_t> multiplyingSubIFDs()
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kSubIFDs, TiffType::kLong, 64, 100}});
    std::vector<TiffEntry> entries(40, TiffEntry{TiffTagId::kExifIFD, TiffType::kLong, 1, 8});
    const std::uint32_t size = 2 + 12 * 40 + 4;
    for (std::uint32_t i = 0; i < 64; ++i) {
        tiff.u32At(100 + 4 * i, 400 + i * size);
        tiff.ifd(400 + i * size, entries);
    }
    return tiff.bytes;
}

std::vector<std::uint8_t> endToEndDirectories(int count)
{
    TiffBuilder tiff;
    tiff.header(8);
    for (int i = 0; i < count; ++i)
        tiff.ifd(8 + 14 * static_cast<std::size_t>(i), {{0x100, TiffType::kShort, 1, 1}}, 0xFFFFFFFFu);
    return tiff.bytes;
}

std::vector<std::uint8_t> exifBlock(const std::vector<std::uint8_t>& tail)
{
    // An APP1 Exif segment with a TIFF whose IFD0 has a Make and a Nikon maker note.
    TiffBuilder tiff(false);
    tiff.header(8);
    tiff.ifd(8, {{0x10F, TiffType::kAscii, 6, 60}, {TiffTagId::kMakerNote, TiffType::kUndefined, 60, 80},
                 {TiffTagId::kJpegInterchangeFormat, TiffType::kLong, 1, 160},
                 {TiffTagId::kJpegInterchangeFormatLength, TiffType::kLong, 1, static_cast<std::uint32_t>(tail.size())}});
    tiff.textAt(60, std::string_view("NIKON\0", 6));
    tiff.textAt(80, std::string_view("Nikon\0\x02\x10\0\0", 10));
    tiff.header(8, 90);
    tiff.ifd(98, {{0x0004, TiffType::kAscii, 8, 40}});
    tiff.textAt(130, std::string_view("FINE   \0", 8));
    tiff.rawAt(160, tail);
    return tiff.bytes;
}

std::vector<std::uint8_t> jpegWithExif()
{
    JpegBuilder thumbnail;
    thumbnail.soi().dqt().sof(0xC0, 16, 16, 3).dht().sos().raw({0x12, 0xFF, 0x00, 0x34}).eoi();
    JpegBuilder jpeg;
    jpeg.soi().jfif();
    std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<std::uint8_t> block = exifBlock(thumbnail.bytes);
    app1.insert(app1.end(), block.begin(), block.end());
    jpeg.segment(0xE1, app1).mpf().dqt().sof(0xC2, 320, 200, 3).dht().sos();
    jpeg.raw({0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xFF, 0xD1, 0x44, 0xFF, 0xFF});
    jpeg.eoi();
    return jpeg.bytes;
}

std::vector<std::uint8_t> tiffWithEmbeddedJpeg()
{
    // Tag 0x002E holding a JPEG whose Exif block again holds such a tag.
    TiffBuilder inner(true);
    inner.header(8);
    inner.ifd(8, {{TiffTagId::kEmbeddedJpeg, TiffType::kUndefined, 40, 30}});
    inner.rawAt(30, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i', 'f', 0, 0});
    inner.header(8, 42);
    inner.ifd(50, {{0x110, TiffType::kAscii, 4, 0x31434D44}});
    TiffBuilder tiff(true);
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kEmbeddedJpeg, TiffType::kUndefined, 120, 40}});
    tiff.rawAt(40, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x70, 'E', 'x', 'i', 'f', 0, 0});
    tiff.rawAt(52, inner.bytes);
    tiff.bytes.resize(200);
    return tiff.bytes;
}

std::vector<std::uint8_t> headerlessNote()
{
    TiffBuilder tiff(true);
    tiff.textAt(0, std::string_view("OLYMPUS\0II\x03\0", 12));
    tiff.ifd(12, {{0x0200, TiffType::kLong, 3, 40}, {TiffTagId::kMakerNote, TiffType::kUndefined, 30, 0}});
    tiff.bytes.resize(64);
    return tiff.bytes;
}

// A medium for the content analyzer fuzzer: control bytes 0 0 (overlapping mode, an
// early cancel) in front of the data.
std::vector<std::uint8_t> medium(std::size_t size)
{
    return std::vector<std::uint8_t>(size + 2, 0);
}

void writeAnalyzerSeeds()
{
    // A lone MPEG pack header in empty space.
    std::vector<std::uint8_t> pack = medium(8192);
    const std::uint8_t packHeader[] = {0x00, 0x00, 0x01, 0xBA, 0x44};
    std::copy(std::begin(packHeader), std::end(packHeader), pack.begin() + 2);
    write("lone-pack-header.mpg", pack);
    // The same behind FF filler after a complete sequence's end code.
    std::vector<std::uint8_t> filler = medium(8192);
    const std::uint8_t endCode[] = {0x00, 0x00, 0x01, 0xB9, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xBA, 0x44};
    std::copy(std::begin(endCode), std::end(endCode), filler.begin() + 2 + 512);
    std::copy(std::begin(packHeader), std::end(packHeader), filler.begin() + 2);
    write("pack-after-filler.mpg", filler);
    // JPEG headers without an end, one per block.
    std::vector<std::uint8_t> headers = medium(16384);
    const std::uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01};
    for (std::size_t at = 2; at + sizeof jfif <= headers.size(); at += 512)
        std::copy(std::begin(jfif), std::end(jfif), headers.begin() + static_cast<std::ptrdiff_t>(at));
    write("jpeg-headers-without-end.jpg", headers);
    // A chain of 8-byte QuickTime atoms.
    std::vector<std::uint8_t> atoms = medium(16384);
    for (std::size_t at = 2; at + 8 <= atoms.size(); at += 8) {
        const std::uint8_t atom[] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
        std::copy(std::begin(atom), std::end(atom), atoms.begin() + static_cast<std::ptrdiff_t>(at));
    }
    write("mdat-chain.mov", atoms);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder> [content_analyzer_fuzzer]\n");
        return 2;
    }
    g_folder = argv[1];
    if (argc == 3) {
        writeAnalyzerSeeds();
        return 0;
    }
    write("cyclic-chain.tif", cyclicChain());
    write("self-referencing-subifds.tif", selfReferencingSubIFDs());
    write("self-referencing-olympus-note.tif", selfReferencingOlympusNote());
    write("deep-nikon-notes.tif", deepNikonNotes(40));
    write("deep-subifds.tif", deepSubIFDs(200));
    write("multiplying-subifds.tif", multiplyingSubIFDs());
    write("end-to-end-directories.tif", endToEndDirectories(300));
    write("embedded-jpeg-exif.tif", tiffWithEmbeddedJpeg());
    write("headerless-note.bin", headerlessNote());
    write("exif-thumbnail-restarts.jpg", jpegWithExif());
    return 0;
}
