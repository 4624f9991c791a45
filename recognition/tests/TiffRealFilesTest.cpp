// TIFF structures written by libtiff's tools and those of the shared corpus (camera
// TIFFs and raws), read by the TIFF reader and compared with what tiffdump and
// exiftool -v3 find in the same files.
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


// One entry as a position-independent fact: its id and where its value lies in the file
// (inside the entry or elsewhere).
struct EntryFact {
    std::uint16_t id;
    std::uint64_t valuePosition;
    bool operator<(const EntryFact& o) const { return std::tie(id, valuePosition) < std::tie(o.id, o.valuePosition); }
    bool operator==(const EntryFact& o) const { return id == o.id && valuePosition == o.valuePosition; }
};

struct Directory {
    std::string name;
    std::vector<EntryFact> entries;
};

std::string describe(const Directory& d)
{
    std::ostringstream s;
    s << d.name << " (" << d.entries.size() << " entries";
    if (!d.entries.empty())
        s << ", first 0x" << std::hex << d.entries.front().id << " at 0x" << d.entries.front().valuePosition;
    s << ")";
    return s.str();
}

// Every IFD of the tree, nested structures included, with file positions.
std::vector<Directory> ourDirectories(const TiffParser& parser, std::uint64_t tiffStart)
{
    std::vector<TiffNode*> nodes;
    parser.getRoot()->enumerate(nodes, true, true);
    std::vector<Directory> result;
    for (const TiffNode* node : nodes) {
        if (node->getKind() != tnkIFD)
            continue;
        const auto& ifd = *static_cast<const TiffIFD*>(node);
        Directory d;
        std::ostringstream name;
        name << "IFD at 0x" << std::hex << ifd.getAbsoluteOffset() + tiffStart;
        d.name = name.str();
        for (std::size_t i = 0; i < ifd.getTagCount(); ++i) {
            const TiffTag& tag = ifd.getTag(i);
            const std::uint64_t position =
                tag.isOutOfLine() ? tag.getAbsoluteValueOffset() : ifd.getAbsoluteOffset() + 2 + 12 * i + 8;
            d.entries.push_back({tag.getId(), position + tiffStart});
        }
        result.push_back(std::move(d));
    }
    return result;
}

// The IFD-type directories of exiftool -v3 with each entry's id and the position of the
// first byte of its value dump. Directories that are not TIFF IFDs (ICC profiles, GeoTIFF
// keys, Canon custom functions, PrintIM and the like) are left out.
std::vector<Directory> parseExiftoolDirectories(const std::string& out)
{
    static const std::regex directory(R"(^\+ \[(\w+) directory with (\d+) entries\]$)");
    static const std::regex tag(R"(^- Tag 0x([0-9a-f]{4}) )");
    static const std::regex dump(R"(^([0-9a-f]+): )");
    std::vector<Directory> result;
    std::map<std::size_t, std::ptrdiff_t> open; // depth of a directory's entries -> its index
    std::ptrdiff_t pendingDirectory = -1;
    bool pendingTag = false;
    std::uint16_t pendingId = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0)
            continue;
        std::size_t at = 2;
        std::size_t depth = 0;
        while (line.compare(at, 2, "| ") == 0) {
            at += 2;
            ++depth;
        }
        const std::string rest = line.substr(line.find_first_not_of(' ', at) == std::string::npos
                                                 ? line.size()
                                                 : line.find_first_not_of(' ', at));
        std::smatch m;
        if (pendingTag && std::regex_search(rest, m, dump)) {
            pendingTag = false;
            result[pendingDirectory].entries.push_back({pendingId, std::stoull(m[1], nullptr, 16)});
            continue;
        }
        pendingTag = false;
        if (std::regex_search(rest, m, directory)) {
            for (auto it = open.begin(); it != open.end();)
                it = it->first > depth ? open.erase(it) : std::next(it);
            open[depth + 1] = static_cast<std::ptrdiff_t>(result.size());
            result.push_back({m[1], {}});
        } else if (std::regex_search(rest, m, tag)) {
            auto found = open.find(depth);
            if (found != open.end() && found->second >= 0) {
                pendingDirectory = found->second;
                pendingTag = true;
                pendingId = static_cast<std::uint16_t>(std::stoul(m[1], nullptr, 16));
            }
        } else if (rest.rfind("+ [", 0) == 0) {
            // Some other kind of directory: its lines are not IFD entries.
            for (auto it = open.begin(); it != open.end();)
                it = it->first > depth ? open.erase(it) : std::next(it);
            open[depth + 1] = -1;
        }
    }
    std::vector<Directory> ifds;
    for (Directory& d : result)
        if (d.name != "GeoTiff" && d.name != "CanonCustom" && d.name != "PrintIM" && d.name != "ICC_Profile")
            ifds.push_back(std::move(d));
    return ifds;
}

