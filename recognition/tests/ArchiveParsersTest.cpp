// ZIP, RAR, ARJ and Cabinet readers over archives laid out byte by byte: the layouts the
// tools make, the damaged ones recovery meets, and hostile ones.
#include "recognition/src/ARJParser.h"
#include "recognition/src/BoundedAccess.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerARJ.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRoshalArchive.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerZIP.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/RARParser.h"
#include "recognition/src/ZIPParser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

void appendText(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}

// ---- ZIP --------------------------------------------------------------------------------

struct ZipMember {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
    bool sizesInHeader = true;    // false: sizes 0 in the local header (a streamed member)
    bool signedDescriptor = true; // the data descriptor starts with its signature
};

// An archive of stored members: local headers with their data (and descriptors where the
// flag says so), the central directory and the end record with its comment.
struct ZipBuilder {
    std::vector<ZipMember> members;
    std::string comment;
    bool centralDirectory = true;

    Bytes build() const
    {
        Bytes b;
        std::vector<std::uint32_t> offsets;
        for (const ZipMember& m : members) {
            offsets.push_back(static_cast<std::uint32_t>(b.size()));
            const std::size_t at = b.size();
            putLE32(b, at, 0x04034B50);
            putLE16(b, at + 4, 20);
            putLE16(b, at + 6, m.flags);
            putLE32(b, at + 18, m.sizesInHeader ? static_cast<std::uint32_t>(m.data.size()) : 0);
            putLE32(b, at + 22, m.sizesInHeader ? static_cast<std::uint32_t>(m.data.size()) : 0);
            putLE16(b, at + 26, static_cast<std::uint16_t>(m.name.size()));
            putLE16(b, at + 28, 0);
            appendText(b, m.name);
            appendText(b, m.data);
            if (m.flags & 0x0008) {
                const std::size_t d = b.size();
                std::size_t at2 = d;
                if (m.signedDescriptor) {
                    putLE32(b, d, 0x08074B50);
                    at2 += 4;
                }
                putLE32(b, at2, 0x12345678);
                putLE32(b, at2 + 4, static_cast<std::uint32_t>(m.data.size()));
                putLE32(b, at2 + 8, static_cast<std::uint32_t>(m.data.size()));
            }
        }
        if (!centralDirectory)
            return b;
        const std::size_t directory = b.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::size_t at = b.size();
            putLE32(b, at, 0x02014B50);
            putLE16(b, at + 28, static_cast<std::uint16_t>(members[i].name.size()));
            putLE16(b, at + 30, 0);
            putLE16(b, at + 32, 0);
            putLE32(b, at + 42, offsets[i]);
            appendText(b, members[i].name);
        }
        const std::size_t end = b.size();
        putLE32(b, end, 0x06054B50);
        putLE16(b, end + 8, static_cast<std::uint16_t>(members.size()));
        putLE16(b, end + 10, static_cast<std::uint16_t>(members.size()));
        putLE32(b, end + 12, static_cast<std::uint32_t>(end - directory));
        putLE32(b, end + 16, static_cast<std::uint32_t>(directory));
        putLE16(b, end + 20, static_cast<std::uint16_t>(comment.size()));
        appendText(b, comment);
        return b;
    }
};

struct ZipResult {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

ZipResult parseZip(Bytes bytes, std::size_t trailing = 600)
{
    bytes.resize(bytes.size() + trailing, 0);
    MemoryDataView view(bytes);
    ZIPParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize(), parser.getFileType()};
}

ZipMember stored(const std::string& name, const std::string& data = "some data")
{
    ZipMember m;
    m.name = name;
    m.data = data;
    return m;
}

ZipMember streamedMember(const std::string& name, const std::string& data)
{
    ZipMember m = stored(name, data);
    m.flags = 0x0008;
    m.sizesInHeader = false;
    return m;
}

} // namespace

TEST(ZIPParser, CompleteArchivesEndAfterTheEndRecordAndItsComment)
{
    ZipBuilder one;
    one.members = {stored("a.txt")};
    const Bytes plain = one.build();
    ZipResult r = parseZip(plain);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, plain.size());
    EXPECT_EQ(r.type, 70u);

    one.comment = "0123456789";
    const Bytes commented = one.build();
    r = parseZip(commented);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, commented.size());
    EXPECT_EQ(commented.size(), plain.size() + 10);
}

