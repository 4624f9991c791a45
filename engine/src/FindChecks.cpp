/*
 * Holds written files until their checks end, then settles each verdict and passes the file on. A
 * file enters through start, which submits one job per check row to the pool and stores under its
 * ticket which file and which outcome slot it serves. collect takes the ended jobs, fills the
 * slots and settles a file when its last slot is filled. stop collects once more, ends the pool
 * and settles what is left without outcomes. Both ways out go through handOn, which removes the
 * entry before the callback gets the file.
 */
#include "engine/src/FindChecks.h"

#include "core/src/BlockReaderCacheView.h"
#include "core/src/DataViewDelegate.h"
#include "core/src/LogEntry.h"
#include "core/src/SubsetDataView.h"
#include "engine/src/FileWriter.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/WrittenCopyView.h"
#include "recognition/src/Checks/IntegrityCheck.h"

#include <utility>

namespace KV {

namespace {

constexpr const char* kLogTag = "src/KelvaneImpl";

// The views a file's bytes on the medium are read through: the read cache's, of the
// worker's own, and the file's range of it.
struct MediumSpanParts {
    MediumSpanParts(DeviceUtils::BlockReaderCache& cache, std::uint64_t start, std::uint64_t length)
        : cacheView(cache), span(cacheView, start, start + length)
    {
    }
    // Declared before span, which is built over it.
    DeviceUtils::BlockReaderCacheView cacheView;
    Utils::SubsetDataView span;
};

// A file's bytes on the medium.
class MediumSpanView : private MediumSpanParts, public Utils::DataViewDelegate {
public:
    // MediumSpanParts is the first base, so span is already built when DataViewDelegate receives
    // it as its target; as a member of this class it would be built too late.
    MediumSpanView(DeviceUtils::BlockReaderCache& cache, std::uint64_t start, std::uint64_t length)
        : MediumSpanParts(cache, start, length), Utils::DataViewDelegate(span)
    {
        span.setReadAhead(length);
    }
};

} // namespace

FindChecks::FindChecks(DeviceUtils::BlockReaderCache& cache, std::uint64_t baseOffset, std::uint64_t readableBytes,
                       std::uint32_t workers, const std::atomic<bool>* stop)
    : m_cache(cache), m_baseOffset(baseOffset), m_readableBytes(readableBytes), m_pool(workers, nullptr, stop)
{
}

// Members are destroyed in reverse order, which would take m_waiting before m_pool, hence the
// explicit cancel.
FindChecks::~FindChecks()
{
    // The workers end (their views of the cache and the copies with them) before the files go.
    m_pool.cancel();
}

ContentRecognition::CheckPool::ViewSource FindChecks::sourceOf(RecoverableFile& file, FileWriter& writer,
                                                               std::uint64_t length)
{
    const RecoverableFileInfo& info = file.getInfo();
    // The copy holds what was copied: a check that reads past it reads the medium.
    if (length <= info.getRecoverableSize()) {
        // The source goes to the pool once per check of the file, so its copies share one
        // descriptor instead of opening the copy again.
        auto copy = std::make_shared<const Utils::UniqueFd>(writer.openWritten());
        if (copy->valid())
            return [copy, length] { return std::make_unique<WrittenCopyView>(copy, length); };
    }
    const std::uint64_t offset = info.getDeviceOffset();
    // Each subtraction follows the comparison that keeps it from wrapping. With a base of 1000 and
    // 500 readable bytes, offset 1400 leaves 100 bytes, so a length of 200 gets an empty source.
    if (offset < m_baseOffset || offset - m_baseOffset > m_readableBytes ||
        length > m_readableBytes - (offset - m_baseOffset))
        return {};
    DeviceUtils::BlockReaderCache* cache = &m_cache;
    const std::uint64_t start = offset - m_baseOffset;
    return [cache, start, length] { return std::make_unique<MediumSpanView>(*cache, start, length); };
}

void FindChecks::start(std::unique_ptr<RecoverableFile> file, std::unique_ptr<FileWriter> writer, const Hand& hand)
{
    // The file must have a check. The reference stays good after file is moved into the list,
    // since moving a unique_ptr leaves the object where it is.
    const FindCheck& check = *file->getCheck();
    m_waitingBytes += file->getInfo().getSize();
    // List iterators stay valid while other files are added and erased, which the entries in
    // m_tickets depend on.
    const Entry entry = m_waiting.insert(m_waiting.end(), Waiting{std::move(file), std::move(writer), {}, 0});
    if (m_stopped) {
        settleStopped(entry, hand);
        return;
    }
    // One slot per row: collect compares the count of ended checks with this size to know when the
    // file is done.
    entry->outcomes.resize(check.rows.size(), FileInf::IntegrityOutcome::silent("its check did not end"));
    const ContentRecognition::CheckPool::ViewSource source = sourceOf(*entry->file, *entry->writer, check.length);
    // A check may end before its ticket is stored; nothing is lost, as ended checks are taken only
    // by collect, on this same thread.
    for (std::size_t i = 0; i < check.rows.size(); ++i)
        m_tickets.emplace(m_pool.submit(*check.rows[i], check.length, source), std::make_pair(entry, i));
}

std::size_t FindChecks::collect(const Hand& hand, std::uint32_t waitMilliseconds)
{
    if (m_waiting.empty() || m_stopped)
        return 0;
    std::size_t handed = 0;
    for (const auto& [ticket, outcome] : m_pool.takeEnded(waitMilliseconds)) {
        const auto found = m_tickets.find(ticket);
        if (found == m_tickets.end())
            continue;
        // Copied out of the map first, because the erase below destroys the pair.
        const auto [entry, index] = found->second;
        m_tickets.erase(found);
        entry->outcomes[index] = outcome;
        // With two rows, the first check to end raises ended to 1 and the file stays; the second
        // raises it to 2 and settles it. The return value therefore counts files, not checks.
        if (++entry->ended == entry->outcomes.size()) {
            settle(entry, hand);
            ++handed;
        }
    }
    return handed;
}

void FindChecks::settle(Entry entry, const Hand& hand)
{
    RecoverableFileInfo& info = entry->file->getInfoToSettle();
    const std::uint64_t size = info.getSize();
    std::uint64_t length = size;
    const FileInf::FindVerdict verdict =
        entry->file->getCheck()->verdictAfter(info.getVerdict(), entry->outcomes, size, length);
    entry->writer->judged(verdict, length);
    info.setVerdict(verdict);
    info.cutTo(length);
    // Counts the size before a cut: a file of 1000 bytes cut to 600 adds 1000. Files settled by a
    // stop add nothing.
    m_checkedBytes += size;
    handOn(entry, hand);
}

void FindChecks::handOn(Entry entry, const Hand& hand)
{
    m_waitingBytes -= std::min(m_waitingBytes, entry->file->getInfo().getSize());
    // Both are moved out before the erase, which would otherwise delete them with the entry. When
    // the callback runs, the file no longer counts towards isFull.
    std::unique_ptr<RecoverableFile> file = std::move(entry->file);
    std::unique_ptr<FileWriter> writer = std::move(entry->writer);
    m_waiting.erase(entry);
    hand(std::move(file), std::move(writer));
}

void FindChecks::stop(const Hand& hand)
{
    // The checks that have ended give their verdicts; the others never will.
    collect(hand, 0);
    // Set only after the collect above, which returns at once when it is set. From here on start
    // settles a new file immediately instead of submitting its checks.
    m_stopped = true;
    m_pool.cancel();
    // The tickets hold iterators to the entries erased below.
    m_tickets.clear();
    if (!m_waiting.empty())
        KV_LOG(kLogTag, Log::kInfo) << "Stopped with " << m_waiting.size()
                                    << " found files whose checks had not ended: they are kept not verified";
    // settleStopped erases the entry it is given, so the front is a new file each time and the
    // loop ends.
    while (!m_waiting.empty())
        settleStopped(m_waiting.begin(), hand);
}

void FindChecks::settleStopped(Entry entry, const Hand& hand)
{
    RecoverableFileInfo& info = entry->file->getInfoToSettle();
    const FileInf::FindVerdict before = info.getVerdict().before();
    // A doubt from before the check is kept; any other earlier verdict gives way to not verified,
    // because the check that was to confirm it never finished.
    const FileInf::FindVerdict verdict =
        before.isInDoubt() ? before : FileInf::FindVerdict::notVerified("its check was stopped before it ended");
    // Without an outcome there is no ground for a cut, so the writer is told the full size.
    entry->writer->judged(verdict, info.getSize());
    info.setVerdict(verdict);
    handOn(entry, hand);
}

} // namespace KV
