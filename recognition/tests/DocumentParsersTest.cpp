// PDF and PostScript, compound-file and AutoCAD readers over documents laid out byte by
// byte: the layouts the writers make, documents stored next to each other, and hostile
// tables.
#include "testsupport/LogCapture.h"
#include "recognition/src/BoundedAccess.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAutocadDrawing.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerOLEStream.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/src/DWGParser.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/OLEStreamParser.h"
#include "recognition/src/PDFParser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The conversion copies the bytes of the string without adding a terminating zero, so sizes
// computed from the string match the vector. Zeros inside a std::string would be kept too.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

// ---- findFirstOf ------------------------------------------------------------------------

TEST(FindFirstOf, EarliestPatternWinsAndTiesGoToTheFirstListed)
{
    // Offsets in this text: "BBBB" at 4, "AAAA" at 10, "BBBB" again at 16, and the end at 20. The
    // expectations below rest on these positions, so a change to the text shifts them all.
    MemoryDataView view(std::string("....BBBB..AAAA..BBBB"), 1);
    FirstMatch m = findFirstOf(view, {"AAAA", "BBBB"}, 0, view.getExtent());
    EXPECT_EQ(m.offset, 4u);
    EXPECT_EQ(m.pattern, 1u);
    m = findFirstOf(view, {"AAAA", "BBBB"}, 5, view.getExtent());
    // From offset 5 the first "BBBB" is already behind, which leaves "AAAA" at 10 against "BBBB"
    // at 16. The lower offset wins, whatever the order in the list.
    EXPECT_EQ(m.offset, 10u);
    EXPECT_EQ(m.pattern, 0u);
    // Both patterns match at 10, so the index tells which one was taken: the earlier in the list,
    // not the shorter.
    m = findFirstOf(view, {"AAAA", "AA"}, 0, view.getExtent());
    EXPECT_EQ(m.offset, 10u);
    EXPECT_EQ(m.pattern, 0u);
    // The last "BBBB" starts at 16, one byte before the start of this search. On the next line the
    // match at 10 would end at 14, past the limit of 13: a match has to lie wholly inside the
    // range, not just begin there.
    EXPECT_FALSE(findFirstOf(view, {"AAAA", "BBBB"}, 17, view.getExtent()).found());
    EXPECT_FALSE(findFirstOf(view, {"AAAA"}, 0, 13).found());
    // Reads past a view's extent are refused even where its parent could serve them.
    EXPECT_EQ(getWithin(view, 18, 2) != nullptr, true);
    // The view is 20 bytes long: two bytes from 18 end exactly at its extent, two from 19 would
    // end at 21. getWithin reports this with a null pointer, while requireWithin throws
    // DataAccessError for the same kind of request.
    EXPECT_EQ(getWithin(view, 19, 2), nullptr);
    EXPECT_THROW(requireWithin(view, 20, 1), Utils::DataAccessError);
}

// ---- PDF and PostScript -----------------------------------------------------------------

namespace {

struct PdfResult {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

// Parses the text followed by the given number of zero bytes, which stand for the empty space
// behind a stored document. The size and type are read after parse() and copied into the result,
// since the view and the parser end with this function.
PdfResult parsePdf(const std::string& text, std::size_t zeros = 0, std::uint32_t unit = 1)
{
    Bytes b = bytesOf(text);
    b.resize(b.size() + zeros, 0);
    MemoryDataView view(b, unit);
    PDFParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize(), parser.getFileType()};
}

// Neither text holds an end token, so each test places "%%EOF" and its line break itself and can
// work out the expected size from the lengths.
const std::string kBody = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
const std::string kUpdate = "2 0 obj\n<< /Producer (x) >>\nendobj\nxref\n2 1\ntrailer\n<< /Prev 9 >>\nstartxref\n99\n";

} // namespace

TEST(PDFParser, EndsAfterTheLastTokenAndItsLineBreak)
{
    // The 300 zeros behind the document must not count: the expected size ends with the line feed
    // after the token.
    const std::string one = kBody + "%%EOF\n";
    PdfResult r = parsePdf(one, 300);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, one.size());
    EXPECT_EQ(r.type, 76u);

    // Two incremental updates: three tokens, each followed by the next update's text.
    const std::string updated = kBody + "%%EOF\n" + kUpdate + "%%EOF\r\n" + kUpdate + "%%EOF\r\n";
    // The first two tokens are followed by more document text, so stopping at either would give
    // too small a size. The expected end is the line break after the third.
    r = parsePdf(updated, 300);
    EXPECT_EQ(r.size, updated.size());

    // Another file's data after the line break.
    r = parsePdf(kBody + "%%EOF\r\n\xFF\xD8\xFF\xE0 jpeg", 0);
    // Five bytes of token and two of line break make 7. The byte 0xFF right after them belongs to
    // the next file.
    EXPECT_EQ(r.size, kBody.size() + 7);

    // The token as the last bytes of the view.
    r = parsePdf(kBody + "%%EOF");
    EXPECT_EQ(r.size, kBody.size() + 5);

    // Blank lines after the token belong to the document.
    r = parsePdf(kBody + "%%EOF\n\n  \r\n", 10);
    // The 11 bytes are the token (5), two line feeds (2), two spaces (2) and a final CR LF (2).
    // The zeros after them are left out.
    EXPECT_EQ(r.size, kBody.size() + 11);

    // No token at all.
    EXPECT_EQ(parsePdf(kBody + "trailing text", 100).result, prFailed);
}

