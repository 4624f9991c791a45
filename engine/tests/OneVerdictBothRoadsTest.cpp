// One verdict from both roads. Files of every kind that carries a check, made by real tools
// (ImageMagick, zip, pandoc, ffmpeg, sox, Ghostscript), lie on small FAT16 cards (mkfs.vfat,
// mcopy) and are deleted (mdel), so that the file-system scan guesses each one's run from
// its first cluster; the content scan finds them on the same card. Three cards: the files
// whole; each with a cluster of random bytes in its middle (a later file, since deleted,
// overwrote it); each cut short. A file comes back whole from the file-system road only
// when a check that reads every byte proves it, and then with its own bytes; neither road
// writes whole a file with a foreign cluster inside or cut short where its kind's check
// sees the fault.

#include "ToolMadeFATFiles.h"

#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using FATFiles::run;
using KvTest::OfferedFile;
using KvTest::RecordingListener;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCluster = 2048;

struct Kind {
    const char* name; // the file's name on the card, 8.3
    std::vector<std::string> command; // OUT: the file's path; DIR/: the fixture folder's
    // Its check reads every byte: a whole file is proven, and written whole by both roads.
    bool everyByte;
    // The check finds a cluster of random bytes in its middle on the content road; a check
    // of structure alone does not where the piece bends no structure (a film's media data,
    // a TIFF's strip, a WAV's samples).
    bool seesForeignCluster;
    // The content road's measure of it cut short ends where the cut does, or its check
    // sees the cut; a WAV's length is its header's.
    bool seesCut;
};