TEST(ZIPParser, StreamedMembersArePassedBySearchingTheNextHeader)
{
    ZipBuilder streamed;
    streamed.members = {streamedMember("a.txt", std::string(300, 'a')), streamedMember("b.txt", std::string(50, 'b')),
                        streamedMember("c.txt", std::string(5000, 'c'))};
    const Bytes archive = streamed.build();
    ZipResult r = parseZip(archive);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, archive.size());

    // Empty and two-byte members: the descriptor right at, or two bytes after, the data.
    ZipBuilder tiny;
    tiny.members = {streamedMember("empty", ""), streamedMember("two", "xy"), streamedMember("last", "zzzzzzzzzzzzzzzzzz")};
    const Bytes small = tiny.build();
    r = parseZip(small);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, small.size());

    // The last member's search stops at this archive's directory, not at the first local
    // header of an archive stored right after it.
    Bytes twoArchives = archive;
    ZipBuilder second;
    second.members = {stored("second.txt", std::string(2000, 's'))};
    append(twoArchives, second.build());
    r = parseZip(twoArchives);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, archive.size());
}

TEST(ZIPParser, DescriptorsAfterDataOfKnownSize)
{
    // Encrypting tools know the sizes yet write a descriptor after the data, with or
    // without its signature; the next header follows the descriptor.
    for (const bool signedDescriptor : {true, false}) {
        SCOPED_TRACE(signedDescriptor);
        ZipBuilder b;
        ZipMember a = stored("a.txt", std::string(100, 'a'));
        a.flags = 0x0009;
        a.signedDescriptor = signedDescriptor;
        ZipMember c = a;
        c.name = "c.txt";
        b.members = {a, c};
        const Bytes archive = b.build();
        MemoryDataView view([&] {
            Bytes padded = archive;
            padded.resize(padded.size() + 512, 0);
            return padded;
        }());
        ZIPParser parser(view);
        EXPECT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getSize(), archive.size());
        EXPECT_TRUE(parser.isEncrypted());
        EXPECT_EQ(parser.getFileCount(), 2u);
        EXPECT_EQ(parser.getCompressedSize(), 200u);
    }
}

TEST(ZIPParser, MemberNamesDecideTheDocumentType)
{
    struct Case {
        std::vector<ZipMember> members;
        FileTypeId type;
    };
    ZipMember odfStreamed = streamedMember("content.xml", std::string(100, 'x'));
    const Case cases[] = {
        {{stored("Word/Document.XML")}, 71},
        {{stored("word/document.xml.bak")}, 70},
        {{stored("ppt/presentation.xml")}, 72},
        {{stored("xl/workbook.xml")}, 73},
        {{stored("word/document.xml"), stored("META-INF/MANIFEST.MF")}, 75},
        {{stored("mimetype"), odfStreamed}, 74},
        {{stored("mimetype"), stored("content.xml")}, 70},
        {{stored("mimetype"), streamedMember("Content.xml", "x")}, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.back().name);
        ZipBuilder b;
        b.members = c.members;
        const ZipResult r = parseZip(b.build());
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.type, c.type);
    }
}

TEST(ZIPParser, DamagedAndForeignData)
{
    // Local headers intact, the central directory overwritten.
    ZipBuilder b;
    b.members = {stored("a.txt"), stored("b.txt")};
    Bytes archive = b.build();
    b.centralDirectory = false;
    const std::size_t localEnd = b.build().size();
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(localEnd), archive.end(), 0x55);
    ZipResult r = parseZip(archive);
    EXPECT_EQ(r.result, prPartial);
    EXPECT_EQ(r.size, localEnd);

    // The directory intact, the end record overwritten.
    b.centralDirectory = true;
    archive = b.build();
    archive[archive.size() - 22] = 'X';
    r = parseZip(archive);
    EXPECT_EQ(r.result, prPartial);
    EXPECT_EQ(r.size, archive.size() - 22);

    // Not a local header at the start.
    Bytes foreign(512, 0);
    putText(foreign, 0, "PK\x05\x06");
    EXPECT_EQ(parseZip(foreign).result, prFailed);
    // A local header whose name runs past the end of the view.
    Bytes cut;
    putLE32(cut, 0, 0x04034B50);
    putLE16(cut, 26, 2000);
    cut.resize(512, 'n');
    EXPECT_EQ(parseZip(cut, 0).result, prFailed);
    // A name longer than 2048 bytes ends the local headers: the first header then is none.
    ZipBuilder longName;
    longName.members = {stored(std::string(2049, 'n'))};
    EXPECT_EQ(parseZip(longName.build()).result, prFailed);
}