TEST(PDFParser, PostScriptKinds)
{
    // " EPSF" starts at offset 14 here, inside the first 48 bytes, which gives type 78. In the
    // next text the first two lines take 28 bytes and the 60 spaces push it to offset 87, so the
    // type is 77.
    PdfResult r = parsePdf("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n%%EOF\n", 50);
    EXPECT_EQ(r.type, 78u);
    r = parsePdf("%!PS-Adobe-3.0\n%%Creator: x\n" + std::string(60, ' ') + "EPSF\nshowpage\n%%EOF\n", 50);
    EXPECT_EQ(r.type, 77u); // " EPSF" only beyond the first 48 bytes
    // Illustrator: a PDF whose first 4096 bytes hold a PostScript header.
    r = parsePdf("%PDF-1.5\n%!PS-Adobe-3.0\n" + std::string(100, 'x') + "\n%%EOF\n", 20);
    EXPECT_EQ(r.type, 77u);
    // The first line takes 9 bytes, so after 4100 spaces the PostScript header starts at 4109.
    // That is past the first 4096 bytes and the document stays a PDF.
    r = parsePdf("%PDF-1.5\n" + std::string(4100, ' ') + "%!PS-Adobe-3.0\n%%EOF\n", 20);
    EXPECT_EQ(r.type, 76u);

    // The private data end of Illustrator files stands in for a missing "%%EOF".
    const std::string ai = "%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator\ndata\n%AI9_PrivateDataEnd\r\n";
    // The line break after the private data marker is counted just as after "%%EOF". The second
    // call puts text directly behind it to show that the size does not grow with what follows.
    r = parsePdf(ai, 100);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, ai.size());
    r = parsePdf(ai + "more text", 0);
    EXPECT_EQ(r.size, ai.size());
}

TEST(PDFParser, DocumentsStoredOneAfterTheOtherAreNotMerged)
{
    const std::string first = kBody + "%%EOF\n";
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\nshowpage\n%%EOF\n";
    struct Case {
        const char* name;
        std::string text;
        // The expected size of the first document. 0 stands for a text in which the parse must
        // fail, so that the loop below checks the result alone.
        std::uint64_t size;
    };
    const Case cases[] = {
        // Back to back: the next document starts where the continuation would go on.
        {"pdf, pdf", first + first, first.size()},
        {"pdf, eps", first + eps, first.size()},
        {"eps, eps", eps + eps, eps.size()},
        // Text in between looks like more of the document; the search for its next token
        // stops at the next document's start.
        {"pdf, text, pdf", first + "some text left behind\n" + first, first.size()},
        {"pdf, text, eps", first + "Text\n" + eps, first.size()},
        {"small pdf, eps", first + "\n" + eps, first.size() + 1},
        // A document without a token does not take the next one's.
        {"no token, pdf", kBody + "text\n" + first, 0},
        {"no token, eps", kBody + "text\n" + eps, 0},
    };
    // The expected type is taken from the second character of the text: 'P' in "%PDF" means 76,
    // '!' in "%!PS" means 78. A new case therefore has to start with a PDF or an Encapsulated
    // PostScript header.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfResult r = parsePdf(c.text, 512);
        if (c.size == 0) {
            EXPECT_EQ(r.result, prFailed);
            continue;
        }
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.size, c.size);
        // What follows a PDF does not make it PostScript.
        EXPECT_EQ(r.type, c.text[1] == 'P' ? 76u : 78u);
    }

    // PostScript that embeds Encapsulated PostScript: the inner document's token is followed
    // by more of the outer one, which goes on to its own token.
    const std::string outer = "%!PS-Adobe-3.0\n%%BeginDocument: inner.eps\n" + eps + "%%EndDocument\nshowpage\n%%EOF\n";
    // The inner token is followed by "%%EndDocument" and the outer document's own end. The nested
    // header lies before the first token, so it must not be taken for the start of a neighbouring
    // document.
    const PdfResult r = parsePdf(outer, 512);
    EXPECT_EQ(r.size, outer.size());
}

TEST(PDFParser, SearchesStayInsideTheParsersRange)
{
    // The text is filled up with dots to 8192 bytes and the token is put at 6000. The parser
    // limited to the first 4096 bytes must fail, though its view could serve the token. The
    // unlimited one ends at 6000 + 6 = 6006, line break included.
    Bytes b = bytesOf(kBody);
    b.resize(8192, '.');
    const std::string token = "%%EOF\n";
    std::copy(token.begin(), token.end(), b.begin() + 6000);
    MemoryDataView view(b);
    PDFParser bounded(view, 0, 4096);
    EXPECT_EQ(bounded.parse(4), prFailed);
    PDFParser whole(view);
    EXPECT_EQ(whole.parse(4), prComplete);
    EXPECT_EQ(whole.getSize(), 6006u);
}

TEST(PDFRecognizerAndHandler, TakeSizeAndType)
{
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\nshowpage\n%%EOF\n";
    Bytes b = bytesOf(eps);
    b.resize(2048, 0);
    MemoryDataView view(b);
    ContentRecognition::ContentRecognizerPDF r(view);
    // The type stays 0 until getSize() has run, so callers have to ask for the size first. The
    // same order holds for the other recognizers tested here.
    EXPECT_EQ(r.getFileType(), 0u);
    EXPECT_EQ(r.getSize(), eps.size());
    EXPECT_EQ(r.getFileType(), 78u);

    const auto info = identifyView(view, eps.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "EPS");
    EXPECT_EQ(info->formatProperty(fipCategory), "Document");
    EXPECT_EQ(info->estimatedFileSize, eps.size());

    Bytes none = bytesOf(kBody);
    none.resize(1024, 0);
    MemoryDataView noneView(none);
    // A failed parse shows as size 0 at the recognizer, without an exception.
    EXPECT_EQ(ContentRecognition::ContentRecognizerPDF(noneView).getSize(), 0u);
}

// ---- Compound files ---------------------------------------------------------------------

namespace {

// The special values of the allocation table are negative and sector numbers are not. The builder
// depends on this: it moves a link when sectors are renumbered, but leaves a value below zero as
// it is.
constexpr std::int32_t kFree = -1;
constexpr std::int32_t kEndOfChain = -2;
constexpr std::int32_t kTableSector = -3;
constexpr std::int32_t kExtensionSector = -4;

struct OleStream {
    std::string name;
    Bytes data;
};

// Where build() placed things, in final sector numbers. Sector n starts at (n + 1) * sectorSize
// because the header takes the first block. The sectors count leaves the header out, and
// streamStarts follows the order of the streams, with kEndOfChain for an empty one.
struct OleLayout {
    std::uint32_t sectorSize = 0;
    std::vector<std::int32_t> fatSectors;
    std::vector<std::int32_t> extensionSectors;
    std::int32_t directory = 0;
    std::vector<std::int32_t> streamStarts;
    std::size_t sectors = 0;
};

// A compound file: the streams' data in ordinary sectors, the directory (root entry, then
// one entry per stream), the allocation-table list's extension sectors and the tables.
struct OleBuilder {
    // The sector size as a power of two: 9 gives 512 bytes, 12 gives 4096. The header's version
    // field is chosen from it as well.
    std::uint16_t shift = 9;
    std::vector<OleStream> streams;
    // A fixed count is taken as it is, without a test that the tables cover the sectors. A value
    // above 109 brings in extension sectors.
    std::uint32_t fatCount = 0; // 0: as many table sectors as needed
    bool tablesFirst = false;   // the tables before the data, as some writers place them

