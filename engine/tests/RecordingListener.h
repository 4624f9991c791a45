#pragma once

// A scan listener that records every call, hands out writers that keep the bytes in
// memory, and can be told to decline files, to answer false, or to hold the scan.

#include <sys/mman.h>
#include <unistd.h>

#include "core/src/Time.h"
#include "engine/src/EventHandler.h"
#include "engine/src/FileWriter.h"
#include "engine/src/RecoverableFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

// Keeps the bytes it is given; counts the calls.
class MemoryFileWriter : public KV::FileWriter {
public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> pieces;
    int discards = 0;
    int finishes = 0;
    int holes = 0;
    // write answers false once this many bytes were taken (never when 0).
    std::uint64_t refuseAfter = 0;
    // Each write sleeps this long first.
    std::uint32_t delayMilliseconds = 0;
    // Called at the start of each write (on the writer thread).
    std::function<void()> onWrite;
    // Counted up when the writer is deleted, when set.
    std::atomic<int>* deletions = nullptr;

    ~MemoryFileWriter() override
    {
        if (deletions)
            ++*deletions;
    }

    bool write(const std::uint8_t* data, std::uint32_t length) override
    {
        if (onWrite)
            onWrite();
        if (delayMilliseconds)
            Utils::sleepMilliseconds(delayMilliseconds);
        if (refuseAfter != 0 && bytes.size() >= refuseAfter)
            return false;
        bytes.insert(bytes.end(), data, data + length);
        pieces.push_back(length);
        return true;
    }
    void discard() override { ++discards; }
    void finish() override { ++finishes; }
    void markHoles() override { ++holes; }
    // Its bytes read back, as a file's writer offers them for a check (in a memory file);
    // none when offersCopy is false (the check then reads the medium).
    Utils::UniqueFd openWritten() override
    {
        if (!offersCopy)
            return Utils::UniqueFd();
        Utils::UniqueFd copy(::memfd_create("written", MFD_CLOEXEC));
        std::size_t done = 0;
        while (copy.valid() && done < bytes.size()) {
            const ssize_t n = ::write(copy.get(), bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return Utils::UniqueFd();
            done += static_cast<std::size_t>(n);
        }
        return copy;
    }
    bool offersCopy = true;
    // A verdict that came after the bytes may cut them short.
    void judged(const FileInf::FindVerdict& verdict, std::uint64_t length) override
    {
        ++judgements;
        lastVerdict = verdict;
        if (length < bytes.size())
            bytes.resize(length);
    }
    int judgements = 0;
    FileInf::FindVerdict lastVerdict;
};

struct ProgressCall {
    std::uint64_t done;
    std::uint64_t total;
    std::uint64_t currentRate;
    std::uint64_t averageRate;
    std::uint64_t time; // monotonic milliseconds when it arrived
};

// One file offered to the listener, with what became of it.
struct OfferedFile {
    std::uint32_t fileType = 0;
    std::uint64_t size = 0;
    bool foundByContent = false;
    // A file-system find's record.
    std::string name;
    std::string path;
    std::string fileSystemName;
    bool deleted = false;
    // The engine cannot vouch for the bytes (RecoverableFileInfo::getVerdict), as it said
    // when the file came back (a verdict that waited for its check had come by then).
    bool doubtful = false;
    // Its verdict waited for its check when it was found.
    bool pendingWhenFound = false;
    // Its verdict when it came back.
    FileInf::FindVerdict verdict;
    std::uint64_t volumeStart = 0;
    std::uint64_t deviceOffset = 0;
    std::uint64_t recoverableSize = 0;
    bool writerGiven = false;
    int completions = 0;
    int cancellations = 0;
    std::unique_ptr<MemoryFileWriter> writer; // after it came back
    // Defect reports that had arrived when the file came back.
    std::size_t defectsSeenAtEnd = 0;
};

class RecordingListener : public KV::EventHandler {
public:
    // Decide per offered file (index from 0): give a writer (true) or decline (false).
    std::function<bool(std::size_t index)> giveWriter = [](std::size_t) { return true; };
    // onFileRecoverable answers false for this offer index (never when negative).
    long answerFalseAtOffer = -1;
    // Writers handed out get these settings.
    std::uint32_t writerDelayMilliseconds = 0;
    // Called (without the lock) in onPosition; answers its value when set.
    std::function<bool()> positionHook;