TEST(ZIPParser, Zip64SizesInTheExtraField)
{
    // Sizes of all ones in the header stand in the ZIP64 extra field; one that points far
    // beyond the view, or that wraps the offset round to this very header, fails the walk
    // instead of looping.
    for (const std::uint64_t size : {std::uint64_t{40}, std::uint64_t{1} << 40, ~std::uint64_t{0} - 50}) {
        SCOPED_TRACE(size);
        Bytes b;
        putLE32(b, 0, 0x04034B50);
        putLE16(b, 6, 0);
        putLE32(b, 18, 0xFFFFFFFF);
        putLE32(b, 22, 0xFFFFFFFF);
        putLE16(b, 26, 1);
        putLE16(b, 28, 20);
        b.push_back('a');
        putLE16(b, 31, 0x0001);
        putLE16(b, 33, 16);
        putLE64(b, 35, 40);
        putLE64(b, 43, size);
        b.resize(b.size() + 40, 'd');
        const std::size_t end = b.size();
        putLE32(b, end, 0x02014B50);
        putLE16(b, end + 28, 1);
        b.resize(end + 46, 0);
        b.push_back('a');
        putLE32(b, b.size(), 0x06054B50);
        b.resize(b.size() + 18, 0);
        const ZipResult r = parseZip(b);
        if (size == 40) {
            EXPECT_EQ(r.result, prComplete);
            EXPECT_EQ(r.size, b.size());
        } else {
            EXPECT_EQ(r.result, prFailed);
        }
    }
}

TEST(ZIPParser, CountsFilesAndFoldersAndSumsSizes)
{
    ZipBuilder b;
    b.members = {stored("a/", ""), stored("a/b.txt", "12345"), stored("c.txt", "123")};
    Bytes archive = b.build();
    archive.resize(archive.size() + 100, 0);
    MemoryDataView view(archive);
    ZIPParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getDirectoryCount(), 1u);
    EXPECT_EQ(parser.getFileCount(), 2u);
    EXPECT_EQ(parser.getUncompressedSize(), 8u);
    EXPECT_FALSE(parser.isEncrypted());

    // The handler leaves counts and sums that are zero out of the record.
    ZipBuilder empty;
    empty.members = {stored("d/", "")};
    Bytes folderOnly = empty.build();
    MemoryDataView folderView(folderOnly);
    const auto info = identifyView(folderView, folderOnly.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "ZIP");
    EXPECT_EQ(info->formatProperty(fipDirectoryCount), "1");
    EXPECT_FALSE(info->isPresent(fipFileCount));
    EXPECT_FALSE(info->isPresent(fipCompressedSize));
    EXPECT_TRUE(info->isPresent(fipEncrypted));
    EXPECT_EQ(info->estimatedFileSize, folderOnly.size());
}

TEST(ZIPParser, SearchesStayInsideTheParsersRange)
{
    // A streamed member whose archive goes on beyond the range the parser was given: the
    // search does not look past the range, so the walk ends where the member's data starts.
    ZipBuilder b;
    b.members = {streamedMember("a.txt", std::string(6000, 'a'))};
    Bytes archive = b.build();
    archive.resize(8192, 0);
    MemoryDataView view(archive);
    ZIPParser bounded(view, 0, 4096);
    EXPECT_EQ(bounded.parse(4), prPartial);
    EXPECT_EQ(bounded.getSize(), 30u + 5 + 12);
    ZIPParser whole(view);
    EXPECT_EQ(whole.parse(4), prComplete);
}

TEST(ZIPRecognizer, TakesSizeAndType)
{
    ZipBuilder b;
    b.members = {stored("[Content_Types].xml"), stored("xl/workbook.xml")};
    Bytes archive = b.build();
    const std::size_t length = archive.size();
    archive.resize(4096, 0xEE);
    MemoryDataView view(archive);
    ContentRecognition::ContentRecognizerZIP r(view);
    EXPECT_EQ(r.getFileType(), 0u);
    EXPECT_EQ(r.getSize(), length);
    EXPECT_EQ(r.getFileType(), 73u);

    Bytes foreign(512, 0);
    putText(foreign, 0, "PK\x03\x04");
    putLE16(foreign, 26, 5000);
    MemoryDataView foreignView(foreign);
    EXPECT_EQ(ContentRecognition::ContentRecognizerZIP(foreignView).getSize(), 0u);
}

// ---- RAR --------------------------------------------------------------------------------