    Bytes build(OleLayout* out = nullptr) const
    {
        const std::uint32_t size = 1u << shift;
        // A table sector holds one 4-byte entry per sector, 128 for 512 bytes. An extension sector
        // gives its last entry to the number of the next extension sector, which leaves 127 for
        // tables.
        const std::uint32_t perTable = size / 4;
        const std::uint32_t perExtension = perTable - 1;
        std::vector<Bytes> data; // ordinary sectors' contents in chain order
        std::vector<std::int32_t> chainNext;
        std::vector<std::int32_t> starts;
        // Contents: every stream's sectors, then the directory.
        const auto addChain = [&](const Bytes& bytes) {
            // Rounds up to whole sectors: 5000 bytes take 10 sectors of 512, the last one filled
            // with zeros. The minimum of 1 gives even empty content a sector, so the returned
            // first sector exists.
            const std::size_t count = std::max<std::size_t>(1, (bytes.size() + size - 1) / size);
            const auto first = static_cast<std::int32_t>(data.size());
            for (std::size_t i = 0; i < count; ++i) {
                Bytes sector(size, 0);
                const std::size_t from = i * size;
                if (from < bytes.size())
                    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), from + size)),
                              sector.begin());
                data.push_back(sector);
                // Links are indexes into data at this point. They become file sector numbers
                // later, when the place of the tables is known. The last sector of a chain gets
                // the end marker.
                chainNext.push_back(i + 1 < count ? first + static_cast<std::int32_t>(i + 1) : kEndOfChain);
            }
            return first;
        };
        // An empty stream takes no sector and gets the end marker as its start. It still gets a
        // place in starts, which must stay parallel to streams for the directory entries below.
        for (const OleStream& s : streams)
            starts.push_back(s.data.empty() ? kEndOfChain : addChain(s.data));
        Bytes directory;
        // Appends one 128-byte directory entry. The name is stored in two bytes per character, the
        // upper one left at zero by resize, so names must be plain 8-bit text. With the terminator
        // they have to fit the 64 bytes before the length field, which allows 31 characters.
        const auto entry = [&](const std::string& name, std::uint8_t type, std::int32_t first, std::uint32_t length) {
            const std::size_t at = directory.size();
            directory.resize(at + 128, 0);
            for (std::size_t i = 0; i < name.size(); ++i)
                directory[at + 2 * i] = static_cast<std::uint8_t>(name[i]);
            // The length counts bytes including the two of the terminator: "Workbook" with 8
            // characters gives 18.
            putLE16(directory, at + 64, static_cast<std::uint16_t>(2 * name.size() + 2));
            directory[at + 66] = type;
            // The two sibling links and the child link are set to none, in the root entry too. The
            // streams can therefore not be reached by walking the directory as a tree, and the
            // tests expect them to be found all the same.
            putLE32(directory, at + 68, 0xFFFFFFFF);
            putLE32(directory, at + 72, 0xFFFFFFFF);
            putLE32(directory, at + 76, 0xFFFFFFFF);
            putLE32(directory, at + 116, static_cast<std::uint32_t>(first));
            putLE32(directory, at + 120, length);
        };
        entry("Root Entry", 5, kEndOfChain, 0);
        for (std::size_t i = 0; i < streams.size(); ++i)
            entry(streams[i].name, 2, starts[i], static_cast<std::uint32_t>(streams[i].data.size()));
        const std::int32_t directoryStart = addChain(directory);

        // Tables: enough to cover every sector, themselves and the extension sectors.
        std::uint32_t tables = fatCount;
        std::uint32_t extensions = 0;
        // The tables must also describe themselves and the extension sectors, so adding a table
        // raises the number of sectors to cover. The loop adds one until they fit: 128 data
        // sectors and 1 table make 129, too many for 128 entries, while with 2 tables 130 fit into
        // 256. A fixed fatCount ends the loop in its first pass.
        for (;;) {
            const std::uint32_t needTables = tables ? tables : 1;
            // The header lists the first 109 tables and an extension sector 127 more. 110 tables
            // need one extension sector, 236 still need one, and 237 need two.
            extensions = needTables > 109 ? (needTables - 109 + perExtension - 1) / perExtension : 0;
            const std::size_t total = data.size() + extensions + needTables;
            if (fatCount || total <= std::size_t{needTables} * perTable) {
                tables = needTables;
                break;
            }
            tables = needTables + 1;
        }
        const std::size_t total = data.size() + extensions + tables;
        // Sector numbers: data first, or tables and extensions first.
        const std::int32_t shiftData = tablesFirst ? static_cast<std::int32_t>(tables + extensions) : 0;
        std::vector<std::int32_t> tableSectors;
        std::vector<std::int32_t> extensionSectors;
        // Extension sectors come before the tables in both layouts. They start at 0 when the
        // tables go first, and right behind the data otherwise.
        const std::int32_t afterData = tablesFirst ? 0 : static_cast<std::int32_t>(data.size());
        for (std::uint32_t i = 0; i < extensions; ++i)
            extensionSectors.push_back(afterData + static_cast<std::int32_t>(i));
        for (std::uint32_t i = 0; i < tables; ++i)
            tableSectors.push_back(afterData + static_cast<std::int32_t>(extensions + i));

        // Entries past the last sector in use stay free. With a large fatCount that is nearly the
        // whole table, so a reader cannot take the file's size from the number of entries.
        std::vector<std::int32_t> fat(std::size_t{tables} * perTable, kFree);
        for (std::size_t i = 0; i < data.size(); ++i)
            fat[i + shiftData] = chainNext[i] < 0 ? chainNext[i] : chainNext[i] + shiftData;
        for (const std::int32_t s : extensionSectors)
            fat[static_cast<std::size_t>(s)] = kExtensionSector;
        for (const std::int32_t s : tableSectors)
            fat[static_cast<std::size_t>(s)] = kTableSector;

        // One block more than there are sectors, for the header. With 4096-byte sectors the header
        // block is 4096 bytes long too, and sector 0 starts behind it.
        Bytes file(std::size_t{size} * (total + 1), 0);
        const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(std::begin(magic), std::end(magic), file.begin());
        putLE16(file, 24, 0x003E);
        putLE16(file, 26, shift == 9 ? 3 : 4);
        putLE16(file, 28, 0xFFFE);
        putLE16(file, 30, shift);
        putLE16(file, 32, 6);
        putLE32(file, 44, tables);
        putLE32(file, 48, static_cast<std::uint32_t>(directoryStart + shiftData));
        // The stream length below which the format uses the mini stream. The builder puts shorter
        // streams in ordinary sectors as well, so the mini table that follows has no start and a
        // count of 0.
        putLE32(file, 56, 4096);
        putLE32(file, 60, static_cast<std::uint32_t>(kEndOfChain));
        putLE32(file, 64, 0);
        putLE32(file, 68, static_cast<std::uint32_t>(extensions ? extensionSectors[0] : kEndOfChain));
        putLE32(file, 72, extensions);
        // The places in the header's list that no table uses are marked free, not zero, because 0
        // is a valid sector number.
        for (std::uint32_t i = 0; i < 109; ++i)
            putLE32(file, 76 + 4 * i, static_cast<std::uint32_t>(i < tables ? tableSectors[i] : kFree));
        const auto sectorAt = [&](std::int32_t n) { return (static_cast<std::size_t>(n) + 1) * size; };
        for (std::size_t i = 0; i < data.size(); ++i)
            std::copy(data[i].begin(), data[i].end(), file.begin() + static_cast<std::ptrdiff_t>(sectorAt(static_cast<std::int32_t>(i) + shiftData)));
        for (std::uint32_t e = 0; e < extensions; ++e) {
            const std::size_t at = sectorAt(extensionSectors[e]);
            for (std::uint32_t i = 0; i < perExtension; ++i) {
                // The list goes on where the header stopped: the first extension sector starts
                // with table 109, the second with table 109 + 127 = 236.
                const std::size_t index = 109 + std::size_t{e} * perExtension + i;
                putLE32(file, at + 4 * i, static_cast<std::uint32_t>(index < tables ? tableSectors[index] : kFree));
            }
            putLE32(file, at + 4 * perExtension,
                    static_cast<std::uint32_t>(e + 1 < extensions ? extensionSectors[e + 1] : kEndOfChain));
        }
        for (std::uint32_t t = 0; t < tables; ++t)
            for (std::uint32_t i = 0; i < perTable; ++i)
                putLE32(file, sectorAt(tableSectors[t]) + 4 * i, static_cast<std::uint32_t>(fat[std::size_t{t} * perTable + i]));
        if (out) {
            out->sectorSize = size;
            out->fatSectors = tableSectors;
            out->extensionSectors = extensionSectors;
            out->directory = directoryStart + shiftData;
            out->streamStarts.clear();
            // Moved by the same distance as the links, so that tests can hand these numbers to
            // setNext() directly. The marker of an empty stream is kept.
            for (const std::int32_t s : starts)
                out->streamStarts.push_back(s < 0 ? s : s + shiftData);
            out->sectors = total;
        }
        return file;
    }
};

