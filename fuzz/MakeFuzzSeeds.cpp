// Writes seed inputs for tiff_jpeg_fuzzer: structures that point into themselves, nest
// deeply or multiply their own work, next to small well-formed TIFFs and JPEGs; with
// "content_analyzer_fuzzer" as second argument, media for the content analyzer instead
// (two control bytes, then data that once kept a scan from ending or made it quadratic); with
// "fat_parsers_fuzzer", small FAT volumes whose chains loop, run out of range or start free.
//   make_fuzz_seeds <folder> [content_analyzer_fuzzer|fat_parsers_fuzzer]
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/TiffFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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


void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// A 32-byte directory entry: 8.3 name (11 bytes, blank padded), attributes, first cluster, size.
void putEntry(std::vector<std::uint8_t>& bytes, std::size_t at, const char* name, std::uint8_t attributes, std::uint32_t cluster,
              std::uint32_t size)
{
    std::memcpy(&bytes[at], name, 11);
    bytes[at + 11] = attributes;
    const std::uint16_t date = ((2024 - 1980) << 9) | (5 << 5) | 17;
    const std::uint16_t time = (12 << 11) | (30 << 5);
    put16(bytes, at + 14, time);
    put16(bytes, at + 16, date);
    put16(bytes, at + 18, date);
    put16(bytes, at + 20, static_cast<std::uint16_t>(cluster >> 16));
    put16(bytes, at + 22, time);
    put16(bytes, at + 24, date);
    put16(bytes, at + 26, static_cast<std::uint16_t>(cluster));
    put32(bytes, at + 28, size);
}

// A long-name entry holding up to 13 ASCII characters of the name, for the short entry
// whose 11 name bytes are `shortName`.
void putLongNameEntry(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint8_t order, const char* part, const char* shortName)
{
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(shortName[i]));
    bytes[at] = order;
    bytes[at + 11] = 0x0F;
    bytes[at + 13] = sum;
    const std::size_t length = std::strlen(part);
    for (std::size_t i = 0; i < 13; ++i) {
        const std::uint16_t unit = i < length ? static_cast<std::uint8_t>(part[i]) : i == length ? 0x0000 : 0xFFFF;
        put16(bytes, at + static_cast<std::size_t>(offsets[i]), unit);
    }
}

// The root directory of every FAT seed: a label, a looping file, a good file, a long-named
// file, a deleted file whose chain was cleared and a subdirectory.
void putRootDirectory(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t subdirectoryCluster)
{
    putEntry(bytes, at, "SEEDVOLUME ", 0x08, 0, 0);
    putEntry(bytes, at + 32, "LOOP    BIN", 0x20, 3, 4096);
    putEntry(bytes, at + 64, "GOOD    BIN", 0x20, 5, 1000);
    putLongNameEntry(bytes, at + 96, 0x42, "xt", "LONGNA~1TXT");
    putLongNameEntry(bytes, at + 128, 0x01, "a long name.t", "LONGNA~1TXT");
    putEntry(bytes, at + 160, "LONGNA~1TXT", 0x20, 7, 100000);
    putEntry(bytes, at + 192, "\xE5ONE    BIN", 0x20, 9, 5000);
    putEntry(bytes, at + 224, "SUB        ", 0x10, subdirectoryCluster, 0);
}

// A FAT12 or FAT16 volume of 64 sectors: boot sector, two FATs of one sector, one root
// directory sector, then clusters of one sector. Chains: 3-4-3 (a loop), 5-6-end, 7 points
// past the volume, 9 free (deleted file), 10 is the subdirectory.
std::vector<std::uint8_t> fat1xVolume(bool fat12)
{
    std::vector<std::uint8_t> bytes(64 * 512, 0);
    const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::copy(std::begin(jump), std::end(jump), bytes.begin());
    std::memcpy(&bytes[3], "MKFS.FAT", 8);
    put16(bytes, 11, 512);
    bytes[13] = 1;
    put16(bytes, 14, 1);
    bytes[16] = 2;
    put16(bytes, 17, 16);
    put16(bytes, 19, 64);
    bytes[21] = 0xF8;
    put16(bytes, 22, 1);
    bytes[38] = 0x29;
    std::memcpy(&bytes[43], "SEEDVOLUME ", 11);
    std::memcpy(&bytes[54], fat12 ? "FAT12   " : "FAT16   ", 8);
    put16(bytes, 510, 0xAA55);
    const std::uint16_t eoc = fat12 ? 0xFFF : 0xFFFF;
    const std::vector<std::uint16_t> entries = {static_cast<std::uint16_t>(fat12 ? 0xFF8 : 0xFFF8), eoc, eoc, 4, 3, 6, eoc, 0xF00, 0, 0, eoc};
    for (std::size_t copy = 1; copy <= 2; ++copy) {
        const std::size_t at = copy * 512;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!fat12) {
                put16(bytes, at + 2 * i, entries[i]);
            } else if (i % 2 == 0) {
                bytes[at + i * 3 / 2] = static_cast<std::uint8_t>(entries[i]);
                bytes[at + i * 3 / 2 + 1] = static_cast<std::uint8_t>(entries[i] >> 8);
            } else {
                bytes[at + i * 3 / 2] |= static_cast<std::uint8_t>(entries[i] << 4);
                bytes[at + i * 3 / 2 + 1] = static_cast<std::uint8_t>(entries[i] >> 4);
            }
        }
    }
    putRootDirectory(bytes, 3 * 512, 10);
    // Cluster 10 (sector 4 + 10 - 2): the subdirectory with its dot entries and a file.
    const std::size_t sub = (4 + 10 - 2) * 512;
    putEntry(bytes, sub, ".          ", 0x10, 10, 0);
    putEntry(bytes, sub + 32, "..         ", 0x10, 0, 0);
    putEntry(bytes, sub + 64, "INNER   TXT", 0x20, 5, 1000);
    return bytes;
}

