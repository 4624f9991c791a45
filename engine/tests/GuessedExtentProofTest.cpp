// What a file's own bytes prove of a run guessed from its first cluster: files made by real
// tools (ImageMagick, sox, ffmpeg) whose kind's check reads every byte prove the run when it
// holds them whole and the next file's bytes follow; kinds checked by their structure alone
// never prove it; a run whose bytes after the first piece, or in its middle, are another
// file's is not proven; random bytes say nothing.

#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/FAT/GuessedExtentProof.h"
#include "engine/src/FileSystems/FAT/GuessedRuns.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include "core/src/MemoryDataView.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using FileSystems::GuessedExtentProof;

struct Made {
    const char* name;
    const char* tool;
    std::vector<std::string> argv; // the output file's path is appended
};

// Larger than two clusters of 2 KiB, so that a first piece leaves some of the file out.
const Made kMade[] = {
    {"photo.jpg", "convert", {"convert", "-size", "160x120", "plasma:fractal", "-quality", "90"}},
    {"picture.png", "convert", {"convert", "-size", "96x96", "plasma:fractal"}},
    {"picture.tif", "convert", {"convert", "-size", "64x64", "plasma:fractal", "-compress", "none"}},
    {"sound.wav", "sox", {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-", "synth", "0.6", "sine", "440"}},
    // MPEG-4 Visual: its decoder sees every byte (H.264's does not, and proves nothing).
    {"clip.mp4",
     "ffmpeg",
     {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v",
      "mpeg4", "-y"}},
};

std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<std::uint8_t> make(const Made& made, const std::string& folder)
{
    std::vector<std::string> argv = made.argv;
    const std::string path = folder + "/" + made.name;
    // The output goes where the arguments hold "-" (sox), else last.
    const auto dash = std::find(argv.begin(), argv.end(), "-");
    if (dash != argv.end())
        *dash = path;
    else
        argv.push_back(path);
    if (KvTest::runTool(argv) != 0)
        return {};
    return KvTest::readWholeFile(path);
}

GuessedExtentProof::Verdict measure(std::vector<std::uint8_t> bytes, std::uint64_t size)
{
    Utils::MemoryDataView view(std::move(bytes), 1);
    return GuessedExtentProof::measure(view, size, 2048);
}

TEST(GuessedExtentProof, ToolMadeFilesProveTheirRunAndNotARunWithAnotherFilesMiddle)
{
    KvTest::TempFolder work("guessed-extent");
    for (const Made& made : kMade) {
        SCOPED_TRACE(made.name);
        if (!KvTest::toolExists(made.tool))
            KV_SKIP_OR_FAIL() << made.tool << " is not installed (scripts/setup.sh installs it)";
        const std::vector<std::uint8_t> file = make(made, work.path());
        ASSERT_GT(file.size(), 4096u) << made.name << " was not made, or is too small";
        // Whole, and the next file's bytes behind it.
        std::vector<std::uint8_t> whole = file;
        const std::vector<std::uint8_t> next = randomBytes(4096, 3);
        whole.insert(whole.end(), next.begin(), next.end());
        // Only a check that reads every byte (a picture decoded, every chunk's CRC, every
        // sample of a film decoded) proves the run. A TIFF's offsets are its structure
        // alone, and a WAV's size is its header's: their bytes neither prove the run nor
        // speak against it.
        const std::string name = made.name;
        const bool everyByte = name == "photo.jpg" || name == "picture.png" || name == "clip.mp4";
        const GuessedExtentProof::Verdict expected =
            everyByte ? GuessedExtentProof::Verdict::Proven : GuessedExtentProof::Verdict::Silent;
        EXPECT_EQ(measure(whole, file.size()), expected);
        // The same, its middle another file's (a later file, since deleted, overwrote it):
        // the structure at its head and tail still lands right, but the run is not proven.
        std::vector<std::uint8_t> middle = whole;
        const std::vector<std::uint8_t> foreign = randomBytes(2048, 7);
        std::copy(foreign.begin(), foreign.end(), middle.begin() + 2048);
        EXPECT_NE(measure(middle, file.size()), GuessedExtentProof::Verdict::Proven);
        // Its first 2 KiB, then the middle of another file of the same kind.
        std::vector<std::uint8_t> twoPieces(file.begin(), file.begin() + 2048);
        const std::vector<std::uint8_t> other = randomBytes(file.size() + 4096, 5);
        twoPieces.insert(twoPieces.end(), other.begin(), other.end());
        EXPECT_NE(measure(twoPieces, file.size()), GuessedExtentProof::Verdict::Proven);
        // A size that claims more than the file holds.
        EXPECT_NE(measure(whole, file.size() + 2048), GuessedExtentProof::Verdict::Proven);
    }
}

TEST(GuessedExtentProof, BytesNoRecognizerMeasuresSayNothing)
{
    EXPECT_EQ(measure(randomBytes(8192, 9), 6000), GuessedExtentProof::Verdict::Silent);
    std::vector<std::uint8_t> text(8192, 'a');
    EXPECT_EQ(measure(text, 6000), GuessedExtentProof::Verdict::Silent);
    EXPECT_EQ(measure({}, 6000), GuessedExtentProof::Verdict::Silent);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Guessed runs placed on a volume (clusters of 2 KiB, numbered from 2): a run is vouched for
// by its own bytes alone, never by what follows it.

namespace {

using FileSystems::GuessedRuns;
using FileSystems::VolumeObjectImpl;

constexpr std::uint64_t kCluster = 2048;

struct PlacedFile {
    const char* name;
    std::uint32_t first;
    std::uint64_t clusters; // the size is this many clusters less 100 bytes
    bool deleted;
};

// Places the files (in this order), their bytes saying `verdict` of every run, and answers
// each one's doubt ("" when vouched for) and how many bytes its runs hold.
std::vector<std::pair<std::string, std::uint64_t>>
placeFiles(const std::vector<PlacedFile>& files,
           GuessedExtentProof::Verdict verdict = GuessedExtentProof::Verdict::Silent)
{
    std::vector<std::unique_ptr<VolumeObjectImpl>> objects;
    GuessedRuns guessed;
    for (const PlacedFile& file : files) {
        objects.push_back(std::make_unique<VolumeObjectImpl>(nullptr, false));
        objects.back()->deleted = file.deleted;
        objects.back()->size = file.clusters * kCluster - 100;
        guessed.addStart(file.first, !file.deleted);
        guessed.addGuess(*objects.back(), file.first, GuessedRuns::kNone);
    }
    // A FAT16 volume of zeros, its data area from sector 100: no cluster holds directory
    // entries, and each run's bytes say `verdict`.
    FileSystems::FileSystemInfo layout;
    layout.kind = FileSystems::fsFAT16;
    layout.blockSize = kCluster;
    layout.blockCount = 10000;
    layout.relativeDataSector = 100;
    Utils::MemoryDataView view(std::vector<std::uint8_t>(1 << 20, 0));
    FileSystems::FATVolume volume(view, layout);
    volume.reset();
    using FileInf::FindVerdict;
    guessed.place(volume,
                  {FindVerdict::notVerified("shared"), FindVerdict::notVerified("lost"),
                   FindVerdict::contradicted(FindVerdict::kUnknown, "contradicted"), FindVerdict::notVerified("unproven")},
                  [verdict](std::uint64_t, std::uint64_t, std::uint64_t) { return GuessedExtentProof::Deferred{verdict, {}}; });
    std::vector<std::pair<std::string, std::uint64_t>> outcome;
    for (const auto& object : objects) {
        std::uint64_t bytes = 0;
        for (const auto& run : object->runs)
            bytes += run.second;
        outcome.emplace_back(object->isInDoubt() ? object->verdict.getWhy() : "", bytes);
    }
    return outcome;
}

TEST(GuessedRuns, WhatFollowsARunNeverProvesItOnlyItsOwnBytesDo)
{
    // Contiguous files, each run ending where the next file begins: what follows says
    // nothing of the clusters between, deleted or live. A live file of one cluster lies
    // where its entry says; a deleted one's cluster may have been written since.
    const std::vector<PlacedFile> files = {
        {"A", 4, 3, false}, {"B", 7, 5, true}, {"C", 12, 2, false}, {"D", 14, 1, false}, {"E", 15, 1, true}};
    const auto silent = placeFiles(files);
    EXPECT_EQ(silent[0].first, "unproven");
    EXPECT_EQ(silent[1].first, "unproven");
    EXPECT_EQ(silent[2].first, "unproven");
    EXPECT_EQ(silent[3].first, "");
    EXPECT_EQ(silent[4].first, "unproven");
    const auto contradicted = placeFiles(files, GuessedExtentProof::Verdict::Contradicted);
    EXPECT_EQ(contradicted[1].first, "contradicted");
    // Bytes that prove their runs are vouched for, the bytes each run holds as before.
    const auto proven = placeFiles(files, GuessedExtentProof::Verdict::Proven);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(proven[i].first, "") << i;
        EXPECT_EQ(proven[i].second, files[i].clusters * kCluster - 100) << i;
    }
    // A run is cut where another entry's data begin, and comes out partial by its length
    // whatever its bytes say.
    const auto cut = placeFiles({{"R0", 4, 6, false}, {"P0", 7, 5, false}}, GuessedExtentProof::Verdict::Proven);
    EXPECT_EQ(cut[0].second, 3 * kCluster);
    EXPECT_EQ(cut[1].first, "");
    EXPECT_EQ(cut[1].second, 5 * kCluster - 100);
}

TEST(GuessedRuns, ALiveFileOwnsItsFirstClusterAgainstDeletedEntries)
{
    // A photo written where a deleted filler began: the filler is in doubt, the photo is not.
    // Two live entries that name one cluster are both in doubt.
    const auto outcome = placeFiles({{"photo", 4, 3, false}, {"filler", 4, 3, true}, {"next", 7, 1, false}},
                                    GuessedExtentProof::Verdict::Proven);
    EXPECT_EQ(outcome[0].first, "");
    EXPECT_EQ(outcome[0].second, 3 * kCluster - 100);
    EXPECT_EQ(outcome[1].first, "shared");
    const auto twoLive = placeFiles({{"one", 20, 2, false}, {"two", 20, 2, false}, {"after", 22, 1, false}},
                                    GuessedExtentProof::Verdict::Proven);
    EXPECT_EQ(twoLive[0].first, "shared");
    EXPECT_EQ(twoLive[1].first, "shared");
}

} // namespace