const Kind kKinds[] = {
    {"PHOTO.JPG", {"convert", "-size", "320x240", "plasma:fractal", "-seed", "31", "-quality", "90", "OUT"}, true, true,
     true},
    {"PICTURE.PNG", {"convert", "-size", "128x128", "plasma:fractal", "-seed", "32", "OUT"}, true, true, true},
    {"ARCHIVE.ZIP", {"zip", "-q", "-X", "-j", "OUT", "DIR/notes.txt", "DIR/digits.txt"}, true, true, true},
    {"LETTER.DOC", {"pandoc", "DIR/notes.md", "-o", "OUT.docx"}, true, true, true},
    {"LETTER.ODT", {"pandoc", "DIR/notes.md", "-o", "OUT"}, true, true, true},
    // H.264: its decoder ends a slice without saying where, so its check only contradicts.
    {"CLIP.MP4",
     {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-pix_fmt", "yuv420p",
      "-y", "OUT"},
     false, true, true},
    {"CLIP.MOV",
     {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-pix_fmt", "yuv420p",
      "-f", "mov", "-y", "OUT"},
     false, true, true},
    {"CLIP4.MP4",
     {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-c:v", "mpeg4", "-y",
      "OUT"},
     true, true, true},
    {"CLIP.AVI",
     {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "mjpeg", "-y",
      "OUT"},
     true, true, true},
    {"SOUND.WAV", {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "OUT", "synth", "1.2", "sine", "440"}, false, false,
     false},
    {"PICTURE.TIF", {"convert", "-size", "96x96", "plasma:fractal", "-seed", "33", "-compress", "none", "OUT"}, false,
     false, true},
    {"PAPER.PDF",
     {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompressPages=false", "-sOutputFile=OUT", "DIR/pages.ps"}, true,
     false, true},
};

enum class Damage { None, ForeignCluster, CutShort };
const char* const kCardNames[] = {"whole", "foreign", "cut"};

std::string inputText(const std::string& name)
{
    std::mt19937 random(34);
    std::string text;
    if (name == "digits.txt") {
        for (int i = 0; i < 30000; ++i)
            text += static_cast<char>('0' + random() % 10);
    } else if (name == "pages.ps") {
        text = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
        for (int page = 0; page < 6; ++page) {
            for (int line = 0; line < 50; ++line)
                text += "72 " + std::to_string(760 - 13 * line) + " moveto (Page " + std::to_string(page) + ", line " +
                        std::to_string(line) + ": " + std::to_string(random()) + ") show\n";
            text += "showpage\n";
        }
    } else {
        const bool markdown = name == "notes.md";
        if (markdown)
            text = "# Notes\n\n";
        for (int i = 0; i < 300; ++i)
            text += "Line " + std::to_string(i) + " of the notes, " + std::to_string(random()) + (markdown ? "\n\n" : "\n");
    }
    return text;
}

std::vector<std::string> commandFor(const Kind& kind, const std::string& folder)
{
    std::vector<std::string> argv = kind.command;
    for (std::string& arg : argv) {
        if (const std::size_t out = arg.find("OUT"); out != std::string::npos)
            arg.replace(out, 3, folder + "/made/" + kind.name);
        if (arg.rfind("DIR/", 0) == 0)
            arg = folder + "/" + arg.substr(4);
    }
    return argv;
}

// The file as the card holds it, damaged: a cluster of random bytes halfway in, or its
// first three fifths (not ending on a cluster's border).
Bytes damaged(const Bytes& file, Damage damage)
{
    Bytes bytes = file;
    if (damage == Damage::ForeignCluster) {
        std::mt19937 random(35);
        const std::size_t at = file.size() / kCluster / 2 * kCluster;
        for (std::size_t i = at; i < at + kCluster && i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(random());
    } else if (damage == Damage::CutShort) {
        bytes.resize(file.size() * 3 / 5 / kCluster * kCluster + 777);
    }
    return bytes;
}

std::string makeCards(const std::string& dir)
{
    std::filesystem::create_directories(dir + "/made");
    for (const char* input : {"notes.txt", "digits.txt", "notes.md", "pages.ps"}) {
        const std::string text = inputText(input);
        if (!KvTest::writeWholeFile(dir + "/" + input, Bytes(text.begin(), text.end())))
            return std::string("cannot write ") + input;
    }
    for (const Kind& kind : kKinds) {
        if (const std::string problem = run(commandFor(kind, dir)); !problem.empty())
            return problem;
        const std::string made = dir + "/made/" + kind.name;
        // pandoc names its output by the extension it writes.
        if (std::filesystem::exists(made + ".docx"))
            std::filesystem::rename(made + ".docx", made);
        if (KvTest::readWholeFile(made).size() < 4 * kCluster)
            return std::string(kind.name) + " is smaller than four clusters";
    }
    for (std::size_t card = 0; card < std::size(kCardNames); ++card) {
        const std::string image = dir + "/" + kCardNames[card] + ".img";
        const std::string files = dir + "/" + kCardNames[card];
        std::filesystem::create_directories(files);
        for (const Kind& kind : kKinds)
            if (!KvTest::writeWholeFile(files + "/" + kind.name,
                                        damaged(KvTest::readWholeFile(dir + "/made/" + kind.name),
                                                static_cast<Damage>(card))))
                return "cannot write a damaged file";
        for (const auto& step : {std::vector<std::string>{"truncate", "-s", "16M", image},
                                 std::vector<std::string>{"mkfs.vfat", "-F", "16", "-s", "4", "-n", "CARD", image}})
            if (const std::string problem = run(step); !problem.empty())
                return problem;
        for (const Kind& kind : kKinds)
            if (const std::string problem = run({"mcopy", "-i", image, files + "/" + kind.name, "::/"});
                !problem.empty())
                return problem;
        for (const Kind& kind : kKinds)
            if (const std::string problem = run({"mdel", "-i", image, std::string("::/") + kind.name}); !problem.empty())
                return problem;
    }
    return {};
}

const KvTest::CachedFixture& cards()
{
    static const KvTest::CachedFixture fixture = [] {
        std::string recipe = "one verdict from both roads v1\n";
        for (const char* input : {"notes.txt", "digits.txt", "notes.md", "pages.ps"})
            recipe += inputText(input);
        for (const Kind& kind : kKinds) {
            for (const std::string& arg : commandFor(kind, "F"))
                recipe += arg + " ";
            recipe += "\n";
        }
        return KvTest::cachedFixture("engine-one-verdict", recipe,
                                     {"truncate", "mkfs.vfat", "mcopy", "mdel", "convert", "zip", "pandoc", "ffmpeg",
                                      "sox", "gs"},
                                     makeCards);
    }();
    return fixture;
}

#define KV_REQUIRE_CARDS()                                                                                             \
    for (const char* tool : {"mkfs.vfat", "mcopy", "convert", "zip", "pandoc", "ffmpeg", "sox", "gs"})                \
        if (!KvTest::toolExists(tool))                                                                                 \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                           \
    ASSERT_EQ(cards().problem, "")

struct Back {
    bool found = false;
    bool whole = false; // written, and not in doubt
    Bytes bytes;
    // Its verdict waited for its check when it was found, and what it was when it came back
    // (after its bytes were written).
    bool pendingWhenFound = false;
    FileInf::FindVerdict verdict;
};

// What each road gives back of each kind's file on the card: the file-system road by the
// deleted entry's name (its first letter lost), the content road by the find that begins
// at the file's first byte.
struct Roads {
    std::vector<Back> fileSystem;
    std::vector<Back> content;
};

Back backOf(const OfferedFile& file)
{
    Back back;
    back.found = true;
    back.whole = file.completions == 1 && file.writer && !file.doubtful;
    if (file.writer)
        back.bytes = file.writer->bytes;
    back.pendingWhenFound = file.pendingWhenFound;
    back.verdict = file.verdict;
    return back;
}

Roads scanBothRoads(const std::string& image, Damage damage, std::uint32_t level, std::uint32_t option)
{
    Roads roads;
    const Bytes card = KvTest::readWholeFile(image);
    RecordingListener system;
    EXPECT_EQ(FATFiles::scanAt(image, system, level, option), Utils::resOK);
    RecordingListener content;
    EXPECT_EQ(KvTest::scanImage(image, KV::smContentOverlapping, content), Utils::resOK);
    for (const Kind& kind : kKinds) {
        const std::string name = kind.name;
        Back fs;
        for (const OfferedFile& file : system.files)
            if (file.deleted && file.name.size() == name.size() && file.name.substr(1) == name.substr(1))
                fs = backOf(file);
        roads.fileSystem.push_back(fs);
        // Where the file lies: its first 2 KiB are found once on the card.
        const Bytes bytes = damaged(KvTest::readWholeFile(cards().folder + "/made/" + name), damage);
        const auto at = std::search(card.begin(), card.end(), bytes.begin(), bytes.begin() + kCluster);
        Back found;
        for (const OfferedFile& file : content.files)
            if (at != card.end() && file.deviceOffset == static_cast<std::uint64_t>(at - card.begin()))
                found = backOf(file);
        roads.content.push_back(found);
    }
    return roads;
}

TEST(OneVerdict, AWholeFileIsWholeFromTheFileSystemRoadOnlyWhereItsCheckReadsEveryByte)
{
    KV_REQUIRE_CARDS();
    for (const auto& [level, option] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {2, 2}}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Roads roads = scanBothRoads(cards().folder + "/whole.img", Damage::None, level, option);
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            const Kind& kind = kKinds[k];
            SCOPED_TRACE(kind.name);
            const Bytes file = KvTest::readWholeFile(cards().folder + "/made/" + kind.name);
            ASSERT_TRUE(roads.fileSystem[k].found);
            // Whole only when proven; else in doubt, but with its exact bytes.
            EXPECT_EQ(roads.fileSystem[k].whole, kind.everyByte);
            EXPECT_TRUE(roads.fileSystem[k].bytes == file);
            // The content road writes the file whole, as its check finds no fault.
            ASSERT_TRUE(roads.content[k].found);
            EXPECT_TRUE(roads.content[k].whole);
            EXPECT_TRUE(roads.content[k].bytes == file);
            // Both roads found it first and checked it once its bytes were written: its verdict
            // came as its check says, proven where the check reads every byte, else silent (the
            // file-system road then cannot vouch for the guessed run: not verified).
            using State = FileInf::FindVerdict::State;
            EXPECT_TRUE(roads.content[k].pendingWhenFound);
            EXPECT_EQ(roads.content[k].verdict.getState(), kind.everyByte ? State::Proven : State::Silent);
            if (level == 0) {
                EXPECT_TRUE(roads.fileSystem[k].pendingWhenFound);
                EXPECT_EQ(roads.fileSystem[k].verdict.getState(), kind.everyByte ? State::Proven : State::Silent);
            }
        }
    }
}

