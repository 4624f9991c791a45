// What a file's own bytes prove of a run guessed from its first cluster: files made by real
// tools (ImageMagick, sox, ffmpeg) measure to their size when the run holds them whole and
// the next file's bytes follow; a run whose bytes after the first piece are another file's
// (a photo in two pieces read as one) is not proven; random bytes say nothing.

#include "engine/src/FileSystems/GuessedExtentProof.h"
#include "engine/src/FileSystems/GuessedRuns.h"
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
    {"clip.mp4",
     "ffmpeg",
     {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-pix_fmt",
      "yuv420p", "-y"}},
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
        // A WAV's size is its header's alone: nothing is read near its end.
        if (std::string(made.name) != "sound.wav") {
            EXPECT_EQ(measure(whole, file.size()), GuessedExtentProof::Verdict::Proven);
        }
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
// Guessed runs placed on a volume without a believed FAT (clusters of 2 KiB, numbered from
// 2; bytes no recognizer measures): what follows a run proves it only while the live files'
// guesses fit.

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

// Places the files (in this order) and answers each one's doubt ("" when vouched for) and
// how many bytes its runs hold.
std::vector<std::pair<std::string, std::uint64_t>> placeFiles(const std::vector<PlacedFile>& files,
                                                              bool fatBelieved = false,
                                                              std::vector<std::uint64_t> zeroClusters = {},
                                                              std::vector<std::uint64_t> unknownClusters = {})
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
    GuessedRuns::Volume volume;
    volume.clusterBytes = kCluster;
    volume.clusterToSector = [](std::uint64_t cluster) { return (cluster - 2) * 4 + 100; };
    volume.clustersBeforeDirectory = [](std::uint64_t, std::uint64_t count) { return count; };
    volume.addRun = [](VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length) {
        file.runs.emplace_back(offset, length);
    };
    volume.measure = [](std::uint64_t, std::uint64_t, std::uint64_t) {
        return FileSystems::GuessedExtentProof::Verdict::Silent;
    };
    // Clusters of zeros end a run (as never-written space does).
    volume.endsRun = [zeroClusters](std::uint64_t cluster) {
        return std::find(zeroClusters.begin(), zeroClusters.end(), cluster) != zeroClusters.end();
    };
    volume.fatBelieved = fatBelieved;
    // Clusters whose FAT words were lost in every copy.
    volume.unknownIn = [unknownClusters](std::uint64_t first, std::uint64_t count) {
        return std::any_of(unknownClusters.begin(), unknownClusters.end(),
                           [&](std::uint64_t cluster) { return cluster >= first && cluster - first < count; });
    };
    guessed.place(volume, {"shared", "lost", "contradicted", "unproven"});
    std::vector<std::pair<std::string, std::uint64_t>> outcome;
    for (const auto& object : objects) {
        std::uint64_t bytes = 0;
        for (const auto& run : object->runs)
            bytes += run.second;
        outcome.emplace_back(object->doubt ? object->doubt : "", bytes);
    }
    return outcome;
}

