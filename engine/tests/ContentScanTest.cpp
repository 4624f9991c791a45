#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ToolRunner.h"
#include "ContentScanFixture.h"

#include "engine/src/ScanMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using KvTest::MediumBuilder;
using KvTest::OfferedFile;
using KvTest::ScanFixture;

using KvTest::ContentScan;

TEST_F(ContentScan, EveryPlacedFileComesOutByteForByte)
{
    MediumBuilder builder = scatteredSamples();
    KV::DeviceReference* card = attach(builder);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(engine->setContentOverlapping(false), Utils::resOK);
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    for (const auto& placed : builder.placed) {
        SCOPED_TRACE(placed.file->name);
        const OfferedFile* file = offered(*placed.file);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->foundByContent);
        EXPECT_EQ(file->completions, 1);
        EXPECT_EQ(file->cancellations, 0);
        ASSERT_NE(file->writer, nullptr);
        EXPECT_EQ(file->writer->bytes, placed.file->bytes);
        EXPECT_EQ(file->writer->finishes, 1);
    }
    expectOneResultPerQueuedFile();
    ASSERT_FALSE(listener.progress.empty());
    EXPECT_EQ(listener.progress.back().done, listener.progress.back().total);
    EXPECT_EQ(listener.progress.back().total, builder.bytes()->size());
    EXPECT_FALSE(listener.positions.empty());
    EXPECT_TRUE(listener.defects.empty());
    // The device was only read, and its reader went back to the manager.
    EXPECT_EQ(counters->writersOpened, 0);
    EXPECT_EQ(counters->readersOpened, 1);
    EXPECT_EQ(manager.readersReleased, 1);
    EXPECT_FALSE(engine->isScanning());
}

// Photos of several MiB, each larger than what the read cache keeps behind the scan, and
// together larger than the whole cache: the writer copies a photo after the scan has
// measured it to its end, and the cache must still hold it then. Each block of the card
// is read once, however far the writer lags.
TEST_F(ContentScan, EachBlockOfACardOfLargePhotosIsReadOnce)
{
    constexpr int kPhotos = 6;
    std::string recipe;
    for (int i = 0; i < kPhotos; ++i)
        recipe += "convert -seed " + std::to_string(i + 11) + " -size 1600x1200 xc: +noise Random -quality 92\n";
    const KvTest::CachedFixture made = KvTest::cachedFixture("engine-large-photos", recipe, {"convert"}, [&](const std::string& dir) {
        for (int i = 0; i < kPhotos; ++i) {
            const KvTest::ToolResult result =
                KvTest::runTool("convert", {"-seed", std::to_string(i + 11), "-size", "1600x1200", "xc:", "+noise",
                                            "Random", "-quality", "92", dir + "/" + std::to_string(i) + ".jpg"});
            if (result.exitCode != 0)
                return "convert failed: " + result.err;
        }
        return std::string();
    });
    if (!made.problem.empty())
        KV_SKIP_OR_FAIL() << made.problem;
    std::vector<KvTest::SampleFile> photos;
    for (int i = 0; i < kPhotos; ++i)
        photos.push_back({std::to_string(i) + ".jpg", KvTest::readWholeFile(made.folder + "/" + std::to_string(i) + ".jpg"),
                          KvTest::kJfifJpeg});
    MediumBuilder builder(32 << 20);
    std::uint64_t block = 5;
    for (const KvTest::SampleFile& photo : photos) {
        ASSERT_GT(photo.bytes.size(), 3u << 20) << photo.name;
        builder.place(photo, block);
        block += photo.bytes.size() / 512 + 100;
    }
    // The writer is slower than the scan, which would run ahead by all six photos.
    listener.writerDelayMilliseconds = 3;
    KV::DeviceReference* card = attach(builder);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    for (const KvTest::SampleFile& photo : photos) {
        SCOPED_TRACE(photo.name);
        const OfferedFile* file = offered(photo);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(file->writer, nullptr);
        EXPECT_TRUE(file->writer->bytes == photo.bytes);
    }
    EXPECT_EQ(counters->blocksRead.load(), builder.bytes()->size() / 512);
}