// Sets the allocation-table entry of sector s.
void setNext(Bytes& file, const OleLayout& layout, std::int32_t s, std::int32_t next)
{
    // Finds the table that holds the entry: with 128 entries per table, sector 130 is entry 2 of
    // the second table. The sector must not be negative and must be covered by the tables, since
    // neither is checked here.
    const std::uint32_t per = layout.sectorSize / 4;
    const std::int32_t table = layout.fatSectors[static_cast<std::size_t>(s) / per];
    putLE32(file, (static_cast<std::size_t>(table) + 1) * layout.sectorSize + 4 * (static_cast<std::size_t>(s) % per),
            static_cast<std::uint32_t>(next));
}

Bytes wordStream(bool isTemplate, std::size_t size = 5000)
{
    // Byte 10 carries the template flag in its lowest bit, so the size must be at least 11 for the
    // writes below to stay inside.
    Bytes fib(size, 'w');
    fib[0] = 0xEC;
    fib[1] = 0xA5;
    fib[10] = isTemplate ? 0x01 : 0x00;
    return fib;
}

struct OleResult {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
    int reads;
};

// Takes the file by value, so a test can go on changing its own copy. The number of reads is
// returned as well: the tests of looping chains use it to show that the parser gives up early.
OleResult parseOle(Bytes file, std::uint32_t unit = 512)
{
    MemoryDataView view(std::move(file), unit);
    OLEStreamParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize(), parser.getFileType(), view.reads()};
}

} // namespace