namespace {

void rarBlock(Bytes& b, std::uint8_t type, std::uint16_t flags, std::uint16_t headerSize)
{
    const std::size_t at = b.size();
    putLE16(b, at, 0x1234); // the header CRC is not tested
    b.push_back(type);
    putLE16(b, at + 3, flags);
    putLE16(b, at + 5, headerSize);
}

void rarSignature(Bytes& b)
{
    appendText(b, std::string("Rar!\x1A\x07\x00", 7));
}

void rarArchiveHeader(Bytes& b)
{
    rarBlock(b, 0x73, 0, 13);
    b.resize(b.size() + 6, 0);
}

// A file block of 32 header bytes plus the name, followed by packed bytes of data.
void rarFile(Bytes& b, const std::string& name, std::uint32_t packed, std::uint32_t unpacked, std::uint32_t attributes,
             std::uint16_t extraFlags = 0)
{
    const std::size_t at = b.size();
    rarBlock(b, 0x74, static_cast<std::uint16_t>(0x8000 | extraFlags), static_cast<std::uint16_t>(32 + name.size()));
    putLE32(b, at + 7, packed);
    putLE32(b, at + 11, unpacked);
    putLE16(b, at + 26, static_cast<std::uint16_t>(name.size()));
    putLE32(b, at + 28, attributes);
    appendText(b, name);
    b.resize(b.size() + packed, 'd');
}

void rarEnd(Bytes& b)
{
    rarBlock(b, 0x7B, 0x4000, 7);
}

Bytes rarArchive()
{
    Bytes b;
    rarSignature(b);
    rarArchiveHeader(b);
    rarFile(b, "a.txt", 100, 250, 0x20);
    rarFile(b, "b.txt", 40, 40, 0x20);
    rarEnd(b);
    return b;
}

struct RarResult {
    EParseResult result;
    std::uint64_t size;
    std::uint32_t files;
    std::uint32_t directories;
};

RarResult parseRar(Bytes bytes)
{
    bytes.resize(bytes.size() + 512, 0);
    MemoryDataView view(bytes);
    RARParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize(), parser.getFileCount(), parser.getDirectoryCount()};
}

} // namespace

TEST(RARParser, WalksBlocksToTheEndBlock)
{
    const Bytes archive = rarArchive();
    MemoryDataView view([&] {
        Bytes b = archive;
        b.resize(b.size() + 512, 0xAB);
        return b;
    }());
    RARParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), archive.size());
    EXPECT_EQ(parser.getFileCount(), 2u);
    EXPECT_EQ(parser.getDirectoryCount(), 0u);
    EXPECT_EQ(parser.getCompressedSize(), 140u);
    EXPECT_EQ(parser.getUncompressedSize(), 290u);
    EXPECT_FALSE(parser.isEncrypted());
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);
}

TEST(RARParser, WhereTheWalkEnds)
{
    // Two archives back to back without an end block: the second signature block ends
    // the walk and is counted in.
    Bytes first;
    rarSignature(first);
    rarArchiveHeader(first);
    rarFile(first, "a.txt", 100, 100, 0x20);
    Bytes both = first;
    append(both, rarArchive());
    RarResult r = parseRar(both);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, first.size() + 7);

    // A new-style sub-block with added data ends the walk, its data included.
    Bytes sub;
    rarSignature(sub);
    rarArchiveHeader(sub);
    const std::size_t at = sub.size();
    rarBlock(sub, 0x7A, 0x8000, 11);
    putLE32(sub, at + 7, 300);
    sub.resize(sub.size() + 300, 's');
    r = parseRar(sub);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, sub.size());

    // A block whose header size is below 7 ends the walk at its own offset.
    Bytes small;
    rarSignature(small);
    rarArchiveHeader(small);
    const std::size_t bad = small.size();
    rarBlock(small, 0x74, 0, 3);
    r = parseRar(small);
    EXPECT_EQ(r.size, bad);

    // A walk of one block only is partial.
    Bytes lone;
    rarEnd(lone);
    r = parseRar(lone);
    EXPECT_EQ(r.result, prPartial);
    EXPECT_EQ(r.size, 7u);
}

TEST(RARParser, DirectoriesEncryptionAndFailedReads)
{
    Bytes b;
    rarSignature(b);
    rarArchiveHeader(b);
    rarFile(b, "dir", 0, 0, 0x10);
    rarFile(b, "dir/secret.txt", 64, 60, 0x20, 0x0004);
    rarEnd(b);
    RarResult r = parseRar(b);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.directories, 1u);
    EXPECT_EQ(r.files, 1u);
    MemoryDataView view([&] {
        Bytes padded = b;
        padded.resize(padded.size() + 100, 0);
        return padded;
    }());
    const auto info = identifyView(view, b.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "RAR");
    EXPECT_TRUE(info->encrypted);
    EXPECT_EQ(info->formatProperty(fipDirectoryCount), "1");
    EXPECT_EQ(info->estimatedFileSize, b.size());

    // Without directories the handler still states a count of 0.
    Bytes plain = rarArchive();
    MemoryDataView plainView(plain);
    EXPECT_EQ(identifyView(plainView, plain.size())->formatProperty(fipDirectoryCount), "0");

    // A file block cut off by the end of the view fails the whole walk.
    Bytes cut;
    rarSignature(cut);
    rarArchiveHeader(cut);
    rarBlock(cut, 0x74, 0x8000, 40);
    MemoryDataView cutView(cut, 1);
    RARParser cutParser(cutView);
    EXPECT_EQ(cutParser.parse(7), prFailed);

    // A header size and an added size whose sum does not fit 32 bits point far beyond the
    // view instead of wrapping round to a small block.
    Bytes huge;
    rarSignature(huge);
    const std::size_t at = huge.size();
    rarBlock(huge, 0x73, 0x8000, 0xFFFF);
    putLE32(huge, at + 7, 0xFFFF0008);
    huge.resize(at + 0x10000, 0);
    rarEnd(huge);
    EXPECT_EQ(parseRar(huge).result, prFailed);
}