TEST_F(ContentScan, AFindOfADisabledTypeOfAnEnabledContentTypeIsDropped)
{
    MediumBuilder builder(1 << 20);
    builder.place(sample("tone.wav"), 100);
    builder.place(sample("plasma.png"), 400);
    KV::DeviceReference* card = attach(builder);
    // Only AVI stays enabled: the RIFF content type runs and finds the WAV file.
    for (std::uint32_t i = 0; i < engine->getFileTypeCount(); ++i)
        engine->setFileTypeEnabled(engine->getFileType(i), false);
    engine->setFileTypeEnabled(KvTest::kAvi, true);
    KvTest::LogCapture log;
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    EXPECT_TRUE(listener.files.empty());
    EXPECT_EQ(log.countText("Ignoring file of type WAV - not enabled"), 1u);
}

TEST_F(ContentScan, ADeclinedFileGetsNoFurtherCalls)
{
    MediumBuilder builder = scatteredSamples();
    KV::DeviceReference* card = attach(builder);
    listener.giveWriter = [](std::size_t index) { return index != 1; };
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    ASSERT_GE(listener.files.size(), 3u);
    EXPECT_EQ(listener.files[1].completions + listener.files[1].cancellations, 0);
    EXPECT_EQ(listener.files[0].completions, 1);
    EXPECT_EQ(listener.files[2].completions, 1);
    expectOneResultPerQueuedFile();
}

TEST_F(ContentScan, AFalseAnswerToAFileCancelsAndQueuedFilesStillComeBack)
{
    MediumBuilder builder = scatteredSamples();
    KV::DeviceReference* card = attach(builder);
    listener.answerFalseAtOffer = 2;
    listener.giveWriter = [](std::size_t index) { return index != 2; };
    listener.writerDelayMilliseconds = 5;
    ASSERT_EQ(engine->scan(card), Utils::resCancelled);
    ASSERT_EQ(listener.files.size(), 3u); // nothing is offered after the refusal
    expectOneResultPerQueuedFile();
    EXPECT_FALSE(engine->isScanning());
    EXPECT_EQ(engine->cancel(), Utils::resInactive);
}

TEST_F(ContentScan, AFalseAnswerToAPositionCancels)
{
    MediumBuilder builder = scatteredSamples();
    KV::DeviceReference* card = attach(builder);
    listener.positionHook = [] { return false; };
    EXPECT_EQ(engine->scan(card), Utils::resCancelled);
    expectOneResultPerQueuedFile();
}

TEST_F(ContentScan, RefusalsBeforeAnythingIsOpened)
{
    KvTest::MediumSpec medium;
    medium.bytes = std::make_shared<std::vector<std::uint8_t>>(1 << 20);
    KV::DeviceReference* card = attach(medium, false);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(engine->scan(nullptr), Utils::resInvalidParameter);
    EXPECT_EQ(engine->scan(card), Utils::resNotReady);
    EXPECT_EQ(counters->readersOpened, 0);
    EXPECT_TRUE(listener.progress.empty());
}

TEST_F(ContentScan, FileSystemModesOnACardWithoutFATFindNothingAndRefuseBadSettings)
{
    MediumBuilder builder = scatteredSamples();
    KV::DeviceReference* card = attach(builder);
    ASSERT_EQ(engine->setFileSystemScanLevel(3), Utils::resOK);
    ASSERT_EQ(engine->setFileSystemScan(1), Utils::resOK);
    EXPECT_EQ(engine->scan(card), Utils::resInvalidConfiguration);
    ASSERT_EQ(engine->setFileSystemScanLevel(1), Utils::resOK);
    ASSERT_EQ(engine->setFileSystemOption(3), Utils::resOK);
    EXPECT_EQ(engine->scan(card), Utils::resInvalidConfiguration);
    // Refused before the device was opened or anything reported.
    EXPECT_EQ(counters->readersOpened, 0);
    EXPECT_TRUE(listener.progress.empty());
    EXPECT_TRUE(listener.files.empty());

    // Loose files without any FAT structure: the layout search finds nothing, the scan
    // ends after its first third.
    for (KV::EScanMode mode : {KV::smFileSystemUndelete, KV::smFileSystemNormal, KV::smFileSystemExtended}) {
        SCOPED_TRACE(KV::getScanModeName(mode));
        ASSERT_EQ(KV::applyScanMode(*engine, mode), Utils::resOK);
        EXPECT_EQ(engine->scan(card), Utils::resOK);
        EXPECT_TRUE(listener.files.empty());
        ASSERT_FALSE(listener.progress.empty());
        EXPECT_LE(listener.progress.back().done, 100000u);
        EXPECT_EQ(listener.progress.back().total, 300000u);
    }
    std::uint32_t likely = 7, unlikely = 7;
    EXPECT_EQ(engine->analyzeDevice("LD:card", &likely, &unlikely), Utils::resOK);
    EXPECT_EQ(likely, 0u);
    EXPECT_EQ(unlikely, 0u);
    EXPECT_EQ(engine->analyzeDevice("LD:none", &likely, &unlikely), Utils::resNotFound);
    EXPECT_EQ(engine->analyzeDevice("LD:card", nullptr, &unlikely), Utils::resInvalidParameter);
    // Back to a content mode, the same device scans.
    ASSERT_EQ(KV::applyScanMode(*engine, KV::smContentOverlapping), Utils::resOK);
    EXPECT_EQ(engine->scan(card), Utils::resOK);
    EXPECT_FALSE(listener.files.empty());
}