    bool onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate,
                    std::uint64_t averageRate) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.push_back({done, total, currentRate, averageRate, Utils::getMonotonicMilliseconds()});
        m_changed.notify_all();
        return true;
    }
    bool onDefectiveBlocks(std::uint64_t firstBlock, std::uint32_t blockCount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        defects.push_back({firstBlock, blockCount});
        return true;
    }
    bool onPosition(std::uint64_t firstBlock, std::uint32_t blockCount) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            positions.push_back({firstBlock, blockCount});
            m_changed.notify_all();
        }
        return positionHook ? positionHook() : true;
    }
    bool onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t index = files.size();
        OfferedFile offered;
        offered.fileType = file->getInfo().getFileType();
        offered.size = file->getInfo().getSize();
        offered.foundByContent = file->getInfo().isFoundByContent();
        offered.name = file->getInfo().getName();
        offered.path = file->getInfo().getPath();
        offered.fileSystemName = file->getInfo().getFileSystemName();
        offered.deleted = file->getInfo().isDeleted();
        offered.doubtful = file->getInfo().getVerdict().isInDoubt();
        offered.pendingWhenFound = file->getInfo().getVerdict().isPending();
        offered.verdict = file->getInfo().getVerdict();
        offered.volumeStart = file->getInfo().getVolumeStart();
        offered.deviceOffset = file->getInfo().getDeviceOffset();
        offered.recoverableSize = file->getInfo().getRecoverableSize();
        if (giveWriter(index)) {
            auto* memory = new MemoryFileWriter;
            memory->delayMilliseconds = writerDelayMilliseconds;
            writer = memory;
            offered.writerGiven = true;
            m_byFile[file] = index;
        }
        files.push_back(std::move(offered));
        m_changed.notify_all();
        return static_cast<long>(index) != answerFalseAtOffer;
    }
    void onFileRecoveryCompleted(KV::RecoverableFile* file, KV::FileWriter* writer) override
    {
        finished(file, writer, true);
    }
    void onFileRecoveryCanceled(KV::RecoverableFile* file, KV::FileWriter* writer) override
    {
        finished(file, writer, false);
    }

    // Waits until the predicate over this listener holds (checked under the lock); the limit
    // only ends a test that would otherwise hang.
    bool waitFor(const std::function<bool(RecordingListener&)>& predicate, std::uint32_t timeoutMilliseconds = 60000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                  [&] { return predicate(*this); });
    }
    std::mutex& mutex() { return m_mutex; }

    std::vector<ProgressCall> progress;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> defects;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> positions;
    std::vector<OfferedFile> files;
    // Writers that came back for handles the listener does not know.
    int strayResults = 0;

private:
    void finished(KV::RecoverableFile* file, KV::FileWriter* writer, bool completed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_byFile.find(file);
        if (found == m_byFile.end()) {
            ++strayResults;
            delete writer;
            return;
        }
        OfferedFile& offered = files[found->second];
        m_byFile.erase(found);
        offered.verdict = file->getInfo().getVerdict();
        offered.doubtful = offered.verdict.isInDoubt();
        offered.size = file->getInfo().getSize();
        (completed ? offered.completions : offered.cancellations)++;
        offered.writer.reset(static_cast<MemoryFileWriter*>(writer));
        offered.defectsSeenAtEnd = defects.size();
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<KV::RecoverableFile*, std::size_t> m_byFile;
};

} // namespace KvTest
