// The pool that checks found files beside the scan: a stop (its stop flag, a cancel) drops
// the checks not begun and ends those running, and no check it stops says anything of the
// file; what each check will take is read before it is queued.

#include "recognition/src/Checks/CheckPool.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace FileInf;
using KvTest::CachedFixture;
using KvTest::kFfmpeg;
using KvTest::MemoryDataView;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A Motion JPEG film (its decoder sees every byte: proven whole) and an H.264 one.
const CachedFixture& films()
{
    static const CachedFixture fixture = [] {
        const std::vector<std::string> mjpeg = {
            kFfmpeg, "-v",    "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1",
            "-c:v",  "mjpeg", "-q:v",  "3",  "-y"};
        const std::vector<std::string> h264 = {
            kFfmpeg,    "-v",      "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1",
            "-pix_fmt", "yuv420p", "-y"};
        std::string recipe = "check pool films v1\n";
        for (const std::string& arg : mjpeg)
            recipe += arg + " ";
        for (const std::string& arg : h264)
            recipe += arg + " ";
        return KvTest::cachedFixture(
            "check-pool-films", recipe, {kFfmpeg}, [&](const std::string& folder) -> std::string {
                for (const auto& [argv, name] : {std::pair{mjpeg, "film.mov"}, std::pair{h264, "film.mp4"}}) {
                    std::vector<std::string> command = argv;
                    command.push_back(folder + "/" + name);
                    const KvTest::ToolResult ran = KvTest::runToolWith(command, {});
                    if (ran.exitCode != 0)
                        return "could not make " + std::string(name) + ": " + ran.err;
                }
                return {};
            });
    }();
    return fixture;
}

#define KV_REQUIRE_FILMS()                                                                                             \
    if (!KvTest::toolExists(kFfmpeg))                                                                                  \
        KV_SKIP_OR_FAIL() << "ffmpeg is not installed (scripts/setup.sh installs it)";                                 \
    ASSERT_EQ(films().problem, "")

Bytes film(const char* name)
{
    return KvTest::readWholeFile(films().folder + "/" + name);
}

} // namespace

// With the stop flag up, the checks queued are answered at once, stopped, none of them run.
TEST(CheckPool, AStopFlagUpDropsEveryCheckWithoutRunningIt)
{
    KV_REQUIRE_FILMS();
    std::atomic<bool> stop{true};
    CheckPool pool(2, nullptr, &stop);
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < 4; ++i)
        tickets.push_back(pool.submit(ctQuickTime, ftMOV, film("film.mov")));
    for (const std::uint64_t ticket : tickets)
        EXPECT_TRUE(pool.take(ticket).wasStopped());
    EXPECT_TRUE(pool.stopped());
}

// A cancel raised while the pool works stops it: every check ends, those not begun dropped,
// and none that stopped says anything of its film (a whole film is never contradicted).
TEST(CheckPool, ACancelWhileChecksRunEndsThemAllAndContradictsNone)
{
    KV_REQUIRE_FILMS();
    std::atomic<bool> cancel{false};
    CheckPool pool(1, &cancel);
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < 8; ++i)
        tickets.push_back(pool.submit(ctQuickTime, ftMOV, film("film.mov")));
    cancel.store(true);
    for (const std::uint64_t ticket : tickets) {
        const IntegrityOutcome outcome = pool.take(ticket);
        EXPECT_TRUE(outcome.verdict == IntegrityVerdict::Proven || outcome.wasStopped()) << outcome.reason;
    }
    // The pool takes no more.
    EXPECT_TRUE(pool.take(pool.submit(ctQuickTime, ftMOV, film("film.mov"))).wasStopped());
}

// What a film's check takes is read from its description before it runs: its decoder's
// pictures, none for a kind without a cost.
TEST(CheckPool, AFilmsCostIsItsDecodersPicturesReadBeforeItsCheck)
{
    KV_REQUIRE_FILMS();
    const Bytes h264 = film("film.mp4");
    MemoryDataView view(h264, 1);
    const IntegrityCheckRow& row = *IntegrityCheck::rowFor(ctQuickTime, ftMP4);
    const std::uint64_t cost = IntegrityCheck::cost(row, view, h264.size());
    // 320x240 in whole macroblocks, 4:2:0 and a byte of tables per sample, in a buffer of a
    // few pictures.
    const std::uint64_t picture = 320 * 240 * 6 / 4 + 320 * 240;
    EXPECT_GE(cost, 2 * picture);
    EXPECT_LE(cost, 18 * picture);
    const Bytes png(64, 0x89);
    MemoryDataView noCost(png, 1);
    EXPECT_EQ(IntegrityCheck::cost(*IntegrityCheck::rowFor(ctPortableNetworkGraphics, ftPNG), noCost, png.size()), 0u);
    // The pool checks it all the same.
    CheckPool pool(1);
    EXPECT_NE(pool.take(pool.submit(ctQuickTime, ftMP4, h264)).verdict, IntegrityVerdict::Contradicted);
}
