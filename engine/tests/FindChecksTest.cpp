// The checks of found files whose verdicts come after their bytes are written: from the
// writer's copy or, where it offers none, from the medium; their verdicts as their checks
// say, and none before a stop.

#include "FakeDevices.h"
#include "RecordingListener.h"
#include "SampleFiles.h"

#include "core/src/BlockReaderCache.h"
#include "engine/src/FindChecks.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/WrittenCopyView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using FileInf::FindVerdict;
using KvTest::MemoryFileWriter;
using Bytes = std::vector<std::uint8_t>;

struct Handed {
    std::unique_ptr<KV::RecoverableFile> file;
    std::unique_ptr<KV::FileWriter> writer;
};

// A medium that holds the files one after another, with the checks of its finds.
class Checks {
public:
    // stop (may be null): the flag whose raising ends the checks.
    explicit Checks(const std::vector<Bytes>& files, const std::atomic<bool>* stop = nullptr)
    {
        auto bytes = std::make_shared<Bytes>();
        for (const Bytes& file : files) {
            offsets.push_back(bytes->size());
            bytes->insert(bytes->end(), file.begin(), file.end());
            bytes->resize((bytes->size() + 511) / 512 * 512);
        }
        spec.bytes = bytes;
        reader = std::make_unique<KvTest::MemoryBlockReader>(spec, std::make_shared<KvTest::MediumCounters>());
        cache = std::make_unique<DeviceUtils::BlockReaderCache>(*reader);
        checks = std::make_unique<KV::FindChecks>(*cache, 0, bytes->size(), 2, stop);
    }
    ~Checks() { checks.reset(); }

    // The file found at offsets[index] with its bytes written, its verdict waiting for the
    // check of its kind (content type, file type); offersCopy: whether its writer gives its
    // copy to read back.
    void start(std::size_t index, const Bytes& file, ContentRecognition::ContentTypeIndex type,
               FileInf::FileTypeId fileType, bool offersCopy)
    {
        auto info = std::make_unique<KV::RecoverableFileInfo>(fileType, file.size());
        info->setDeviceOffset(offsets[index]);
        info->setVerdict(FindVerdict().pending());
        auto found = std::make_unique<KV::RecoverableFile>(std::move(info));
        const FileInf::IntegrityCheckRow* row = FileInf::IntegrityCheck::rowFor(type, fileType);
        ASSERT_NE(row, nullptr);
        const std::uint64_t length = file.size();
        found->setCheck(std::make_unique<KV::FindCheck>(KV::FindCheck::ofContent(*row, length)));
        auto writer = std::make_unique<MemoryFileWriter>();
        writer->bytes = file;
        writer->offersCopy = offersCopy;
        checks->start(std::move(found), std::move(writer), hand());
    }

    KV::FindChecks::Hand hand()
    {
        return [this](std::unique_ptr<KV::RecoverableFile> file, std::unique_ptr<KV::FileWriter> writer) {
            handed.push_back({std::move(file), std::move(writer)});
        };
    }
    // Collects until count files came back (the hang limit ends a test that would hang).
    bool collectUntil(std::size_t count)
    {
        return KvTest::eventually([&] {
            checks->collect(hand(), 10);
            return handed.size() >= count;
        });
    }

    KvTest::MediumSpec spec;
    std::unique_ptr<KvTest::MemoryBlockReader> reader;
    std::unique_ptr<DeviceUtils::BlockReaderCache> cache;
    std::unique_ptr<KV::FindChecks> checks;
    std::vector<std::uint64_t> offsets;
    std::vector<Handed> handed;
};

const MemoryFileWriter& writerOf(const Handed& handed)
{
    return static_cast<const MemoryFileWriter&>(*handed.writer);
}