// A FAT32 volume: boot sector with its backup at 6, FSInfo, two FATs of 2 sectors, root
// directory at cluster 2. Chains: 3-4-3, an entry with its top bits set, a run of 200
// clusters ending in a loop back to its start.
std::vector<std::uint8_t> fat32Volume()
{
    std::vector<std::uint8_t> bytes(64 * 512, 0);
    const std::uint8_t jump[] = {0xEB, 0x58, 0x90};
    std::copy(std::begin(jump), std::end(jump), bytes.begin());
    std::memcpy(&bytes[3], "MKFS.FAT", 8);
    put16(bytes, 11, 512);
    bytes[13] = 1;
    put16(bytes, 14, 8);
    bytes[16] = 2;
    bytes[21] = 0xF8;
    put32(bytes, 32, 70000);
    put32(bytes, 36, 2);
    put32(bytes, 44, 2);
    put16(bytes, 48, 1);
    put16(bytes, 50, 6);
    bytes[66] = 0x29;
    std::memcpy(&bytes[71], "SEEDVOLUME ", 11);
    std::memcpy(&bytes[82], "FAT32   ", 8);
    put16(bytes, 510, 0xAA55);
    std::copy(bytes.begin(), bytes.begin() + 512, bytes.begin() + 6 * 512);
    put32(bytes, 512, 0x41615252);
    put32(bytes, 512 + 484, 0x61417272);
    put16(bytes, 512 + 510, 0xAA55);
    for (std::size_t copy = 0; copy < 2; ++copy) {
        const std::size_t at = (8 + 2 * copy) * 512;
        put32(bytes, at, 0x0FFFFFF8);
        put32(bytes, at + 4, 0x0FFFFFFF);
        put32(bytes, at + 8, 0x0FFFFFFF);  // root directory
        put32(bytes, at + 12, 4);
        put32(bytes, at + 16, 3);
        put32(bytes, at + 20, 0x1000006);  // top bits set
        put32(bytes, at + 24, 0x0FFFFFFF);
        put32(bytes, at + 28, 0x0FFFFFFF);
        put32(bytes, at + 40, 0x0FFFFFFF);
        for (std::uint32_t n = 11; n < 210; ++n)
            put32(bytes, at + 4 * n, n + 1);
        put32(bytes, at + 4 * 210, 11);
    }
    putRootDirectory(bytes, 12 * 512, 10);
    return bytes;
}

// A partition table whose one FAT16 partition starts at sector 1.
std::vector<std::uint8_t> partitionedFAT16()
{
    std::vector<std::uint8_t> volume = fat1xVolume(false);
    std::vector<std::uint8_t> bytes(512, 0);
    bytes[446] = 0x80;
    bytes[446 + 4] = 0x06;
    put32(bytes, 446 + 8, 1);
    put32(bytes, 446 + 12, 64);
    put16(bytes, 510, 0xAA55);
    bytes.insert(bytes.end(), volume.begin(), volume.end());
    return bytes;
}

void writeFATSeeds()
{
    write("fat12-loops.img", fat1xVolume(true));
    write("fat16-loops.img", fat1xVolume(false));
    write("fat32-loops.img", fat32Volume());
    write("mbr-fat16.img", partitionedFAT16());
    // The FAT16 volume with its first FAT destroyed: the table is found from its second copy.
    std::vector<std::uint8_t> lostFirst = fat1xVolume(false);
    std::fill(lostFirst.begin() + 512, lostFirst.begin() + 1024, 0);
    write("fat16-first-fat-zeroed.img", lostFirst);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder> [content_analyzer_fuzzer|fat_parsers_fuzzer]\n");
        return 2;
    }
    g_folder = argv[1];
    if (argc == 3 && std::string(argv[2]) == "fat_parsers_fuzzer") {
        writeFATSeeds();
        return 0;
    }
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
