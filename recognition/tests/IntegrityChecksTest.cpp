// The checks a format carries, over files made by real tools (ImageMagick, jpegtran, zip,
// ffmpeg, sox, Ghostscript, qpdf): a whole file passes; one with another file's piece inside,
// a sector of zeros, cut short, or with its own structure bent (a PDF's startxref, an AVI's
// RIFF length, a chunk's CRC, a sample table's offset) fails; a picture built to make the
// decoder work or allocate without end ends within its bounds. The content analyzer cuts a
// found picture where its data stop decoding.

#include "testsupport/SettledFind.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/JpegDecodeCheck.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentType.h"
#include "recognition/tests/DamageBytes.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include "testsupport/FixtureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using ContentRecognition::ContentTypeIndex;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct MadeFile {
    const char* name;
    std::vector<std::string> command; // "OUT" is the file's path, "DIR/" the fixture folder's
};

const MadeFile kIntegrityFiles[] = {
    {"photo-a.jpg", {kConvert, "-size", "320x240", "plasma:fractal", "-seed", "21", "-quality", "90", "OUT"}},
    {"photo-b.jpg", {kConvert, "-size", "320x240", "plasma:fractal", "-seed", "22", "-quality", "90", "OUT"}},
    {"photo-progressive.jpg",
     {kConvert, "-size", "320x240", "plasma:fractal", "-seed", "23", "-interlace", "Plane", "OUT"}},
    {"flat.jpg", {kConvert, "-size", "2048x2048", "xc:gray50", "-colorspace", "Gray", "-quality", "90", "OUT"}},
    // Single-coefficient bands refined bit by bit: several hundred scans, each a pass over
    // every block.
    {"many-scans.jpg", {kJpegtran, "-scans", "DIR/scans.txt", "-outfile", "OUT", "DIR/flat.jpg"}},
    {"picture.png", {kConvert, "-size", "96x96", "plasma:fractal", "-seed", "24", "OUT"}},
    {"picture.tif",
     {kConvert, "-size", "64x48", "plasma:fractal", "-seed", "25", "-compress", "none", "-define",
      "tiff:rows-per-strip=48", "OUT"}},
    {"archive.zip", {kZip, "-q", "-X", "-j", "OUT", "DIR/notes.txt", "DIR/digits.txt"}},
    {"clip.mp4",
     {kFfmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-pix_fmt", "yuv420p",
      "-y", "OUT"}},
    {"clip.avi",
     {kFfmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "mjpeg", "-y",
      "OUT"}},
    {"sound.wav", {kSox, "-n", "-r", "8000", "-c", "1", "-b", "16", "OUT", "synth", "0.6", "sine", "440"}},
    {"document.pdf",
     {kGs, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=OUT", "DIR/page.ps"}},
    {"document-streams.pdf", {kQpdf, "--object-streams=generate", "DIR/document.pdf", "OUT"}},
};

std::string scansScript()
{
    // Nearly as many scans as jpegtran takes (99): the DC coefficients in two, the first 34 AC
    // coefficients each in two bits, the others each in one scan.
    std::string script = "0: 0 0 0 1;\n0: 0 0 1 0;\n";
    for (int k = 1; k <= 63; ++k) {
        const std::string band = "0: " + std::to_string(k) + " " + std::to_string(k) + " ";
        script += k <= 34 ? band + "0 1;\n" + band + "1 0;\n" : band + "0 0;\n";
    }
    return script;
}

std::string inputFile(const std::string& name)
{
    if (name == "scans.txt")
        return scansScript();
    if (name == "notes.txt") {
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "Line " + std::to_string(i) + " of the notes on a recovered card.\n";
        return text;
    }
    if (name == "digits.txt") {
        std::mt19937 random(26);
        std::string text;
        for (int i = 0; i < 10000; ++i)
            text += static_cast<char>('0' + random() % 10);
        return text;
    }
    return "%!PS\n/Helvetica findfont 20 scalefont setfont 72 720 moveto (Recovered) show\n"
           "newpath 72 600 moveto 300 600 lineto 200 500 lineto closepath stroke\nshowpage\n";
}

std::vector<std::string> commandFor(const MadeFile& made, const std::string& folder)
{
    std::vector<std::string> argv = made.command;
    for (std::string& arg : argv) {
        const std::size_t out = arg.find("OUT");
        if (out != std::string::npos)
            arg.replace(out, 3, folder + "/" + made.name);
        if (arg.rfind("DIR/", 0) == 0)
            arg = folder + "/" + arg.substr(4);
    }
    return argv;
}

const CachedFixture& integrityFiles()
{
    static const CachedFixture fixture = [] {
        std::string recipe = "integrity check files v1\n";
        for (const char* input : {"scans.txt", "notes.txt", "digits.txt", "page.ps"})
            recipe += inputFile(input);
        for (const MadeFile& made : kIntegrityFiles) {
            for (const std::string& arg : commandFor(made, "F"))
                recipe += arg + " ";
            recipe += "\n";
        }
        return cachedFixture("integrity-checks", recipe, {kConvert, kJpegtran, kZip, kFfmpeg, kSox, kGs, kQpdf},
                             [](const std::string& folder) -> std::string {
                                 for (const char* input : {"scans.txt", "notes.txt", "digits.txt", "page.ps"}) {
                                     const std::string text = inputFile(input);
                                     if (!writeWholeFile(folder + "/" + input, Bytes(text.begin(), text.end())))
                                         return std::string("cannot write ") + input;
                                 }
                                 for (const MadeFile& made : kIntegrityFiles) {
                                     const ToolResult ran = runToolWith(commandFor(made, folder), {});
                                     if (ran.exitCode != 0 || readWholeFile(folder + "/" + made.name).empty())
                                         return std::string("could not make ") + made.name + ": " + ran.err;
                                 }
                                 return {};
                             });
    }();
    return fixture;
}

#define KV_REQUIRE_INTEGRITY_FILES()                                                                                   \
    for (const std::string& tool : {kConvert, kJpegtran, kZip, kFfmpeg, kSox, kGs, kQpdf})                             \
        if (!toolExists(tool))                                                                                         \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                           \
    ASSERT_EQ(integrityFiles().problem, "")

Bytes integrityFile(const std::string& name)
{
    return readWholeFile(integrityFiles().folder + "/" + name);
}

IntegrityOutcome decode(const Bytes& bytes, std::uint64_t length)
{
    MemoryDataView view(bytes, 1);
    return JpegDecodeCheck::check(view, length);
}

IntegrityOutcome checkAs(ContentTypeIndex type, const Bytes& bytes, FileTypeId fileType = ftUnknown)
{
    MemoryDataView view(bytes, 1);
    return IntegrityCheck::check(type, fileType, view, bytes.size());
}

Bytes randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The bytes with [at, at + count) replaced by the same bytes of another.
Bytes withPieceOf(Bytes bytes, const Bytes& other, std::size_t at, std::size_t count)
{
    std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(at), count,
                bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// The offset of the first frame header (SOF0 or SOF2) of a JPEG.
std::size_t frameHeader(const Bytes& jpeg)
{
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i;
    return 0;
}

void putBE(Bytes& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

void putLE(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

std::size_t find(const Bytes& bytes, const std::string& text, std::size_t from = 0)
{
    const auto hit =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
    return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

std::size_t findLast(const Bytes& bytes, const std::string& text)
{
    const auto hit = std::find_end(bytes.begin(), bytes.end(), text.begin(), text.end());
    return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

} // namespace

TEST(JpegDecodeCheck, WholePicturesDecodeToTheirEndOfImage)
{
    KV_REQUIRE_INTEGRITY_FILES();
    for (const char* name : {"photo-a.jpg", "photo-b.jpg", "photo-progressive.jpg", "flat.jpg"}) {
        SCOPED_TRACE(name);
        Bytes bytes = integrityFile(name);
        const std::size_t size = bytes.size();
        EXPECT_EQ(decode(bytes, size).verdict, IntegrityVerdict::Proven);
        // Bytes behind the end of image that the picture names nowhere are not seen: the
        // file is not proven, nor contradicted.
        const Bytes next = randomBytes(4096, 3);
        bytes.insert(bytes.end(), next.begin(), next.end());
        EXPECT_EQ(decode(bytes, bytes.size()).verdict, IntegrityVerdict::Silent);
        EXPECT_EQ(decode(bytes, size).verdict, IntegrityVerdict::Proven);
    }
}

TEST(JpegDecodeCheck, CorruptPicturesStopWhereTheirDataStopDecoding)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const Bytes photo = integrityFile("photo-a.jpg");
    const Bytes other = integrityFile("photo-b.jpg");
    const Bytes progressive = integrityFile("photo-progressive.jpg");
    ASSERT_GT(photo.size(), 12288u);
    ASSERT_GT(progressive.size(), 12288u);
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t length;
        std::uint64_t firstBad; // the decoder cannot have passed the damage unseen before it
    };
    const Case cases[] = {
        // Another picture of the same size and tables, its middle in this one's.
        {"another picture's piece inside", withPieceOf(photo, other, 4096, 4096), photo.size(), 4096},
        {"a sector of zeros inside", withPieceOf(photo, Bytes(photo.size(), 0), 4096, 512), photo.size(), 4096},
        {"random bytes inside a progressive picture",
         withPieceOf(progressive, randomBytes(progressive.size(), 4), 6144, 2048), progressive.size(), 6144},
        {"cut short", photo, photo.size() / 2, photo.size() / 2},
        {"a progressive picture cut short", progressive, progressive.size() - 600, progressive.size() - 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntegrityOutcome outcome = decode(c.bytes, c.length);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
        EXPECT_GE(outcome.failedAt, c.firstBad);
        EXPECT_LE(outcome.failedAt, c.length);
        EXPECT_NE(outcome.reason, nullptr);
    }
}

TEST(JpegDecodeCheck, HostilePicturesEndWithinTheirBounds)
{
    KV_REQUIRE_INTEGRITY_FILES();
    // A hundred scans over four million pixels, each a pass over 65,536 blocks for a few
    // bytes: the decoder stops at its bound on passes, and says nothing.
    const Bytes manyScans = integrityFile("many-scans.jpg");
    EXPECT_EQ(decode(manyScans, manyScans.size()).verdict, IntegrityVerdict::Silent);

    // A progressive picture that claims 65,500 x 65,500 pixels would keep 8 GiB of
    // coefficients: nothing is allocated, and nothing said.
    Bytes huge = integrityFile("photo-progressive.jpg");
    const std::size_t frame = frameHeader(huge);
    ASSERT_NE(frame, 0u);
    putBE(huge, frame + 5, 65500, 2);
    putBE(huge, frame + 7, 65500, 2);
    EXPECT_EQ(decode(huge, huge.size()).verdict, IntegrityVerdict::Silent);

    // A sequential one keeps no coefficients: its data end long before its blocks.
    Bytes wide = integrityFile("photo-a.jpg");
    const std::size_t sequential = frameHeader(wide);
    ASSERT_NE(sequential, 0u);
    putBE(wide, sequential + 5, 65500, 2);
    putBE(wide, sequential + 7, 65500, 2);
    EXPECT_EQ(decode(wide, wide.size()).verdict, IntegrityVerdict::Contradicted);

    // No picture at all, and nothing of one.
    EXPECT_EQ(decode(randomBytes(4096, 5), 4096).verdict, IntegrityVerdict::Contradicted);
    EXPECT_EQ(decode({0xFF, 0xD8}, 2).verdict, IntegrityVerdict::Contradicted);
    EXPECT_EQ(decode({}, 0).verdict, IntegrityVerdict::Contradicted);
}

// A whole file passes its kind's check; only a check that reads every byte proves it (a
// film's every sample decoded by a decoder that sees every byte: Motion JPEG, not H.264),
// and the pass of one that reads the structure alone (offsets, chunk lengths,
// cross-references; a WAV's chunks) says nothing.
TEST(IntegrityCheck, ToolMadeFilesAreProvenOnlyByChecksThatReadEveryByte)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const struct {
        const char* name;
        ContentTypeIndex type;
        FileTypeId fileType;
        IntegrityVerdict verdict;
    } files[] = {
        {"photo-a.jpg", ContentRecognition::ctJFIFJPEG, ftJFIFJPEG, IntegrityVerdict::Proven},
        {"picture.png", ContentRecognition::ctPortableNetworkGraphics, ftPNG, IntegrityVerdict::Proven},
        {"archive.zip", ContentRecognition::ctZIP, ftZIP, IntegrityVerdict::Proven},
        {"picture.tif", ContentRecognition::ctTaggedImageFileFormat, ftTIFF, IntegrityVerdict::Silent},
        {"clip.mp4", ContentRecognition::ctQuickTime, ftMP4, IntegrityVerdict::Silent},
        {"clip.avi", ContentRecognition::ctResourceInterchangeFileFormat, ftAVI, IntegrityVerdict::Proven},
        {"sound.wav", ContentRecognition::ctResourceInterchangeFileFormat, ftWAV, IntegrityVerdict::Silent},
        {"document.pdf", ContentRecognition::ctPDF, ftPDF, IntegrityVerdict::Proven},
        {"document-streams.pdf", ContentRecognition::ctPDF, ftPDF, IntegrityVerdict::Proven},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const Bytes bytes = integrityFile(file.name);
        const IntegrityOutcome outcome = checkAs(file.type, bytes, file.fileType);
        EXPECT_EQ(outcome.verdict, file.verdict) << (outcome.reason ? outcome.reason : "");
        EXPECT_EQ(outcome.verdict == IntegrityVerdict::Proven, outcome.reason == nullptr);
    }
    // Kinds without a check say nothing.
    EXPECT_EQ(checkAs(ContentRecognition::ctBitmap, randomBytes(4096, 6)).verdict, IntegrityVerdict::Silent);
    EXPECT_EQ(checkAs(ContentRecognition::ctPDF, integrityFile("document.pdf"), ftAI).verdict,
              IntegrityVerdict::Silent);
}

// One row per kind says which files its check covers and what its pass means: the content
// types and file types covered, and a proof only from the checks that read every byte.
TEST(IntegrityCheck, ATableRowPerKindCoversItsTypesAndSaysWhatItsPassMeans)
{
    using namespace ContentRecognition;
    const auto coveredAnyFileType = [](std::uint32_t type) {
        switch (type) {
        case ctJFIFJPEG:
        case ctExifJPEG:
        case ctGenericJPEG:
        case ctPortableNetworkGraphics:
        case ctZIP:
        case ctQuickTime:
        case ctResourceInterchangeFileFormat:
        case ctMPEG3:
        case ctTaggedImageFileFormat:
        case ctOlympusORF:
        case ctPanasonicRAW:
            return true;
        default:
            return false;
        }
    };
    for (std::uint32_t type = 0; type < kContentTypeCount; ++type) {
        for (FileTypeId fileType = 0; fileType < kFileTypeCount; ++fileType) {
            const bool expected = coveredAnyFileType(type) || (type == ctPDF && fileType == ftPDF);
            const auto index = static_cast<ContentTypeIndex>(type);
            ASSERT_EQ(IntegrityCheck::covers(index, fileType), expected) << type << " " << fileType;
            const IntegrityCheckRow* row = IntegrityCheck::rowFor(index, fileType);
            ASSERT_EQ(row != nullptr, expected);
        }
    }
    const struct {
        const char* kind;
        CheckReach reach;
        CheckedSpan span;
    } meanings[] = {
        {"JPEG", CheckReach::EveryByte, CheckedSpan::Picture},
        {"PNG", CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"ZIP", CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"QuickTime", CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"RIFF", CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"MP3", CheckReach::Structure, CheckedSpan::WholeFile},
        {"PDF", CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"TIFF", CheckReach::Structure, CheckedSpan::WholeFile},
    };
    ASSERT_EQ(IntegrityCheck::rows().size(), std::size(meanings));
    for (std::size_t i = 0; i < std::size(meanings); ++i) {
        const IntegrityCheckRow& row = IntegrityCheck::rows()[i];
        SCOPED_TRACE(row.kind);
        EXPECT_STREQ(row.kind, meanings[i].kind);
        EXPECT_EQ(row.reach, meanings[i].reach);
        EXPECT_EQ(row.span, meanings[i].span);
        for (const ContentTypeIndex type : row.contentTypes)
            EXPECT_EQ(IntegrityCheck::rowFor(type, row.fileTypes.empty() ? ftUnknown : row.fileTypes[0]), &row);
    }
}

TEST(IntegrityCheck, CorruptFilesFailTheChecksOfTheirKind)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const Bytes png = integrityFile("picture.png");
    const Bytes zip = integrityFile("archive.zip");
    const Bytes mp4 = integrityFile("clip.mp4");
    const Bytes avi = integrityFile("clip.avi");
    const Bytes pdf = integrityFile("document.pdf");
    const Bytes streams = integrityFile("document-streams.pdf");
    const Bytes tif = integrityFile("picture.tif");
    ASSERT_GT(png.size(), 8192u);
    ASSERT_GT(zip.size(), 4096u);
    ASSERT_GT(mp4.size(), 6144u);
    ASSERT_GT(avi.size(), 8192u);

    // An AVI whose RIFF header says 193 bytes less than the file holds.
    Bytes shortHeader = avi;
    putLE(shortHeader, 4, static_cast<std::uint32_t>(avi.size() - 8 - 193));
    // A PDF cut one byte into its %%EOF, one whose startxref points elsewhere, and one whose
    // first listed object moved by a byte.
    const Bytes noEnd(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(findLast(pdf, "%%EOF") + 4));
    Bytes elsewhere = pdf;
    const std::size_t startxref = findLast(pdf, "startxref");
    ASSERT_NE(startxref, std::string::npos);
    for (std::size_t i = startxref + 9; i < elsewhere.size() && elsewhere[i] != '%'; ++i)
        if (elsewhere[i] >= '0' && elsewhere[i] <= '9')
            elsewhere[i] = '1';
    Bytes moved = pdf;
    const std::size_t table = findLast(pdf, "\nxref\n");
    ASSERT_NE(table, std::string::npos);
    const std::size_t inUse = find(moved, " n", table);
    ASSERT_NE(inUse, std::string::npos);
    const std::size_t entry = inUse - 16; // the first entry in use
    moved[entry + 9] = static_cast<std::uint8_t>(moved[entry + 9] == '9' ? '0' : moved[entry + 9] + 1);
    Bytes streamsElsewhere = streams;
    const std::size_t streamsXref = findLast(streams, "startxref");
    ASSERT_NE(streamsXref, std::string::npos);
    std::uint8_t& digit = streamsElsewhere[streamsXref + 10];
    digit = digit == '1' ? '2' : '1';
    // A strip of the TIFF said to lie past its end.
    Bytes stripOutside = tif;
    const std::uint32_t ifd = tif[4] | tif[5] << 8 | tif[6] << 16 | static_cast<std::uint32_t>(tif[7]) << 24;
    const std::uint32_t entries = tif[ifd] | tif[ifd + 1] << 8;
    bool patched = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if ((tif[at] | tif[at + 1] << 8) == 273 && (tif[at + 4] | tif[at + 5] << 8) == 1) {
            putLE(stripOutside, at + 8, static_cast<std::uint32_t>(tif.size() - 10));
            patched = true;
        }
    }
    ASSERT_TRUE(patched) << "the TIFF has no single strip";
    // The MP4's last chunk offset past its media data.
    Bytes chunkOutside = mp4;
    const std::size_t stco = find(mp4, "stco");
    ASSERT_NE(stco, std::string::npos);
    putBE(chunkOutside, stco + 12, static_cast<std::uint32_t>(mp4.size() + 100), 4);

    const struct {
        const char* name;
        ContentTypeIndex type;
        FileTypeId fileType;
        Bytes bytes;
    } cases[] = {
        {"a PNG with random bytes in its data", ContentRecognition::ctPortableNetworkGraphics, ftPNG,
         withPieceOf(png, randomBytes(png.size(), 7), 4096, 2048)},
        {"a ZIP with random bytes in a member", ContentRecognition::ctZIP, ftZIP,
         withPieceOf(zip, randomBytes(zip.size(), 8), 1024, 512)},
        {"an MP4 whose tail is another's", ContentRecognition::ctQuickTime, ftMP4,
         withPieceOf(mp4, randomBytes(mp4.size(), 9), mp4.size() - 4096, 4096)},
        {"an MP4 whose chunk lies past its media", ContentRecognition::ctQuickTime, ftMP4, chunkOutside},
        {"an AVI with random bytes among its frames", ContentRecognition::ctResourceInterchangeFileFormat, ftAVI,
         withPieceOf(avi, randomBytes(avi.size(), 10), 6144, 16384)},
        {"an AVI whose RIFF header says another length", ContentRecognition::ctResourceInterchangeFileFormat, ftAVI,
         shortHeader},
        {"a PDF without its %%EOF", ContentRecognition::ctPDF, ftPDF, noEnd},
        {"a PDF whose startxref points at no xref", ContentRecognition::ctPDF, ftPDF, elsewhere},
        {"a PDF whose object is not where its table says", ContentRecognition::ctPDF, ftPDF, moved},
        {"a PDF whose startxref points at no cross-reference stream", ContentRecognition::ctPDF, ftPDF,
         streamsElsewhere},
        {"a TIFF whose strip lies past its end", ContentRecognition::ctTaggedImageFileFormat, ftTIFF, stripOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IntegrityOutcome outcome = checkAs(c.type, c.bytes, c.fileType);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
        EXPECT_NE(outcome.reason, nullptr);
    }
}

namespace {

struct CheckedFind {
    std::string type;
    std::uint64_t start;
    std::uint64_t end;
    std::string doubt;
};

// The finds of a whole scan of the image that start at one of the offsets.
std::vector<CheckedFind> findsAt(const Bytes& image, const std::vector<std::uint64_t>& starts)
{
    ContentRecognition::ContentAnalyzer analyzer;
    MemoryDataView view(image);
    EXPECT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
    std::vector<CheckedFind> finds;
    ContentRecognition::FoundContent found;
    while (!analyzer.isFinished()) {
        EXPECT_EQ(analyzer.step(), Utils::resOK);
        while (analyzer.popFound(found)) {
            KvTest::settleCheck(found, view);
            if (std::find(starts.begin(), starts.end(), found.start) != starts.end())
                finds.push_back({found.contentType->getName(), found.start, found.end,
                                 found.verdict.isInDoubt() ? found.verdict.getWhy() : ""});
        }
    }
    EXPECT_EQ(analyzer.stop(), Utils::resOK);
    return finds;
}

} // namespace

// A card holding, each at a 4 KiB border: a whole photo; the same photo with a sector of
// zeros at 2048, as a copy past unreadable sectors leaves it; with another photo's piece in
// its middle; and a PDF whose startxref points at no cross-reference table. Only the whole
// photo is found whole; the damaged ones end where their data stop decoding, in doubt, and
// the PDF is in doubt.
TEST(ContentAnalyzerPictures, CorruptPhotosAreCutWhereTheirDataStopDecodingAndAreInDoubt)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const Bytes photo = integrityFile("photo-a.jpg");
    const Bytes other = integrityFile("photo-b.jpg");
    Bytes pdf = integrityFile("document.pdf");
    const std::size_t startxref = findLast(pdf, "startxref");
    ASSERT_NE(startxref, std::string::npos);
    pdf[startxref + 10] = pdf[startxref + 10] == '1' ? '2' : '1';
    const std::vector<Bytes> files = {photo, withPieceOf(photo, Bytes(photo.size(), 0), 2048, 512),
                                      withPieceOf(photo, other, 4096, 4096), pdf};
    std::vector<std::uint64_t> starts;
    const Bytes image = laidOnBorders(files, starts);
    const std::vector<CheckedFind> finds = findsAt(image, starts);
    ASSERT_EQ(finds.size(), files.size());
    EXPECT_EQ(finds[0].end, starts[0] + photo.size());
    EXPECT_EQ(finds[0].doubt, "");
    // The decoder may stand some way past the damage when it sees it (zeros decode as
    // blocks until what follows them no longer fits), at the latest at the end of image.
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(finds[i].doubt, "");
        EXPECT_GE(finds[i].end, starts[i] + 2048);
        EXPECT_LE(finds[i].end, starts[i] + photo.size());
    }
    EXPECT_EQ(finds[3].type, "Portable Document Format");
    EXPECT_EQ(finds[3].end, starts[3] + pdf.size());
    EXPECT_NE(finds[3].doubt, "");
}

// Every find whose kind carries a check goes through it, not only pictures: on a card
// holding, each at a 4 KiB border, a whole ZIP, PNG and MP4; a ZIP and a PNG with random
// bytes inside; an MP4 with no movie atom (ffmpeg's file cut where its moov begins: ftyp,
// free and mdat alone, as a camera leaves a film it never closed); and a stored ZIP larger
// than the checks beside the scan take in memory, one of its bytes changed. The whole files
// are found whole; the others are in doubt and keep their measure.
TEST(ContentAnalyzerChecks, CorruptFindsOfEveryCheckedKindAreInDoubt)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const Bytes zip = integrityFile("archive.zip");
    const Bytes png = integrityFile("picture.png");
    const Bytes mp4 = integrityFile("clip.mp4");
    const std::size_t moov = find(mp4, "moov");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_GT(moov, find(mp4, "mdat")) << "ffmpeg wrote the movie atom first";
    const Bytes noMovie(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(moov - 4));

    TempFolder folder("large-zip");
    const Bytes random = randomBytes(std::size_t{34} << 20, 11);
    ASSERT_TRUE(writeWholeFile(folder.file("noise.bin"), random));
    ASSERT_EQ(runToolWith({kZip, "-q", "-X", "-0", "-j", folder.file("large.zip"), folder.file("noise.bin")}, {}).exitCode,
              0);
    Bytes large = readWholeFile(folder.file("large.zip"));
    ASSERT_GT(large.size(), std::size_t{33} << 20);
    large[large.size() / 2] ^= 0x5A;

    const struct {
        const char* type;
        Bytes bytes;
        bool whole;
    } files[] = {
        {"ZIP Archive", zip, true},
        {"Portable Network Graphics", png, true},
        {"QuickTime", mp4, true},
        {"ZIP Archive", withPieceOf(zip, randomBytes(zip.size(), 12), 1024, 512), false},
        {"Portable Network Graphics", withPieceOf(png, randomBytes(png.size(), 13), 4096, 2048), false},
        {"QuickTime", noMovie, false},
        {"ZIP Archive", large, false},
    };
    std::vector<Bytes> bytes;
    for (const auto& file : files)
        bytes.push_back(file.bytes);
    std::vector<std::uint64_t> starts;
    const Bytes image = laidOnBorders(bytes, starts);
    const std::vector<CheckedFind> finds = findsAt(image, starts);
    ASSERT_EQ(finds.size(), std::size(files));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(finds[i].type, files[i].type);
        EXPECT_EQ(finds[i].start, starts[i]);
        EXPECT_EQ(finds[i].end, starts[i] + files[i].bytes.size());
        EXPECT_EQ(finds[i].doubt.empty(), files[i].whole) << finds[i].doubt;
    }
}