// exiftool -v3 over several files at once (one start of the program for all), split at
// its "======== path" lines.
std::map<std::string, std::vector<Directory>> exiftoolDirectories(const std::vector<std::string>& paths)
{
    std::vector<std::string> command = {kExiftool, "-v3"};
    command.insert(command.end(), paths.begin(), paths.end());
    std::string out;
    runTool(command, &out);
    std::map<std::string, std::vector<Directory>> result;
    if (paths.size() == 1) {
        result[paths.front()] = parseExiftoolDirectories(out);
        return result;
    }
    const std::string separator = "======== ";
    std::size_t at = out.find(separator);
    while (at != std::string::npos) {
        const std::size_t nameEnd = out.find('\n', at);
        const std::string name = out.substr(at + separator.size(), nameEnd - at - separator.size());
        const std::size_t next = out.find("\n" + separator, nameEnd);
        const std::size_t end = next == std::string::npos ? out.size() : next + 1;
        result[name] = parseExiftoolDirectories(out.substr(nameEnd + 1, end - nameEnd - 1));
        at = next == std::string::npos ? next : next + 1;
    }
    return result;
}

struct DumpedDirectory {
    std::uint64_t offset;
    std::vector<std::array<std::uint32_t, 3>> entries; // id, type, count
};

// The main IFD chain as tiffdump lists it.
std::vector<DumpedDirectory> tiffdumpDirectories(const std::string& path)
{
    std::string out;
    if (runTool({kTiffdump, path}, &out) != 0)
        return {};
    static const std::regex directory(R"(^Directory \d+: offset (\d+) )");
    static const std::regex entry(R"(\((\d+|0x[0-9a-fA-F]+)\) \w+ \((\d+)\) (\d+)<)");
    std::vector<DumpedDirectory> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, directory)) {
            result.push_back({std::stoull(m[1]), {}});
        } else if (!result.empty() && std::regex_search(line, m, entry)) {
            const std::string id = m[1];
            result.back().entries.push_back({static_cast<std::uint32_t>(std::stoul(id, nullptr, id.rfind("0x", 0) == 0 ? 16 : 10)),
                                             static_cast<std::uint32_t>(std::stoul(m[2])),
                                             static_cast<std::uint32_t>(std::stoul(m[3]))});
        }
    }
    return result;
}

// The top-level chain of the tree against tiffdump's: the same directories at the same
// offsets with the same entries (id, type, count) in the same order.
void expectSameChainAsTiffdump(const TiffParser& parser, const std::string& path)
{
    const std::vector<DumpedDirectory> dumped = tiffdumpDirectories(path);
    ASSERT_FALSE(dumped.empty()) << "tiffdump read nothing";
    const TiffFile& root = *parser.getRoot();
    ASSERT_GE(root.getIFDCount(), dumped.size());
    for (std::size_t k = 0; k < dumped.size(); ++k) {
        SCOPED_TRACE("directory " + std::to_string(k));
        const TiffIFD& ifd = root.getIFD(k);
        EXPECT_EQ(ifd.getOffset(), dumped[k].offset);
        ASSERT_EQ(ifd.getTagCount(), dumped[k].entries.size());
        for (std::size_t i = 0; i < ifd.getTagCount(); ++i) {
            const TiffTag& tag = ifd.getTag(i);
            EXPECT_EQ(tag.getId(), dumped[k].entries[i][0]) << "entry " << i;
            EXPECT_EQ(tag.getType(), dumped[k].entries[i][1]) << "entry " << i;
            EXPECT_EQ(tag.getCount(), dumped[k].entries[i][2]) << "entry " << i;
        }
    }
}

bool sameEntries(Directory a, Directory b)
{
    std::sort(a.entries.begin(), a.entries.end());
    std::sort(b.entries.begin(), b.entries.end());
    return a.entries == b.entries;
}