TEST(OLEStreamParser, StreamNamesDecideTheType)
{
    struct Case {
        const char* name;
        std::vector<OleStream> streams;
        FileTypeId type;
    };
    // The template flag counts in a stream of 5000 bytes but not in one of 100, which stays an
    // ordinary document (80). A Workbook entry ahead of a template's Word stream gives 83. Names
    // that differ in case or are not known leave the general type 79.
    const Case cases[] = {
        {"document", {{"WordDocument", wordStream(false)}, {"1Table", Bytes(700, 't')}}, 80},
        {"template", {{"WordDocument", wordStream(true)}}, 81},
        {"small template stream", {{"WordDocument", wordStream(true, 100)}}, 80},
        {"workbook first", {{"Workbook", Bytes(600, 'x')}, {"WordDocument", wordStream(true)}}, 83},
        {"old workbook", {{"Book", Bytes(600, 'x')}}, 83},
        {"presentation", {{"PowerPoint Document", Bytes(900, 'p')}}, 82},
        {"old presentation", {{"PP40", Bytes(900, 'p')}}, 82},
        {"publisher", {{"Quill", Bytes(10, 'q')}}, 84},
        {"ichitaro", {{"\x05JSRV_SummaryInformation", Bytes(10, 'j')}}, 85},
        {"case matters", {{"worddocument", wordStream(false)}}, 79},
        {"nothing known", {{"Contents", Bytes(10, 'c')}}, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OleBuilder builder;
        builder.streams = c.streams;
        const Bytes file = builder.build();
        const OleResult r = parseOle(file);
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.type, c.type);
        // The table is the last sector of these files, so the size must reach past the stream data
        // and the directory to the end of the table.
        EXPECT_EQ(r.size, file.size());
    }
}

TEST(OLEStreamParser, SectorSizesAndTableLists)
{
    // 4096-byte sectors: sector 0 at 4096, the size the end of the highest sector.
    OleBuilder large;
    large.shift = 12;
    large.streams = {{"WordDocument", wordStream(true, 9000)}};
    OleLayout layout;
    Bytes file = large.build(&layout);
    OleResult r = parseOle(file);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.type, 81u);
    // 9000 bytes take 3 sectors of 4096. With the directory and one table that makes 5 sectors,
    // and with the header block 6 * 4096 = 24576 bytes.
    EXPECT_EQ(r.size, (layout.sectors + 1) * 4096u);
    EXPECT_EQ(r.size, file.size());

    // All 109 table entries of the header used and no extension sector.
    OleBuilder full;
    // 109 tables have 13952 entries, but just 112 sectors are in use: 2 of data, 1 of directory
    // and the tables. The size has to follow the sectors in use.
    full.fatCount = 109;
    full.streams = {{"Workbook", Bytes(1000, 'x')}};
    file = full.build(&layout);
    ASSERT_TRUE(layout.extensionSectors.empty());
    r = parseOle(file);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, file.size());

    // The list goes on in extension sectors: one partly used, and one used to its last
    // entry (its next-sector entry then ends the list).
    for (const std::uint32_t tables : {110u, 109u + 127u}) {
        SCOPED_TRACE(tables);
        OleBuilder listed;
        listed.fatCount = tables;
        listed.streams = {{"Workbook", Bytes(1000, 'x')}};
        file = listed.build(&layout);
        ASSERT_EQ(layout.extensionSectors.size(), 1u);
        r = parseOle(file);
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.size, file.size());
    }
    // An extension count the list does not have.
    putLE32(file, 72, 2);
    // The file is the one from the last pass, with 236 tables. Its single extension sector ends
    // the list while the header now announces two.
    EXPECT_EQ(parseOle(file).result, prFailed);
}

TEST(OLEStreamParser, HeaderTestsAndCountsThatDisagree)
{
    OleBuilder builder;
    builder.streams = {{"WordDocument", wordStream(false)}};
    const Bytes good = builder.build();
    // The file must parse before it is changed. Otherwise the failures below would not show that
    // the changed field caused them.
    ASSERT_EQ(parseOle(good).result, prComplete);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        int width;
    };
    // The unchanged file has 12 sectors and one table with 128 entries. A table count of 2
    // therefore disagrees with a list of one, and directory sector 5000 has no entry at all. The
    // changed counts for extensions and mini tables announce sectors whose chains end at once.
    const Case cases[] = {
        {"byte order", 28, 0xFEFF, 2},          {"sector shift 0", 30, 0, 2},
        {"sector shift 6", 30, 6, 2},           {"sector shift 32", 30, 32, 2},
        {"table count", 44, 2, 4},              {"huge table count", 44, 0x7FFFFFFF, 4},
        {"extension count", 72, 1, 4},          {"huge extension count", 72, 0xFFFFFFFF, 4},
        {"mini-table count", 64, 1, 4},         {"directory start", 48, 0xFFFFFFFE, 4},
        {"directory past the table", 48, 5000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        if (c.width == 2)
            putLE16(file, c.offset, static_cast<std::uint16_t>(c.value));
        else
            putLE32(file, c.offset, c.value);
        EXPECT_EQ(parseOle(file).result, prFailed);
    }
}

TEST(OLEStreamParser, LoopingChainsFailAtOnce)
{
    OleBuilder builder;
    builder.streams = {{"WordDocument", wordStream(false)}};
    OleLayout layout;
    const Bytes good = builder.build(&layout);
    // The reads of the intact file are the measure for the limits below. A parser that went round
    // the loop until some large limit would still fail in the end, but with far more reads.
    const int goodReads = parseOle(good).reads;

    // The directory chain loops back to its first sector.
    Bytes loop = good;
    setNext(loop, layout, layout.directory, layout.directory);
    OleResult r = parseOle(loop);
    EXPECT_EQ(r.result, prFailed);
    EXPECT_LE(r.reads, goodReads + 8);

    // The mini stream's chain loops through two sectors.
    loop = good;
    const std::int32_t word = layout.streamStarts[0];
    // The root entry is the first in the directory, and its field at 116 names the start of the
    // mini stream. It now points at the Word stream, whose second sector is linked back to its
    // first.
    putLE32(loop, (static_cast<std::size_t>(layout.directory) + 1) * 512 + 116, static_cast<std::uint32_t>(word));
    setNext(loop, layout, word + 1, word);
    r = parseOle(loop);
    EXPECT_EQ(r.result, prFailed);
    EXPECT_LE(r.reads, goodReads + 30);

    // The extension list points back to itself, with a count that would go on reading.
    OleBuilder listed;
    listed.fatCount = 110;
    listed.streams = {{"Workbook", Bytes(1000, 'x')}};
    Bytes file = listed.build(&layout);
    const std::size_t extension = (static_cast<std::size_t>(layout.extensionSectors[0]) + 1) * 512;
    // Every entry names the same valid table sector, so the entries give no reason to stop.
    // Following the link 100 times would mean 12700 table entries, and the limit of 300 reads
    // rules that out.
    for (std::uint32_t i = 0; i < 127; ++i)
        putLE32(file, extension + 4 * i, static_cast<std::uint32_t>(layout.fatSectors[0]));
    putLE32(file, extension + 4 * 127, static_cast<std::uint32_t>(layout.extensionSectors[0]));
    putLE32(file, 72, 100);
    r = parseOle(file);
    EXPECT_EQ(r.result, prFailed);
    EXPECT_LE(r.reads, 300);
}