// A film cut inside its movie atom, written after its media data, with a photo's bytes
// behind the cut, as the next file on a card (inside its metadata, which the recognizer
// does not read): the content road measures it by its atoms to its uncut size, and its check
// cuts it where its movie atom begins, in doubt; it is never written longer than its own
// bytes.
TEST(ContentAnalyzerChecks, HostileFilmCutInsideItsMovieAtomEndsWhereItsMovieAtomBegins)
{
    KV_REQUIRE_INTEGRITY_FILES();
    const Bytes mp4 = integrityFile("clip.mp4");
    const Bytes photo = integrityFile("photo-a.jpg");
    const std::size_t moov = find(mp4, "moov") - 4;
    ASSERT_GT(moov, find(mp4, "mdat")) << "ffmpeg wrote the movie atom first";
    std::vector<Bytes> films = {mp4};
    for (const std::size_t back : {60, 20, 10}) {
        Bytes cut(mp4.end() - static_cast<std::ptrdiff_t>(mp4.size()), mp4.end() - static_cast<std::ptrdiff_t>(back));
        cut.insert(cut.end(), photo.begin(), photo.end());
        films.push_back(cut);
    }
    std::vector<std::uint64_t> starts;
    const Bytes image = laidOnBorders(films, starts);
    const std::vector<CheckedFind> finds = findsAt(image, starts);
    ASSERT_EQ(finds.size(), films.size());
    EXPECT_EQ(finds[0].end, starts[0] + mp4.size());
    EXPECT_EQ(finds[0].doubt, "");
    for (std::size_t i = 1; i < finds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(finds[i].type, "QuickTime");
        EXPECT_EQ(finds[i].end, starts[i] + moov);
        EXPECT_NE(finds[i].doubt, "");
    }
}