TEST(RARRecognizer, SizeOfTheArchiveOrNothing)
{
    Bytes archive = rarArchive();
    const std::size_t length = archive.size();
    archive.resize(4096, 0x99);
    MemoryDataView view(archive);
    ContentRecognition::ContentRecognizerRoshalArchive r(view);
    EXPECT_EQ(r.getSize(), length);
    EXPECT_EQ(r.getFileType(), 106u);

    Bytes cut;
    rarSignature(cut);
    rarBlock(cut, 0x74, 0x8000, 40);
    MemoryDataView cutView(cut, 1);
    EXPECT_EQ(ContentRecognition::ContentRecognizerRoshalArchive(cutView).getSize(), 0u);
}

// ---- ARJ --------------------------------------------------------------------------------

namespace {

// A basic header: identifier, size, the fixed fields, a name and an empty comment, the CRC
// and the extended headers (each as its size and bytes, then a CRC), then their end.
void arjHeader(Bytes& b, std::uint8_t type, std::uint8_t flags, std::uint32_t compressed, std::uint32_t original,
               const std::string& name, const std::vector<std::uint16_t>& extended = {},
               std::uint16_t sizeOverride = 0)
{
    const std::size_t at = b.size();
    const std::uint16_t basic = sizeOverride ? sizeOverride : static_cast<std::uint16_t>(30 + name.size() + 2);
    putLE16(b, at, 0xEA60);
    putLE16(b, at + 2, basic);
    b.resize(at + 4 + basic, 0);
    b[at + 4] = 30;
    b[at + 5] = 11;
    b[at + 6] = 1;
    b[at + 8] = flags;
    b[at + 10] = type;
    putLE32(b, at + 16, compressed);
    putLE32(b, at + 20, original);
    const std::size_t room = basic > 30 ? basic - 30u : 0u; // a size too small for the name cuts it
    std::copy_n(name.begin(), std::min(room, name.size()), b.begin() + static_cast<std::ptrdiff_t>(at + 4 + 30));
    putLE32(b, b.size(), 0xC0C0C0C0);
    for (const std::uint16_t size : extended) {
        putLE16(b, b.size(), size);
        b.resize(b.size() + size, 'e');
        putLE32(b, b.size(), 0xC1C1C1C1);
    }
    putLE16(b, b.size(), 0);
}

void arjMember(Bytes& b, std::uint8_t type, const std::string& name, std::uint32_t size, std::uint8_t flags = 0,
               const std::vector<std::uint16_t>& extended = {})
{
    arjHeader(b, type, flags, size, size * 2, name, extended);
    b.resize(b.size() + size, 'm');
}

void arjEnd(Bytes& b)
{
    putLE16(b, b.size(), 0xEA60);
    putLE16(b, b.size(), 0);
}

struct ArjResult {
    EParseResult result;
    std::uint64_t size;
    bool encrypted;
};

ArjResult parseArj(const Bytes& bytes, std::uint32_t unitSize = 512)
{
    MemoryDataView view(bytes, unitSize);
    ARJParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize(), parser.isEncrypted()};
}

} // namespace

TEST(ARJParser, MainHeaderTests)
{
    for (const std::uint16_t size : {32, 33, 2600, 2601}) {
        SCOPED_TRACE(size);
        Bytes b;
        arjHeader(b, 2, 0, 0, 0, "x.arj", {}, size);
        arjEnd(b);
        EXPECT_EQ(parseArj(b).result, size == 32 || size == 2601 ? prFailed : prPartial);
    }
    Bytes notMain;
    arjHeader(notMain, 0, 0, 0, 0, "x.arj");
    arjEnd(notMain);
    EXPECT_EQ(parseArj(notMain).result, prFailed);
    Bytes newerSecurity;
    arjHeader(newerSecurity, 2, 0, 0, 0, "x.arj");
    newerSecurity[9] = 3;
    EXPECT_EQ(parseArj(newerSecurity).result, prFailed);
}