bool isStandardDirectory(const std::string& name)
{
    static const std::regex standard(R"(^(IFD\d+|SubIFD\d*|ExifIFD|GPS|InteropIFD)$)");
    return std::regex_match(name, standard);
}

// Every IFD of the tree is one that exiftool finds, with the same entries at the same
// positions (top-level chains found behind the described data may be unknown to
// exiftool when allowed). Answers exiftool's directories that the tree lacks.
std::vector<std::string> compareWithExiftool(const TiffParser& parser, std::uint64_t tiffStart,
                                             const std::vector<Directory>& theirs, bool allowTrailingChains)
{
    const std::vector<Directory> ours = ourDirectories(parser, tiffStart);
    EXPECT_FALSE(theirs.empty()) << "exiftool read nothing";
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const bool known = std::any_of(theirs.begin(), theirs.end(), [&](const Directory& d) { return sameEntries(d, ours[i]); });
        if (!known && allowTrailingChains) {
            // A top-level IFD found right behind the data: exiftool follows links only.
            const std::uint64_t offset = std::stoull(ours[i].name.substr(9), nullptr, 16) - tiffStart;
            bool trailing = false;
            for (std::size_t k = 1; k < parser.getRoot()->getIFDCount(); ++k)
                trailing = trailing || parser.getRoot()->getIFD(k).getOffset() == offset;
            if (trailing)
                continue;
        }
        EXPECT_TRUE(known) << "ours, not exiftool's: " << describe(ours[i]);
    }
    std::vector<std::string> missing;
    for (const Directory& d : theirs)
        if (std::none_of(ours.begin(), ours.end(), [&](const Directory& o) { return sameEntries(d, o); }))
            missing.push_back(d.name);
    return missing;
}

std::filesystem::path corpusDir()
{
    return std::filesystem::path(KV_CORPUS_DIR);
}

} // namespace

TEST(TiffRealFiles, LibtiffWrittenFilesMeasureToTheirLengthAndMatchTiffdump)
{
    for (const std::string& tool : {kConvert, kTiffcp, kTiffdump})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    const std::string a = folder.file("a.tif");
    const std::string b = folder.file("b.tif");
    ASSERT_EQ(runTool({kConvert, "-size", "40x30", "gradient:red-blue", a}), 0);
    ASSERT_EQ(runTool({kConvert, "-size", "33x17", "gradient:green-yellow", "-depth", "8", b}), 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> inputs;
        std::size_t directories;
    };
    const Case cases[] = {
        {"two directories", {}, {a, b}, 2},
        {"tiled", {"-t", "-w", "16", "-l", "16"}, {a}, 1},
        {"big-endian LZW strips of 3 rows", {"-B", "-c", "lzw", "-r", "3"}, {a, b}, 2},
        {"tiled deflate, three directories", {"-c", "zip", "-t", "-w", "32", "-l", "32"}, {a, b, a}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.file("out.tif");
        std::filesystem::remove(out);
        std::vector<std::string> command = {kTiffcp};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), c.inputs.begin(), c.inputs.end());
        command.push_back(out);
        ASSERT_EQ(runTool(command), 0);
        const std::vector<std::uint8_t> bytes = readWholeFile(out);
        MemoryDataView view(bytes);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        EXPECT_EQ(parser.getRoot()->getIFDCount(), c.directories);
        EXPECT_EQ(parser.getDataEnd(), bytes.size());
        expectSameChainAsTiffdump(parser, out);

        // The same file on a medium, between foreign bytes.
        std::vector<std::uint8_t> medium = bytes;
        medium.insert(medium.begin(), 70001, 0x4D);
        medium.resize(medium.size() + 5000, 0x49);
        MemoryDataView mediumView(medium);
        TiffParser onMedium(mediumView, 70001);
        ASSERT_EQ(onMedium.parse(), 0u);
        EXPECT_EQ(onMedium.getDataEnd(), bytes.size());
    }
}