TEST(OLEStreamParser, FilesCutShortAndSizesBeyond32Bits)
{
    // The tables first: a file cut after its directory still measures to its last sector.
    OleBuilder first;
    // With the tables first, the single table is sector 0. Contents takes 6 sectors, 1 to 6, the
    // Word stream 10, from 7 to 16, and the directory comes last as sector 17, because build()
    // adds it after the streams.
    first.tablesFirst = true;
    first.streams = {{"Contents", Bytes(3000, 'c')}, {"WordDocument", wordStream(false)}};
    OleLayout layout;
    Bytes file = first.build(&layout);
    ASSERT_LT(layout.fatSectors.back(), layout.directory);
    const std::size_t whole = file.size();
    file.resize(whole - 5 * 512);
    OleResult r = parseOle(file);
    EXPECT_EQ(r.result, prFailed); // the Word stream's first sector, read for the template test, is gone
    first.streams = {{"WordDocument", wordStream(false)}, {"Contents", Bytes(3000, 'c')}};
    file = first.build(&layout);
    const std::size_t length = file.size();
    file.resize((static_cast<std::size_t>(layout.directory) + 2) * 512);
    r = parseOle(file);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, length);

    // The tables last: a file cut before them is not recognized.
    OleBuilder last;
    last.streams = {{"WordDocument", wordStream(false)}};
    file = last.build();
    // The last 512 bytes are the file's single table, sector 11, so no chain can be followed any
    // more.
    file.resize(file.size() - 512);
    EXPECT_EQ(parseOle(file).result, prFailed);

    // A table entry naming a sector near 2^31: the end of that sector is far beyond 4 GiB.
    file = last.build(&layout);
    // The file has 12 sectors, so this is the entry of sector 15, which no chain uses. The number
    // stored in it still counts for the size: the highest sector named in the table decides, not
    // just those reached from the directory.
    setNext(file, layout, static_cast<std::int32_t>(layout.sectors) + 3, 0x7FFFFFF0);
    r = parseOle(file);
    EXPECT_EQ(r.result, prComplete);
    // Sector n ends at (n + 2) * sectorSize, one block for the header and one for the sector
    // itself. The product is close to 2^40 and needs the 64-bit operand.
    EXPECT_EQ(r.size, (std::uint64_t{0x7FFFFFF0} + 2) * 512);
}

TEST(OLEStreamRecognizer, TakesSizeAndTypeAndLogsTheDirectory)
{
    OleBuilder builder;
    builder.streams = {{"PowerPoint Document", Bytes(2000, 'p')}};
    Bytes file = builder.build();
    const std::size_t length = file.size();
    // Other data behind the file, which must not be counted in the size.
    file.resize(length + 4096, 0xEE);
    MemoryDataView view(file);
    LogCapture log;
    Log::LogDispatcherQueue& queue = log.queue();
    // The directory lines are written at debug level during the parse, so the level has to be
    // lowered before getSize() is called.
    queue.setMinimumLevel(Log::kDebug);
    ContentRecognition::ContentRecognizerOLEStream r(view);
    EXPECT_EQ(r.getFileType(), 0u);
    EXPECT_EQ(r.getSize(), length);
    EXPECT_EQ(r.getFileType(), 82u);
    bool logged = false;
    // The stream is the first content in the builder's default layout, hence sector 0x0. The text
    // is compared as a whole, so a change to the log format has to be repeated here.
    for (const std::string& line : log.lines())
        logged |= line.find("Name: PowerPoint Document Size 2000 First SecID 0x0") != std::string::npos;
    EXPECT_TRUE(logged);

    const auto info = identifyView(view, length);
    EXPECT_EQ(info->formatProperty(fipFileType), "PPT");
    EXPECT_EQ(info->estimatedFileSize, length);
}

// ---- AutoCAD drawings -------------------------------------------------------------------