TEST(ARJParser, WalksMembersToTheEndHeader)
{
    Bytes b;
    arjHeader(b, 2, 0, 0, 0, "x.arj");
    arjMember(b, 0, "a.bin", 100);
    arjMember(b, 1, "b.txt", 10);
    arjMember(b, 3, "dir", 0);
    arjEnd(b);
    // The end header as the last four bytes of the view.
    MemoryDataView view(b, 1);
    ARJParser parser(view);
    EXPECT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), b.size());
    EXPECT_EQ(view.getExtent(), b.size());
    EXPECT_EQ(parser.getFileCount(), 2u);
    EXPECT_EQ(parser.getDirectoryCount(), 1u);
    EXPECT_EQ(parser.getCompressedSize(), 110u);
    EXPECT_EQ(parser.getUncompressedSize(), 220u);

    // Without a directory the walk is only partial, the size the same.
    Bytes files;
    arjHeader(files, 2, 0, 0, 0, "x.arj");
    arjMember(files, 0, "a.bin", 100);
    arjEnd(files);
    const ArjResult r = parseArj(files);
    EXPECT_EQ(r.result, prPartial);
    EXPECT_EQ(r.size, files.size());

    // Something other than a header after a member ends the walk there.
    Bytes cut;
    arjHeader(cut, 2, 0, 0, 0, "x.arj");
    arjMember(cut, 0, "a.bin", 100);
    const std::size_t end = cut.size();
    appendText(cut, "not a header");
    EXPECT_EQ(parseArj(cut).size, end);
}

TEST(ARJParser, ExtendedHeadersArePassedOver)
{
    // One extended header of 6 bytes: the data starts 2 + 6 + 4 + 2 bytes after the basic
    // header's CRC.
    Bytes b;
    arjHeader(b, 2, 0, 0, 0, "x.arj", {10});
    const std::size_t member = b.size();
    arjMember(b, 0, "a.bin", 50, 0, {6});
    const std::size_t crcEnd = member + 4 + (30 + 5 + 2) + 4;
    const std::size_t dataStart = b.size() - 50;
    EXPECT_EQ(dataStart, crcEnd + 2 + 6 + 4 + 2);
    arjEnd(b);
    EXPECT_EQ(parseArj(b).size, b.size());

    // An extended-header size that cannot be read fails the parse.
    Bytes cut;
    arjHeader(cut, 2, 0, 0, 0, "x.arj");
    cut.resize(cut.size() - 2); // no end of the extended headers
    EXPECT_EQ(parseArj(cut, 1).result, prFailed);
}

TEST(ARJParser, PasswordFlags)
{
    // arj -g sets bit 0x01 ("garbled") in the main header and the members' headers; older
    // archivers set the secured bits 0x02 and 0x40.
    struct Case {
        std::uint8_t mainFlags;
        std::uint8_t memberFlags;
        bool encrypted;
    };
    for (const Case& c : {Case{0x11, 0x11, true}, Case{0x00, 0x01, true}, Case{0x02, 0, true}, Case{0x40, 0, true},
                          Case{0x10, 0x10, false}, Case{0x04, 0x08, false}}) {
        SCOPED_TRACE(int(c.mainFlags) * 256 + c.memberFlags);
        Bytes b;
        arjHeader(b, 2, c.mainFlags, 0, 0, "x.arj");
        arjMember(b, 0, "a.bin", 20, c.memberFlags);
        arjEnd(b);
        EXPECT_EQ(parseArj(b).encrypted, c.encrypted);
    }
}

TEST(ARJRecognizer, VerifyParsesOnceAndGetSizeReusesIt)
{
    Bytes b;
    arjHeader(b, 2, 0, 0, 0, "x.arj");
    arjMember(b, 0, "a.bin", 300);
    arjEnd(b);
    const std::size_t length = b.size();
    b.resize(2048, 0x42);
    MemoryDataView view(b);
    {
        ContentRecognition::ContentRecognizerARJ r(view);
        ASSERT_TRUE(r.verify());
        const int reads = view.reads();
        EXPECT_TRUE(r.verify());
        EXPECT_EQ(r.getSize(), length);
        EXPECT_EQ(view.reads(), reads); // the parser that verify made measured it
        EXPECT_EQ(r.getFileType(), 87u);
    }
    // getSize without verify parses as well; a recognizer that never ran is destroyed
    // without harm.
    EXPECT_EQ(ContentRecognition::ContentRecognizerARJ(view).getSize(), length);
    { ContentRecognition::ContentRecognizerARJ unused(view); }

    Bytes foreign(512, 0);
    foreign[0] = 0x60;
    foreign[1] = 0xEA;
    MemoryDataView foreignView(foreign);
    ContentRecognition::ContentRecognizerARJ r(foreignView);
    EXPECT_FALSE(r.verify());
    EXPECT_EQ(r.getSize(), 0u);
}