// A file of atoms without a movie atom is no whole film (ftyp, free and mdat alone, as a
// camera leaves a film it never closed), but a picture of the same family (HEIF: ftyp,
// meta, mdat) lists its items in its meta atom and holds none.
TEST(QuickTimeAtomCheck, AFileWithoutAMovieAtomIsNoFilmUnlessItListsItsItemsInAMetaAtom)
{
    const auto atom = [](const char* type, std::size_t bodySize) {
        Bytes bytes(8 + bodySize, 0x20);
        putBE(bytes, 0, static_cast<std::uint32_t>(bytes.size()), 4);
        std::copy_n(type, 4, bytes.begin() + 4);
        return bytes;
    };
    const auto file = [&](std::initializer_list<Bytes> atoms) {
        Bytes bytes;
        for (const Bytes& a : atoms)
            bytes.insert(bytes.end(), a.begin(), a.end());
        return bytes;
    };
    const Bytes film = file({atom("ftyp", 16), atom("free", 8), atom("mdat", 4000)});
    const Bytes picture = file({atom("ftyp", 16), atom("meta", 200), atom("mdat", 4000)});
    EXPECT_EQ(checkAs(ContentRecognition::ctQuickTime, film, ftMP4).verdict, IntegrityVerdict::Contradicted);
    EXPECT_EQ(checkAs(ContentRecognition::ctQuickTime, picture, ftMOV).verdict, IntegrityVerdict::Silent);
}
