// What a file's own bytes prove of a run guessed from its first cluster: files made by real
// tools (ImageMagick, sox, ffmpeg) measure to their size when the run holds them whole and
// the next file's bytes follow; a run whose bytes after the first piece are another file's
// (a photo in two pieces read as one) is not proven; random bytes say nothing.

#include "engine/src/FileSystems/GuessedExtentProof.h"

#include "core/src/MemoryDataView.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using FileSystems::GuessedExtentProof;

struct Made {
    const char* name;
    const char* tool;
    std::vector<std::string> argv;  // the output file's path is appended
};

// Larger than two clusters of 2 KiB, so that a first piece leaves some of the file out.
const Made kMade[] = {
    {"photo.jpg", "convert", {"convert", "-size", "160x120", "plasma:fractal", "-quality", "90"}},
    {"picture.png", "convert", {"convert", "-size", "96x96", "plasma:fractal"}},
    {"picture.tif", "convert", {"convert", "-size", "64x64", "plasma:fractal", "-compress", "none"}},
    {"sound.wav", "sox", {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-", "synth", "0.6", "sine", "440"}},
    {"clip.mp4", "ffmpeg",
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
        if (std::string(made.name) != "sound.wav")
            EXPECT_EQ(measure(whole, file.size()), GuessedExtentProof::Verdict::Proven);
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