// ---- Cabinet ----------------------------------------------------------------------------

namespace {

struct CabBlock {
    std::uint16_t packed;
    std::uint16_t unpacked;
};

// A cabinet: header, optional reserve and neighbour names, one folder entry per folder
// and the folders' data blocks one after the other. The size field holds the length.
Bytes cabinet(std::uint16_t flags, const std::vector<std::string>& names, const std::vector<std::vector<CabBlock>>& folders,
              std::uint16_t files, std::uint8_t folderReserve = 0, std::uint8_t dataReserve = 0,
              std::uint16_t headerReserve = 0)
{
    Bytes b;
    putText(b, 0, "MSCF");
    b.resize(36, 0);
    putLE16(b, 24, 0x0103);
    putLE16(b, 26, static_cast<std::uint16_t>(folders.size()));
    putLE16(b, 28, files);
    putLE16(b, 30, flags);
    if (flags & 0x0004) {
        putLE16(b, 36, headerReserve);
        b.push_back(folderReserve);
        b.push_back(dataReserve);
        b.resize(b.size() + headerReserve, 'r');
    }
    for (const std::string& name : names) {
        appendText(b, name);
        b.push_back(0);
    }
    const std::size_t entries = b.size();
    b.resize(entries + folders.size() * (8 + folderReserve), 0);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const std::size_t entry = entries + f * (8 + folderReserve);
        putLE32(b, entry, static_cast<std::uint32_t>(b.size()));
        putLE16(b, entry + 4, static_cast<std::uint16_t>(folders[f].size()));
        for (const CabBlock& block : folders[f]) {
            const std::size_t at = b.size();
            b.resize(at + 8 + dataReserve, 0);
            putLE16(b, at + 4, block.packed);
            putLE16(b, at + 6, block.unpacked);
            b.resize(b.size() + block.packed, 'z');
        }
    }
    putLE32(b, 8, static_cast<std::uint32_t>(b.size()));
    return b;
}

std::unique_ptr<FileInfo> identifyBytes(Bytes bytes)
{
    const std::uint64_t length = bytes.size();
    MemoryDataView view(std::move(bytes));
    return identifyView(view, length);
}

} // namespace

TEST(CABHandler, FoldersAndBlocksAreSummed)
{
    const Bytes plain = cabinet(0, {}, {{{100, 200}, {50, 80}}, {{10, 10}}}, 3);
    auto info = identifyBytes(plain);
    EXPECT_EQ(info->formatProperty(fipFileType), "CAB");
    EXPECT_EQ(info->estimatedFileSize, plain.size());
    EXPECT_EQ(info->compressedSize, 160u);
    EXPECT_EQ(info->uncompressedSize, 290u);
    EXPECT_EQ(info->formatProperty(fipFileCount), "3");
    EXPECT_EQ(info->formatProperty(fipDirectoryCount), "2");

    // Reserve areas in the header, the folder entries and the data blocks.
    const Bytes reserved = cabinet(0x0004, {}, {{{100, 200}, {50, 80}}, {{10, 10}}}, 3, 4, 8, 20);
    info = identifyBytes(reserved);
    EXPECT_EQ(info->compressedSize, 160u);
    EXPECT_EQ(info->uncompressedSize, 290u);

    // The neighbours' names: the folder entries start past the fourth name's zero byte.
    const Bytes chained = cabinet(0x0003, {"a.cab", "disk1", "c.cab", "disk2"}, {{{30, 60}}}, 1);
    info = identifyBytes(chained);
    EXPECT_EQ(info->formatProperty(fipFileType), "CAB");
    EXPECT_EQ(info->uncompressedSize, 60u);
}

TEST(CABHandler, NamesWithoutAnEndAndBlocksOutsideTheFile)
{
    // A previous-cabinet name with no zero byte below offset 1024.
    Bytes unended = cabinet(0x0001, {std::string(2000, 'n')}, {}, 0);
    unended.resize(4096, 'n');
    EXPECT_EQ(identifyBytes(unended)->formatProperty(fipFileType), "Unknown");

    // A data block beyond the end of the file: the handler refuses the file.
    Bytes outside = cabinet(0, {}, {{{100, 100}}}, 1);
    putLE32(outside, 36, 60000);
    putLE32(outside, 8, 70000);
    EXPECT_EQ(identifyBytes(outside)->formatProperty(fipFileType), "Unknown");
}