TEST(GuessedRuns, WhatFollowsARunProvesItOnlyWhileTheLiveGuessesFit)
{
    // R0 (clusters 4-6 and 10-12) and P0 (7-9 and 13-14), live, as a camera leaves them
    // after deletions; P0's guess 7-11 ends where F5 begins. R0's guess is cut at P0's first
    // cluster: P0's run is not proven, nor F5's, though each ends at a first cluster.
    const auto cutByLive = placeFiles(
        {{"R0", 4, 6, false}, {"P0", 7, 5, false}, {"F5", 12, 3, false}, {"S0", 20, 1, false}, {"E", 15, 2, false}});
    EXPECT_EQ(cutByLive[0].first, ""); // cut short: partial by its length
    EXPECT_EQ(cutByLive[0].second, 3 * kCluster);
    EXPECT_EQ(cutByLive[1].first, "unproven");
    EXPECT_EQ(cutByLive[2].first, "unproven");
    // A live file of one cluster lies where its entry says.
    EXPECT_EQ(cutByLive[3].first, "");
    EXPECT_EQ(cutByLive[3].second, kCluster - 100);
    // Contiguous files of a card whose live guesses all fit prove themselves by what follows.
    const auto fitting = placeFiles({{"A", 4, 3, false}, {"B", 7, 5, false}, {"C", 12, 2, false}, {"D", 14, 1, false}});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fitting[i].first, "") << i;
        EXPECT_EQ(fitting[i].second, (i == 0 ? 3 : i == 1 ? 5 : 2) * kCluster - 100) << i;
    }
    // A live file cut only by a deleted entry's first cluster (it went round data since let
    // go): the live runs keep their proof, the deleted ones lose it, for their clusters may
    // hold the live file's rest.
    const auto cutByDeleted = placeFiles(
        {{"L", 4, 5, false}, {"gone", 6, 3, true}, {"M", 9, 3, false}, {"N", 12, 2, false}, {"O", 14, 1, false}});
    EXPECT_EQ(cutByDeleted[0].second, 2 * kCluster);
    EXPECT_EQ(cutByDeleted[1].first, "unproven");
    EXPECT_EQ(cutByDeleted[2].first, "");
    EXPECT_EQ(cutByDeleted[3].first, "");
    // Zeros after a live run prove it there only past everything claimed: a clip's padding
    // inside the card is no unwritten space. Past the last file they do.
    const auto zeros = placeFiles(
        {{"L", 4, 5, false}, {"gone", 6, 3, true}, {"clip", 20, 3, false}, {"last", 30, 2, false}}, false, {23, 32});
    EXPECT_EQ(zeros[2].first, "unproven");
    EXPECT_EQ(zeros[3].first, "");
    // Where a FAT is believed, the guesses are deleted files' runs over free clusters, and
    // what follows proves them.
    const auto believed = placeFiles({{"R0", 4, 6, false}, {"P0", 7, 5, false}, {"F5", 12, 3, false}}, true);
    EXPECT_EQ(believed[1].first, "");
}

TEST(GuessedRuns, ARunOverClustersWhoseFATWordsWereLostIsProvenOnlyByItsOwnBytes)
{
    // A believed FAT whose sector over clusters 5-6 is lost in both copies: a live file
    // guessed over them from cluster 4 ends where the next file begins, which says nothing
    // of what lies between (a file whose entry went with a folder sector may lie there).
    // Live or deleted, the run is not vouched for; over clusters the FAT still answers, what
    // follows proves it as before.
    const std::vector<PlacedFile> files = {{"live", 4, 5, false}, {"gone", 9, 3, true}, {"next", 12, 2, false}};
    const auto lost = placeFiles(files, true, {14}, {5, 6, 10});
    EXPECT_EQ(lost[0].first, "unproven");
    EXPECT_EQ(lost[1].first, "unproven");
    EXPECT_EQ(lost[2].first, "");
    const auto answered = placeFiles(files, true, {14});
    for (std::size_t i = 0; i < answered.size(); ++i)
        EXPECT_EQ(answered[i].first, "") << i;
}

TEST(GuessedRuns, ALiveFileOwnsItsFirstClusterAgainstDeletedEntries)
{
    // A photo written where a deleted filler began: the filler is in doubt, the photo is not.
    // Two live entries that name one cluster are both in doubt.
    const auto outcome = placeFiles({{"photo", 4, 3, false}, {"filler", 4, 3, true}, {"next", 7, 1, false}});
    EXPECT_EQ(outcome[0].first, "");
    EXPECT_EQ(outcome[0].second, 3 * kCluster - 100);
    EXPECT_EQ(outcome[1].first, "shared");
    const auto twoLive = placeFiles({{"one", 20, 2, false}, {"two", 20, 2, false}, {"after", 22, 1, false}});
    EXPECT_EQ(twoLive[0].first, "shared");
    EXPECT_EQ(twoLive[1].first, "shared");
}

} // namespace