TEST_F(ContentScan, AnEmptyDeviceFailsAtTheAnalyzerStartWithoutProgress)
{
    KvTest::MediumSpec medium; // no bytes: no blocks
    KV::DeviceReference* card = attach(medium);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(engine->scan(card), Utils::resInvalidParameter);
    EXPECT_TRUE(listener.progress.empty());
    EXPECT_EQ(manager.readersReleased, 1);
    EXPECT_FALSE(engine->isScanning());
}

TEST_F(ContentScan, ABlockRangeScansOnlyItsPartAndCopiesFromTheRightPlace)
{
    // 8 MiB card; the range is native blocks [4096, 8192) in virtual blocks of 4096 bytes.
    MediumBuilder builder(8 << 20);
    builder.place(sample("plasma.png"), 1000);  // before the range
    builder.place(sample("plasma.gif"), 5000);  // inside
    builder.place(sample("plasma.bmp"), 8200);  // after
    KV::DeviceReference* card = attach(builder);
    ASSERT_EQ(engine->setBlockRange(4096, 4096, 8192), Utils::resOK);
    ASSERT_EQ(engine->setSectorRange(0, 4096), Utils::resOK);
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    ASSERT_EQ(listener.files.size(), 1u);
    EXPECT_EQ(listener.files[0].fileType, KvTest::kGif);
    ASSERT_NE(listener.files[0].writer, nullptr);
    EXPECT_EQ(listener.files[0].writer->bytes, sample("plasma.gif").bytes);
    // Positions count in virtual blocks of the range: 512 of them.
    for (const auto& [first, count] : listener.positions)
        EXPECT_LE(first + count, 512u);
    EXPECT_EQ(listener.progress.back().total, 4096u * 512);
    // The ranges are back to their defaults for the next scan.
    const KV::ScanRange& range = engine->getImpl().getScanRange();
    EXPECT_EQ(range.virtualBlockSize, 0u);
    EXPECT_EQ(range.beginBlock, 0u);
    EXPECT_EQ(range.endBlock, 0u);
    EXPECT_EQ(range.sectorBegin, 0u);
    EXPECT_EQ(range.sectorEnd, 1u);
    listener.files.clear();
    ASSERT_EQ(engine->scan(card), Utils::resOK);
    EXPECT_EQ(listener.files.size(), 3u);
}