TEST(CABHandler, CraftedCountsCostNoMoreThanTheCabinetHolds)
{
    // 4096 folders, each claiming 65535 data blocks over the same run of empty blocks:
    // walked naively that is 268 million blocks. The walk stops once it has covered as
    // many bytes as the cabinet holds.
    constexpr std::uint32_t kFolders = 4096;
    Bytes b;
    putText(b, 0, "MSCF");
    b.resize(36 + 8 * kFolders, 0);
    putLE16(b, 26, kFolders);
    putLE16(b, 28, 1);
    const std::uint32_t blocks = static_cast<std::uint32_t>(b.size());
    for (std::uint32_t f = 0; f < kFolders; ++f) {
        putLE32(b, 36 + 8 * f, blocks);
        putLE16(b, 36 + 8 * f + 4, 0xFFFF);
    }
    b.resize(blocks + 8 * 0xFFFF, 0); // empty data blocks: 8 bytes each
    putLE32(b, 8, static_cast<std::uint32_t>(b.size()));
    const std::size_t length = b.size();
    MemoryDataView view(b);
    const auto info = identifyView(view, length);
    EXPECT_EQ(info->formatProperty(fipFileType), "CAB");
    EXPECT_EQ(info->estimatedFileSize, length);
    EXPECT_LE(view.reads(), static_cast<int>(length / 8 + kFolders + 100));
}

// ---- Hostile input ----------------------------------------------------------------------

namespace {

// Valid archives with bytes changed at random (mostly in the headers) and cut at random
// lengths, handed to the identifier and to the content type's recognizer.
void mutateAndRead(const Bytes& seed, ContentRecognition::ContentTypeIndex type, std::uint64_t state, int rounds)
{
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const ContentRecognition::ContentTypeImpl contentType(ContentRecognition::kContentTypeRecords[type], nullptr);
    for (int round = 0; round < rounds; ++round) {
        Bytes bytes = seed;
        const int changes = 1 + static_cast<int>(next() % 8);
        for (int i = 0; i < changes; ++i) {
            const std::size_t span = next() % 4 == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 600);
            const std::size_t at = next() % span;
            // Small numbers and all-ones make sizes, counts and sector numbers interesting.
            const std::uint64_t kind = next() % 4;
            bytes[at] = kind == 0 ? 0xFF : kind == 1 ? static_cast<std::uint8_t>(next() % 8) : static_cast<std::uint8_t>(next());
        }
        if (next() % 4 == 0)
            bytes.resize(next() % (bytes.size() + 1));
        for (const std::uint32_t unit : {512u, 1u}) {
            if (bytes.empty())
                continue;
            MemoryDataView view(bytes, unit);
            const auto info = identifyView(view, bytes.size());
            ASSERT_TRUE(info);
            auto recognizer = ContentRecognition::RecognizerRegistry::createRecognizer(type, contentType, view);
            try {
                recognizer->verify();
                recognizer->getSize();
            } catch (const Utils::DataAccessError&) {
                // the analyzer drops such a candidate
            }
        }
    }
}

} // namespace

TEST(ArchiveHostileInput, ChangedAndCutArchivesNeverBreakTheReaders)
{
    using namespace ContentRecognition;
    ZipBuilder zip;
    zip.members = {stored("a/", ""), streamedMember("word/document.xml", std::string(300, 'w')),
                   stored("b.txt", std::string(200, 'b'))};
    zip.comment = "comment";
    mutateAndRead(zip.build(), ctZIP, 0x9E3779B97F4A7C15ull, 1500);

    Bytes rar;
    rarSignature(rar);
    rarArchiveHeader(rar);
    rarFile(rar, "dir", 0, 0, 0x10);
    rarFile(rar, "a.txt", 100, 250, 0x20);
    rarEnd(rar);
    mutateAndRead(rar, ctRoshalArchive, 0x1234567887654321ull, 1500);

    Bytes arj;
    arjHeader(arj, 2, 0, 0, 0, "x.arj", {6});
    arjMember(arj, 0, "a.bin", 100, 0, {4});
    arjMember(arj, 3, "dir", 0);
    arjEnd(arj);
    mutateAndRead(arj, ctARJ, 0x0F0E0D0C0B0A0908ull, 1500);

    mutateAndRead(cabinet(0x0007, {"a.cab", "d1", "c.cab", "d2"}, {{{100, 200}, {50, 80}}, {{10, 10}}}, 3, 2, 4, 8),
                  ctCabinet, 0x5555AAAA5555AAAAull, 1500);
}