TEST(FindChecks, APendingVerdictComesAsItsCheckSaysFromTheCopyOrTheMedium)
{
    const KvTest::SampleFiles& samples = KvTest::SampleFiles::get();
    if (!samples.missing.empty())
        KV_SKIP_OR_FAIL() << samples.missing;
    const Bytes jpeg = samples.find("plasma.jpg")->bytes;
    const Bytes wav = samples.find("tone.wav")->bytes;
    // The JPEG with its coded data broken halfway: it stops decoding there.
    Bytes broken = jpeg;
    for (std::size_t i = broken.size() / 2; i < broken.size() / 2 + 64; ++i)
        broken[i] = 0xFF;
    using State = FindVerdict::State;
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "from the copy" : "from the medium");
        Checks checks({jpeg, broken, wav});
        checks.start(0, jpeg, ContentRecognition::ctJFIFJPEG, FileInf::ftJFIFJPEG, copy);
        checks.start(1, broken, ContentRecognition::ctJFIFJPEG, FileInf::ftJFIFJPEG, copy);
        checks.start(2, wav, ContentRecognition::ctResourceInterchangeFileFormat, FileInf::ftWAV, copy);
        EXPECT_EQ(checks.checks->getWaitingCount() + checks.handed.size(), 3u);
        ASSERT_TRUE(checks.collectUntil(3));
        EXPECT_EQ(checks.checks->getWaitingCount(), 0u);
        for (const Handed& handed : checks.handed) {
            const KV::RecoverableFileInfo& info = handed.file->getInfo();
            const MemoryFileWriter& writer = writerOf(handed);
            // The writer heard the verdict before the file was handed on, and so did its record.
            EXPECT_EQ(writer.judgements, 1);
            EXPECT_EQ(writer.lastVerdict, info.getVerdict());
            if (info.getDeviceOffset() == checks.offsets[0]) {
                EXPECT_EQ(info.getVerdict().getState(), State::Proven);
                EXPECT_EQ(writer.bytes, jpeg);
            } else if (info.getDeviceOffset() == checks.offsets[1]) {
                // Cut where its data stop decoding, and in doubt, saying why.
                EXPECT_EQ(info.getVerdict().getState(), State::Contradicted);
                EXPECT_NE(info.getVerdict().getWhy(), nullptr);
                EXPECT_LT(info.getSize(), broken.size());
                EXPECT_GT(info.getSize(), broken.size() / 4);
                EXPECT_EQ(writer.bytes.size(), info.getSize());
            } else {
                // Nothing judges PCM sound: silent, and whole as measured.
                EXPECT_EQ(info.getVerdict().getState(), State::Silent);
                EXPECT_TRUE(info.getVerdict().isWhole());
                EXPECT_EQ(writer.bytes, wav);
            }
        }
    }
}

TEST(FindChecks, AVerdictThatHasNotComeAtAStopLeavesTheFileNotVerifiedAndHandedOn)
{
    const KvTest::SampleFiles& samples = KvTest::SampleFiles::get();
    if (!samples.missing.empty())
        KV_SKIP_OR_FAIL() << samples.missing;
    const Bytes jpeg = samples.find("plasma.jpg")->bytes;
    Checks checks({jpeg});
    // The check is held as it starts, until the file has been handed on.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    checks.checks->setCheckStartHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    checks.start(0, jpeg, ContentRecognition::ctJFIFJPEG, FileInf::ftJFIFJPEG, true);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, KvTest::kHangLimit, [&] { return started; }));
    }
    checks.checks->stop(checks.hand());
    ASSERT_EQ(checks.handed.size(), 1u);
    const FindVerdict& verdict = checks.handed[0].file->getInfo().getVerdict();
    EXPECT_TRUE(verdict.isNotVerified()) << "kept, not verified";
    EXPECT_FALSE(verdict.isPending());
    EXPECT_EQ(writerOf(checks.handed[0]).lastVerdict, verdict);
    EXPECT_EQ(writerOf(checks.handed[0]).bytes, jpeg) << "its bytes stay as written";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // A file whose bytes are written after the stop is handed on at once, not verified too.
    checks.start(0, jpeg, ContentRecognition::ctJFIFJPEG, FileInf::ftJFIFJPEG, true);
    ASSERT_EQ(checks.handed.size(), 2u);
    EXPECT_TRUE(checks.handed[1].file->getInfo().getVerdict().isNotVerified());
    // The check that ran on gives nothing more.
    EXPECT_EQ(checks.checks->collect(checks.hand(), 0), 0u);
}