namespace {

const std::array<std::uint8_t, 16> kImageStart = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                  0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
// Each byte is the complement of the one at the same place in kImageStart, and kSecondEnd relates
// to kSecondStart in the same way.
const std::array<std::uint8_t, 16> kImageEnd = {0xE0, 0xDA, 0x92, 0xF8, 0x2B, 0xC9, 0xD7, 0xD7,
                                                0x62, 0xA8, 0x35, 0xC0, 0x62, 0xBB, 0xEF, 0xD4};
const std::array<std::uint8_t, 16> kSecondStart = {0xD4, 0x7B, 0x21, 0xCE, 0x28, 0x93, 0x9F, 0xBF,
                                                   0x53, 0x24, 0x40, 0x09, 0x12, 0x3C, 0xAA, 0x01};
const std::array<std::uint8_t, 16> kSecondEnd = {0x2B, 0x84, 0xDE, 0x31, 0xD7, 0x6C, 0x60, 0x40,
                                                 0xAC, 0xDB, 0xBF, 0xF6, 0xED, 0xC3, 0x55, 0xFE};

// Writes the 16 bytes at the given offset and lengthens the buffer if they would not fit. Bytes
// added in between are zero.
void putSentinel(Bytes& b, std::size_t at, const std::array<std::uint8_t, 16>& sentinel)
{
    if (b.size() < at + 16)
        b.resize(at + 16);
    std::copy(sentinel.begin(), sentinel.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// One section of the drawing: its offset in the file and its length. It ends at seeker + size, and
// the sum can pass 32 bits.
struct Locator {
    std::uint32_t seeker;
    std::uint32_t size;
};

// A release 13 to 2000 drawing: header, locators, the preview image block at imageAt.
Bytes drawing2000(const std::vector<Locator>& locators, std::uint32_t imageAt, std::uint32_t imageSize,
                  std::size_t total)
{
    // Header fields: the version text at 0, the offset of the image at 13, the number of locators
    // at 21 and the locators from 25, nine bytes each (number, seeker, size). The total should
    // cover the image block, as just putSentinel() lengthens the buffer.
    Bytes b(total, 0x11);
    putText(b, 0, "AC1015");
    putLE32(b, 13, imageAt);
    putLE32(b, 21, static_cast<std::uint32_t>(locators.size()));
    for (std::size_t i = 0; i < locators.size(); ++i) {
        b[25 + 9 * i] = static_cast<std::uint8_t>(i);
        putLE32(b, 25 + 9 * i + 1, locators[i].seeker);
        putLE32(b, 25 + 9 * i + 5, locators[i].size);
    }
    putSentinel(b, imageAt, kImageStart);
    putLE32(b, imageAt + 16, imageSize);
    // The block is a start sentinel (16), a length (4), the image data and an end sentinel (16).
    // The end sentinel thus lies 20 bytes plus the image size from the start, and the whole block
    // is 36 bytes longer than its data.
    putSentinel(b, imageAt + imageSize + 20, kImageEnd);
    return b;
}

struct DwgResult {
    EParseResult result;
    std::uint64_t size;
};

DwgResult parseDwg(Bytes b)
{
    MemoryDataView view(std::move(b));
    DWGParser parser(view);
    const EParseResult result = parser.parse(7);
    return {result, parser.getSize()};
}

// The last section in the list ends at 0x8800, below the 0x9000 of the one before it. A parser
// that took the last entry in place of the highest end would give the wrong size.
const std::vector<Locator> kSections = {{0x100, 0x4F00}, {0x5000, 0x4000}, {0x8000, 0x800}};

} // namespace

TEST(DWGParser, Release2000SectionsImageAndSecondHeader)
{
    // Sections ending at 0x5000, 0x9000 and 0x8800, then the image.
    DwgResult r = parseDwg(drawing2000(kSections, 0x9000, 0x200, 0xA000));
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, 0x9000u + 0x200 + 36);

    // The image before the end of the last section.
    r = parseDwg(drawing2000(kSections, 0x6000, 0x200, 0xA000));
    EXPECT_EQ(r.result, prComplete);
    // The image block ends at 0x6224 here, so the end of the second section decides.
    EXPECT_EQ(r.size, 0x9000u);

    // A second header after the image block, its end sentinel 0x60 bytes later.
    Bytes b = drawing2000(kSections, 0x9000, 0x200, 0xA000);
    const std::size_t second = 0x9000 + 0x200 + 36;
    putSentinel(b, second, kSecondStart);
    putSentinel(b, second + 0x60, kSecondEnd);
    r = parseDwg(b);
    // The second header starts at 0x9224. Its end sentinel is 0x60 bytes further on and counts
    // with its own 16 bytes, which gives 0x9294.
    EXPECT_EQ(r.size, second + 0x60 + 16);

    // Without an end sentinel before the next drawing, the search stops there.
    b = drawing2000(kSections, 0x9000, 0x200, 0x14000);
    putSentinel(b, second, kSecondStart);
    putText(b, 0xA000, "AC1015");
    putSentinel(b, 0xB000, kSecondEnd);
    r = parseDwg(b);
    EXPECT_EQ(r.result, prComplete);
    // The end sentinel at 0xB000 lies behind the version text of the next drawing at 0xA000 and
    // must not be used. The size then covers the start sentinel alone: 0x9224 + 16 = 0x9234.
    EXPECT_EQ(r.size, second + 16);
}

TEST(DWGParser, Release2000Failures)
{
    Bytes b = drawing2000(kSections, 0x9000, 0x200, 0xA000);
    b[0x9000] ^= 0xFF;
    EXPECT_EQ(parseDwg(b).result, prFailed); // the image seeker does not point at the image

    // 17 locators are refused and 16 accepted, with the rest of the drawing the same, so the count
    // alone decides.
    std::vector<Locator> many(17, Locator{0x100, 0x100});
    EXPECT_EQ(parseDwg(drawing2000(many, 0x9000, 0x200, 0xA000)).result, prFailed);
    many.resize(16);
    EXPECT_EQ(parseDwg(drawing2000(many, 0x9000, 0x200, 0xA000)).result, prComplete);

    // A damaged image end: partial, and the recognizer does not take it.
    b = drawing2000(kSections, 0x9000, 0x200, 0xA000);
    b[0x9000 + 0x200 + 20] ^= 0xFF;
    const DwgResult r = parseDwg(b);
    EXPECT_EQ(r.result, prPartial);
    // The partial size ends where the end sentinel should begin, at 0x9214. The recognizer reports
    // 0 for the same bytes, so a partial result does not become a found file.
    EXPECT_EQ(r.size, 0x9000u + 0x200 + 20);
    MemoryDataView view(b);
    EXPECT_EQ(ContentRecognition::ContentRecognizerAutocadDrawing(view).getSize(), 0u);

    // Section ends computed in 64 bits: a seeker and a size that wrap in 32 bits do not
    // make a small end.
    b = drawing2000({{0xFFFFFF00, 0x200}}, 0x9000, 0x200, 0xA000);
    // 0xFFFFFF00 + 0x200 is 0x100000100. In 32 bits it would come out as 0x100, and the end of the
    // image block would win instead.
    const DwgResult wide = parseDwg(b);
    EXPECT_EQ(wide.size, 0x100000100u);
}

TEST(DWGParser, OtherReleases)
{
    Bytes r12(512, 0);
    putText(r12, 0, "AC1009");
    // The parser adds 0xBA to the value at offset 36: 0x1000 becomes 0x10BA. That is beyond the
    // 512 bytes of this view, as the size is what the header states and not what is present.
    putLE32(r12, 36, 0x1000);
    DwgResult r = parseDwg(r12);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, 0x10BAu);

    Bytes r2007(2048, 0);
    putText(r2007, 0, "AC1021");
    // Three bytes, each three apart, make up the size with the highest first: 01, 02 and 03 are
    // read as 0x010203.
    r2007[132] = 0x01;
    r2007[135] = 0x02;
    r2007[138] = 0x03;
    r = parseDwg(r2007);
    EXPECT_EQ(r.size, 0x010203u);