TEST_F(ContentScan, PauseHoldsTheAnalysisResumeContinuesCancelEnds)
{
    // 16 MiB read at 10 ms per chunk: the scan would take seconds; files throughout.
    MediumBuilder builder(16 << 20);
    std::uint64_t block = 16;
    for (int round = 0; round < 40; ++round)
        for (const KvTest::SampleFile& file : KvTest::SampleFiles::get().files) {
            if (block * 512 + file.bytes.size() > builder.raw().size())
                break;
            builder.place(file, block);
            block += (file.bytes.size() + 511) / 512 + 3;
        }
    KV::DeviceReference* card = attach(builder, 10);
    listener.writerDelayMilliseconds = 2;
    // Progress reports are paced by the engine's clock, at most one per 500 ms. This clock
    // moves 501 ms at every reading, so the reports the test waits for (three of them while
    // paused) come at the pace of the scan's own steps, not of the wall clock.
    auto clock = std::make_shared<std::atomic<std::uint64_t>>(0);
    engine->getImpl().setClock([clock] { return clock->fetch_add(501) + 501; });
    EXPECT_EQ(engine->pause(), Utils::resInactive);
    EXPECT_EQ(engine->resume(), Utils::resInactive);

    auto scanning = scanAsync(card);
    ASSERT_TRUE(listener.waitFor([](auto& l) { return l.positions.size() >= 3; }));
    ASSERT_TRUE(engine->isScanning());
    // While it runs, a second scan and every setter are refused and change nothing.
    EXPECT_EQ(engine->scan(card), Utils::resBusy);
    EXPECT_EQ(KV::applyScanMode(*engine, KV::smFileSystemExtended), Utils::resBusy);
    EXPECT_EQ(engine->getFileSystemScan(), 0);
    EXPECT_EQ(engine->getFileSystemScanLevel(), 1);
    EXPECT_EQ(engine->getFileSystemOption(), 0);
    EXPECT_FALSE(engine->isOnlyDeletedFiles());
    EXPECT_EQ(engine->setSectorRange(0, 2), Utils::resBusy);
    EXPECT_EQ(engine->setCacheSize(1 << 20), Utils::resBusy);
    EXPECT_EQ(engine->refreshDevices(), Utils::resBusy);
    EXPECT_EQ(engine->setReadCacheParameter(2.5f), Utils::resOK);

    ASSERT_EQ(engine->pause(), Utils::resOK);
    EXPECT_EQ(engine->pause(), Utils::resInvalidParameter);
    // Let a report of the paused state arrive, then watch two more: nothing advances.
    std::size_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(listener.mutex());
        seen = listener.progress.size();
    }
    ASSERT_TRUE(listener.waitFor([seen](auto& l) { return l.progress.size() >= seen + 3; }));
    {
        std::lock_guard<std::mutex> lock(listener.mutex());
        const std::uint64_t held = listener.progress[seen + 1].done;
        EXPECT_EQ(listener.progress[seen + 2].done, held);
        EXPECT_LT(held, listener.progress.back().total);
        seen = listener.progress.size();
    }
    ASSERT_EQ(engine->resume(), Utils::resOK);
    EXPECT_EQ(engine->resume(), Utils::resInvalidParameter);
    std::uint64_t heldDone = 0;
    {
        std::lock_guard<std::mutex> lock(listener.mutex());
        heldDone = listener.progress.back().done;
    }
    ASSERT_TRUE(listener.waitFor([heldDone](auto& l) { return l.progress.back().done > heldDone; }));
    ASSERT_EQ(engine->cancel(), Utils::resOK);
    EXPECT_EQ(scanning.get(), Utils::resCancelled);
    EXPECT_FALSE(engine->isScanning());
    EXPECT_EQ(engine->pause(), Utils::resInactive);
    EXPECT_EQ(engine->cancel(), Utils::resInactive);
    EXPECT_FLOAT_EQ(engine->getReadCacheParameter(), 2.5f);
    EXPECT_LT(listener.progress.back().done, listener.progress.back().total);
    EXPECT_FALSE(listener.files.empty());
    expectOneResultPerQueuedFile();
}

TEST_F(ContentScan, ProgressReportsComeAtMostEvery500Milliseconds)
{
    MediumBuilder builder(1 << 20);
    attach(builder);
    KV::KelvaneImpl& impl = engine->getImpl();
    std::uint64_t clock = 0;
    impl.setClock([&clock] { return clock; });
    const std::vector<std::pair<std::uint64_t, std::size_t>> steps = {
        {100, 0}, {500, 0}, {501, 1}, {700, 1}, {1001, 1}, {1002, 2}, {1003, 2}, {5000, 3},
    };
    for (const auto& [time, reports] : steps) {
        clock = time;
        impl.setProgress(time, 10000);
        EXPECT_EQ(listener.progress.size(), reports) << "at " << time;
    }
    EXPECT_EQ(listener.progress.back().done, 5000u);
    // Nothing was read: both rates are 0, and no division by an empty interval happens.
    EXPECT_EQ(listener.progress.back().currentRate, 0u);
    EXPECT_EQ(listener.progress.back().averageRate, 0u);
}

} // namespace