// The stop flag raised (a cancel, or a request to stop finding) while two checks are under way
// and a third waits: all three end, without a call on the scan's thread, and their files come
// back not verified, their bytes as written; the one queued never runs.
TEST(FindChecks, AStopFlagRaisedEndsEveryCheckAndItsFilesComeBackNotVerified)
{
    const KvTest::SampleFiles& samples = KvTest::SampleFiles::get();
    if (!samples.missing.empty())
        KV_SKIP_OR_FAIL() << samples.missing;
    const Bytes jpeg = samples.find("plasma.jpg")->bytes;
    std::atomic<bool> stop{false};
    Checks checks({jpeg, jpeg, jpeg}, &stop);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    checks.checks->setCheckStartHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    for (std::size_t i = 0; i < 3; ++i)
        checks.start(i, jpeg, ContentRecognition::ctJFIFJPEG, FileInf::ftJFIFJPEG, true);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, KvTest::kHangLimit, [&] { return started == 2; }));
    }
    stop.store(true);
    // The queued one comes back while the two under way are still held.
    ASSERT_TRUE(checks.collectUntil(1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(checks.collectUntil(3));
    EXPECT_EQ(started, 2);
    for (const Handed& handed : checks.handed) {
        const FindVerdict& verdict = handed.file->getInfo().getVerdict();
        EXPECT_TRUE(verdict.isNotVerified()) << "kept, not verified";
        EXPECT_EQ(writerOf(handed).lastVerdict, verdict);
        EXPECT_EQ(writerOf(handed).bytes, jpeg);
    }
}

// A content find's verdict once its check has ended, from each kind of outcome: proven, silent
// (whole as measured), contradicted (a picture cut where its data stop decoding, a film where
// its check says its own bytes end, another kind kept at its measure), stopped (not verified);
// a doubt known before the check stays unless the check cuts the find sooner.
TEST(FindVerdict, AfterItsCheckAContentFindIsProvenWholeCutOrNotVerified)
{
    using FileInf::IntegrityOutcome;
    using State = FindVerdict::State;
    constexpr std::uint64_t kSize = 10000;
    const FindVerdict clean = FindVerdict().pending();
    const FindVerdict doubted = FindVerdict::contradicted(7000, "another file begins inside it").pending();
    const struct {
        const char* name;
        FindVerdict pending;
        IntegrityOutcome outcome;
        bool picture;
        State state;
        bool whole;
        std::uint64_t length;
    } cases[] = {
        {"proven", clean, IntegrityOutcome::proven(), true, State::Proven, true, kSize},
        {"silent", clean, IntegrityOutcome::silent("no check of its kind"), false, State::Silent, true, kSize},
        {"picture cut", clean, IntegrityOutcome::contradicted(4000, "bad data"), true, State::Contradicted, false, 4000},
        {"film cut at its own end", clean, IntegrityOutcome::cutShort(9000, 8192, "broken movie atom"), false,
         State::Contradicted, false, 8192},
        {"other kind kept at its measure", clean, IntegrityOutcome::contradicted(4000, "bad table"), false,
         State::Contradicted, false, kSize},
        {"stopped", clean, IntegrityOutcome::stopped(), false, State::Silent, false, kSize},
        {"stopped, in doubt before", doubted, IntegrityOutcome::stopped(), false, State::Contradicted, false, kSize},
        {"proven, in doubt before", doubted, IntegrityOutcome::proven(), true, State::Contradicted, false, kSize},
        {"picture cut sooner than its doubt", doubted, IntegrityOutcome::contradicted(3000, "bad data"), true,
         State::Contradicted, false, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t length = 0;
        const FindVerdict verdict = c.pending.afterContentCheck(c.outcome, c.picture, kSize, length);
        EXPECT_EQ(verdict.getState(), c.state);
        EXPECT_EQ(verdict.isWhole(), c.whole);
        EXPECT_EQ(length, c.length);
        if (!c.whole) {
            EXPECT_NE(verdict.getWhy(), nullptr);
        }
    }
}

// A copy read back as a check reads it: runs inside a chunk and across two, back and forth
// between far places (a film's tables and its samples), never past the length given nor past
// what the file holds once it is cut shorter.
TEST(WrittenCopyView, ServesRunsAcrossChunksAndNothingPastTheCopy)
{
    constexpr std::uint32_t kChunk = KV::WrittenCopyView::kChunk;
    const auto copyOf = [](const Bytes& bytes) {
        auto file = std::make_shared<Utils::UniqueFd>(::memfd_create("copy", MFD_CLOEXEC));
        EXPECT_EQ(::write(file->get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return file;
    };
    struct Case {
        std::uint64_t offset;
        std::uint32_t size;
        bool served;
    };
    const Case cases[] = {
        {0, 16, true},
        {kChunk - 8, 16, true},            // across the first border
        {3 * kChunk + 40, 16, false},      // past the length given, though the file holds it
        {3 * kChunk + 10, 40, true},       // up to the length
        {100, kChunk, true},               // a whole chunk's worth across a border
        {2 * kChunk + 5, kChunk + 1, false}, // more than a chunk
        {5, 0, false},
        {10, 20, true},                    // back at the start after the far end
        {2 * kChunk - 3, 6, true},
    };
    const std::uint64_t length = 3 * kChunk + 50;
    // Two copies one after the other on this thread: the second view reads into the buffers
    // the first gave back, and serves its own bytes, never what they held.
    std::shared_ptr<Utils::UniqueFd> file;
    for (const unsigned seed : {131u, 7u}) {
        SCOPED_TRACE(seed);
        Bytes bytes(3 * kChunk + 100);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((i * seed + i / 4093) & 0xFF);
        file = copyOf(bytes);
        ASSERT_TRUE(file->valid());
        KV::WrittenCopyView view(file, length);
        EXPECT_EQ(view.getUnitCount(), length);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
            const std::uint8_t* data = view.getData(c.offset, c.size);
            ASSERT_EQ(data != nullptr, c.served);
            if (data) {
                EXPECT_EQ(std::memcmp(data, bytes.data() + c.offset, c.size), 0);
            }
        }
    }
    // Cut shorter under the view: what it no longer holds is none.
    KV::WrittenCopyView later(file, length);
    ASSERT_EQ(::ftruncate(file->get(), 2 * kChunk), 0);
    EXPECT_EQ(later.getData(2 * kChunk + 4, 8), nullptr);
    EXPECT_EQ(later.getData(2 * kChunk - 4, 8), nullptr);
    ASSERT_NE(later.getData(kChunk, 8), nullptr);
}

} // namespace