TEST(OneVerdict, CorruptFilesWithAForeignClusterOrCutShortAreNotWrittenWhole)
{
    KV_REQUIRE_CARDS();
    for (const Damage damage : {Damage::ForeignCluster, Damage::CutShort}) {
        const char* card = kCardNames[static_cast<int>(damage)];
        SCOPED_TRACE(card);
        const Roads roads = scanBothRoads(cards().folder + "/" + card + ".img", damage, 0, 0);
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            const Kind& kind = kKinds[k];
            SCOPED_TRACE(kind.name);
            // The file-system road never vouches for such a run.
            ASSERT_TRUE(roads.fileSystem[k].found);
            EXPECT_FALSE(roads.fileSystem[k].whole);
            // The content road writes it in doubt, cut, or not at all, where the kind's
            // check sees the fault.
            const bool sees = damage == Damage::ForeignCluster ? kind.seesForeignCluster : kind.seesCut;
            if (sees) {
                EXPECT_FALSE(roads.content[k].whole);
                // Found with its check to come, which contradicted it once its bytes were
                // written, saying where.
                if (roads.content[k].pendingWhenFound) {
                    EXPECT_TRUE(roads.content[k].verdict.isContradicted());
                    EXPECT_NE(roads.content[k].verdict.getWhy(), nullptr);
                }
            }
            EXPECT_FALSE(roads.fileSystem[k].verdict.isPending());
            EXPECT_FALSE(roads.content[k].verdict.isPending());
        }
    }
}

} // namespace