    // 2004: the header block at 128 is scrambled by the format's fixed mask; the plain
    // block starts "AcFssFcAJMB" and holds the second header's address at 0x34.
    Bytes plain(108, 0);
    putText(plain, 0, "AcFssFcAJMB");
    putLE64(plain, 0x34, 0x123456);
    Bytes r2004(1024, 0);
    putText(r2004, 0, "AC1018");
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The seed is stepped before its first use, and the mask byte is bits 16 to 23 of the new
        // value. From 1 the first step gives 0x29E2C0, so the first mask byte is 0x29. Since XOR
        // undoes itself, the parser gets the plain block back with the same sequence.
        seed = seed * 0x343FD + 0x269EC3;
        r2004[128 + i] = static_cast<std::uint8_t>(plain[i] ^ (seed >> 16));
    }
    EXPECT_EQ(r2004[128], 'A' ^ 0x29); // the mask's first byte as the format documents it
    r = parseDwg(r2004);
    EXPECT_EQ(r.result, prComplete);
    // The file ends with the second header, so its 108 bytes are added to the address.
    EXPECT_EQ(r.size, 0x123456u + 108);

    LogCapture log;
    log.queue().setMinimumLevel(Log::kDebug);
    Bytes later(512, 0);
    putText(later, 0, "AC1024");
    EXPECT_EQ(parseDwg(later).result, prFailed);
    bool logged = false;
    for (const std::string& line : log.lines())
        logged |= line.find("Unhandled version 'AC1024'") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(DWGHandlerAndRecognizer, VersionAndSize)
{
    Bytes b = drawing2000(kSections, 0x9000, 0x200, 0xA000);
    MemoryDataView view(b);
    const auto info = identifyView(view, b.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "DWG");
    EXPECT_EQ(info->formatProperty(fipMisc1), "AC1015");
    // The view is 0xA000 bytes long, but the image block ends at 0x9224 and the estimate must stop
    // there. The recognizer has to come to the same size.
    EXPECT_EQ(info->estimatedFileSize, 0x9000u + 0x200 + 36);
    ContentRecognition::ContentRecognizerAutocadDrawing r(view);
    EXPECT_EQ(r.getSize(), 0x9000u + 0x200 + 36);
    EXPECT_EQ(r.getFileType(), 103u);
}

// ---- Hostile input ----------------------------------------------------------------------

namespace {

// Changes copies of a good document at random and runs both identification and the recognizer over
// them. The numbers come from the given state, so a failing round comes back on the next run. The
// state must not be 0, because the shifts and XORs below would then produce nothing but zeros.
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
            // One change in four may fall anywhere in the file. The others stay in the first 600
            // bytes, where the headers are, because changes spread evenly over a large file would
            // seldom touch a field that steers the parser.
            const std::size_t span = next() % 4 == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 600);
            const std::size_t at = next() % span;
            const std::uint64_t kind = next() % 4;
            // A quarter of the values are 0xFF and a quarter lie between 0 and 7, which gives huge
            // and tiny counts more often than evenly spread bytes would. The rest are random.
            bytes[at] = kind == 0 ? 0xFF : kind == 1 ? static_cast<std::uint8_t>(next() % 8) : static_cast<std::uint8_t>(next());
        }
        // About one round in four also cuts the file, to a length from 0 to its full size. An
        // empty result is skipped below.
        if (next() % 4 == 0)
            bytes.resize(next() % (bytes.size() + 1));
        for (const std::uint32_t unit : {512u, 1u}) {
            if (bytes.empty())
                continue;
            MemoryDataView view(bytes, unit);
            const auto info = identifyView(view, bytes.size());
            // Identification must give a result and may not throw, whatever the bytes. A failed
            // ASSERT leaves this helper alone, so the calling test goes on with its next document.
            ASSERT_TRUE(info);
            auto recognizer = ContentRecognition::RecognizerRegistry::createRecognizer(type, contentType, view);
            // DataAccessError is the one exception allowed here. Another kind leaves the helper
            // and makes the test fail.
            try {
                recognizer->getSize();
            } catch (const Utils::DataAccessError&) {
                // the analyzer drops such a candidate
            }
        }
    }
}

} // namespace

TEST(DocumentHostileInput, ChangedAndCutDocumentsNeverBreakTheReaders)
{
    using namespace ContentRecognition;
    mutateAndRead(bytesOf(kBody + "%%EOF\n" + kUpdate + "%%EOF\r\n"), ctPDF, 0x9E3779B97F4A7C15ull, 1000);

    OleBuilder ole;
    ole.streams = {{"WordDocument", wordStream(true)}, {"Workbook", Bytes(700, 'x')}};
    mutateAndRead(ole.build(), ctOLEStream, 0x1234567887654321ull, 1500);
    OleBuilder listed;
    // 110 tables bring an extension sector into the file, so the reading of the longer table list
    // is covered as well. The file is 114 blocks of 512 bytes, and the 600-byte range covers its
    // header and the first 88 bytes of sector 0.
    listed.fatCount = 110;
    listed.streams = {{"Contents", Bytes(100, 'c')}};
    OleLayout layout;
    mutateAndRead(listed.build(&layout), ctOLEStream, 0x0F0E0D0C0B0A0908ull, 300);

    // A small drawing with the same parts as the large ones: sections ending at 0x200, 0x300 and
    // 0x400, and an image block from 0x900 to 0x944. The second header follows directly and ends
    // at 0x9B4, inside the 0xC00 bytes, so its search runs in the changed copies too.
    Bytes dwg = drawing2000({{0x100, 0x100}, {0x200, 0x100}, {0x300, 0x100}}, 0x900, 0x20, 0xC00);
    putSentinel(dwg, 0x900 + 0x20 + 36, kSecondStart);
    putSentinel(dwg, 0x900 + 0x20 + 36 + 0x60, kSecondEnd);
    mutateAndRead(dwg, ctAutocadDrawing, 0x5555AAAA5555AAAAull, 1500);
}