// The TIFFs and TIFF-based raws of the corpus: the tree holds every directory, entry and
// value position that exiftool -v3 and tiffdump show, and nothing else.
TEST(TiffRealFiles, CorpusTiffsAndRawsMatchTiffdumpAndExiftool)
{
    const std::filesystem::path corpus = corpusDir();
    if (!std::filesystem::is_directory(corpus / "camera-jpeg" / "tiff"))
        KV_SKIP_OR_FAIL() << "no sample corpus at " << corpus;
    for (const std::string& tool : {kTiffdump, kExiftool})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    struct Sample {
        std::filesystem::path path;
        bool measuredWhole; // the basic data end is the file's length (no camera-specific rule)
    };
    std::vector<Sample> samples;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / "camera-jpeg" / "tiff"))
        if (entry.path().extension() == ".tiff")
            samples.push_back({entry.path(), true});
    for (const char* name : {"Nikon.nef", "DNG.dng", "ExifTool.tif", "GeoTiff.tif"})
        samples.push_back({corpus / "format-samples" / name, true});
    samples.push_back({corpus / "format-samples" / "CanonRaw.cr2", false});
    ASSERT_GE(samples.size(), 10u);

    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.path.string());
        const std::vector<std::uint8_t> bytes = readWholeFile(sample.path.string());
        MemoryDataView view(bytes);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        if (sample.measuredWhole)
            EXPECT_EQ(parser.getDataEnd(), bytes.size());
        else
            EXPECT_LE(parser.getDataEnd(), bytes.size());
        expectSameChainAsTiffdump(parser, sample.path.string());
        const auto theirs = exiftoolDirectories({sample.path.string()});
        for (const std::string& name : compareWithExiftool(parser, 0, theirs.begin()->second, false)) {
            // Reached through entries the reader does not follow: Nikon Capture data and
            // the maker notes inside DNG private data.
            EXPECT_TRUE(name == "NikonCaptureOffsets" ||
                        (sample.path.extension() == ".dng" && name == "MakerNotes"))
                << "exiftool's, not ours: " << name;
        }
    }
}

// The Exif blocks of the corpus's camera JPEGs, many makers' maker notes among them.
TEST(TiffRealFiles, CorpusExifBlocksMatchExiftool)
{
    const std::filesystem::path corpus = corpusDir();
    if (!std::filesystem::is_directory(corpus / "format-samples"))
        KV_SKIP_OR_FAIL() << "no sample corpus at " << corpus;
    if (!toolExists(kExiftool))
        KV_SKIP_OR_FAIL() << kExiftool << " is not installed (scripts/setup.sh installs it)";
    // Maker notes of layouts the reader knows (Nikon, Olympus, Pentax "AOC", Sony, Panasonic,
    // and bare IFDs as Canon, Casio and Minolta write them).
    const std::set<std::string> makerNotesRead = {
        "Nikon.jpg", "NikonD70.jpg", "NikonD2Hs.jpg", "Nikon_COOLPIX_P1.jpg", "Olympus.jpg", "Olympus2.jpg",
        "OlympusE1.jpg", "Pentax.jpg", "Casio.jpg", "Minolta.jpg", "Panasonic.jpg", "Panasonic_DMC-FZ30.jpg",
        "Sony.jpg", "Canon.jpg", "Canon_PowerShot_S40.jpg", "Canon_DIGITAL_IXUS_400.jpg"};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / "format-samples"))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(corpus / "camera-jpeg" / "jpg"))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    std::vector<std::string> names;
    for (const auto& path : files)
        names.push_back(path.string());
    const auto exiftool = exiftoolDirectories(names);
    std::size_t compared = 0;
    std::set<std::string> makerNotesSeen;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::vector<std::uint8_t> bytes = readWholeFile(path.string());
        MemoryDataView view(bytes);
        JPEGParser jpeg(view);
        if (jpeg.parse(plSize | plFileType | plMetadata) == prFailed || jpeg.getExifSegment() == 0)
            continue;
        const std::uint64_t tiffStart = jpeg.getExifSegment() + 10;
        TiffParser parser(view, tiffStart);
        ASSERT_NE(parser.parse(), 2u);
        ++compared;
        const std::string name = path.filename().string();
        const bool notesExpected = makerNotesRead.count(name) != 0;
        const auto theirs = exiftool.find(path.string());
        ASSERT_NE(theirs, exiftool.end());
        for (const std::string& missing : compareWithExiftool(parser, tiffStart, theirs->second, true)) {
            if (missing == "MakerNotes")
                EXPECT_FALSE(notesExpected) << "maker notes not read";
            else
                EXPECT_FALSE(isStandardDirectory(missing)) << "exiftool's, not ours: " << missing;
        }
        if (notesExpected)
            makerNotesSeen.insert(name);
    }
    EXPECT_GT(compared, 50u);
    EXPECT_EQ(makerNotesSeen, makerNotesRead);
}
