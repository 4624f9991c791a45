/*
 * Copies a block device or image file into a new image, with a map beside it that records the
 * state of each block so that a broken-off copy can be resumed. run() calls copy(), which checks
 * both ends, opens the source, loads or makes the map and opens the partial image. Three passes
 * follow: whole chunks, the halves of failed chunks, and retries of single unreadable blocks.
 * Pieces are read and written through copyPiece(), which keeps map and counters in step. finish()
 * gives the image its final name after data and map are saved.
 */
#include "devices/src/BackupThread.h"

#include "core/src/AtomicFileReplace.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFileLock.h"
#include "core/src/ErrorMap.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogEntry.h"
#include "core/src/ScopedLock.h"
#include "devices/Linux/src/ScanSourceGuard.h"
#include "devices/src/Device.h"
#include "devices/src/ImageSampleDigest.h"
#include "devices/src/VirtualDevice.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

namespace Devices {

namespace {

constexpr const char* kTag = "src/BackupThread";
// Larger blocks than this are no device's; refusing them keeps the chunk buffer sane.
constexpr std::uint32_t kMaxBlockSize = 64u << 20;

// Names the folder to sync after the final rename: "a.img" gives ".", "/a.img" gives "/" and
// "/x/a.img" gives "/x".
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The exact length of the device's data: an image file (or range) may end inside its last
// block, and its copy must end there too.
std::uint64_t byteSizeOf(Device& device)
{
    const std::uint64_t whole = device.getBlockCount() * device.getBlockSize();
    if (device.getDeviceClass() != dcVirtual)
        return whole;
    auto* image = dynamic_cast<VirtualDevice*>(&device);
    if (!image || image->getEndOffset() < image->getStartOffset())
        return whole;
    // A range of 1000 bytes in blocks of 512 counts 2 blocks, or 1024 bytes; the smaller value,
    // 1000, is where the copy must end.
    return std::min(whole, image->getEndOffset() - image->getStartOffset());
}

} // namespace

BackupThread::BackupThread(Device& device, std::string destination)
    : BackupThread(device, std::move(destination), Options())
{
}

// Keeps a pointer to the device, which must outlive this object. The block count and size are
// taken once here, and openSource() refuses a reader that disagrees with them.
BackupThread::BackupThread(Device& device, std::string destination, Options options)
    : m_blockCount(device.getBlockCount()),
      m_blockSize(device.getBlockSize()),
      m_device(&device),
      m_destination(std::move(destination)),
      m_options(std::move(options))
{
    m_byteSize = byteSizeOf(device);
    const char* identifier = device.getIdentifier();
    m_sourceIdentifier = identifier ? identifier : "";
}

BackupThread::~BackupThread()
{
    // The thread must have ended before the image is closed, since run() uses the same descriptor
    // until its last steps.
    requestStop();
    wait();
    closeImage();
}

std::uint32_t BackupThread::getProgress()
{
    Threads::ScopedLock lock(m_lock);
    return m_progress;
}

void BackupThread::setProgress(std::uint32_t percentage)
{
    Threads::ScopedLock lock(m_lock);
    m_progress = percentage;
}

bool BackupThread::isFinished()
{
    return !isRunning();
}

Utils::Result BackupThread::getResult()
{
    // A restarted thread still holds the result of its previous run until the new one ends, so
    // callers get resBusy instead of that old value.
    if (isRunning())
        return Utils::resBusy;
    return m_result.load(std::memory_order_acquire);
}

std::uint32_t BackupThread::run()
{
    // This value remains when a failed allocation leaves copy() before it returns a result.
    Utils::Result result = Utils::resInternalError;
    try {
        result = copy();
    } catch (const std::bad_alloc&) {
        KV_LOG(kTag, Log::kError) << "Out of memory copying " << m_sourceIdentifier;
    }
    // After a stop or an error this last save records the blocks settled since the latest timed
    // save, so a resumed copy need not repeat them. Once finish() has closed the image, m_image is
    // negative and the map is left as finish() saved it.
    if (m_image >= 0)
        saveMap();
    closeImage();
    // The lock is dropped only after the image is closed, so no other copy can take the partial
    // image while this one still has it open for writing.
    m_partialLock.reset();
    m_reader.reset();
    m_unreadableRanges.store(m_map.countRanges(ImageCopyMap::bsUnreadable), std::memory_order_relaxed);
    KV_LOG(kTag, result == Utils::resOK ? Log::kInfo : Log::kWarning)
        << "Copy of " << m_sourceIdentifier << " to " << m_destination << ": " << Utils::resultName(result) << ", "
        << m_copiedBlocks.load() << " blocks copied, " << m_unreadableBlocks.load() << " unreadable";
    m_result.store(result, std::memory_order_release);
    return 0;
}

Utils::Result BackupThread::copy()
{
    // A thread object may be started again: every run begins from nothing.
    m_copiedBlocks.store(0, std::memory_order_relaxed);
    m_unreadableBlocks.store(0, std::memory_order_relaxed);
    m_unreadableRanges.store(0, std::memory_order_relaxed);
    m_pass.store(0, std::memory_order_relaxed);
    m_mapSaves.store(0, std::memory_order_relaxed);
    m_destinationOnSource.store(false, std::memory_order_relaxed);
    m_partialExists = m_mapExists = m_mapMade = false;
    m_untriedBlocks = 0;
    m_lastPercentage = 0;
    m_rateBytes = 0;
    // An empty map keeps a run that ends early from reporting the unreadable ranges of the run
    // before.
    m_map.reset(m_sourceIdentifier, m_blockSize, 0);
    {
        Threads::ScopedLock lock(m_lock);
        m_progress = 0;
    }
    // Nothing is made for a device without medium.
    if (!m_device->isReady() || m_blockSize == 0)
        return Utils::resNotReady;
    if (m_blockSize > kMaxBlockSize)
        return Utils::resInvalidConfiguration;
    // These first three steps create no files, so a source that cannot be opened or a refused
    // destination leaves nothing new on the disk. Each later step relies on what the earlier ones
    // set, such as m_guard, m_partialExists and m_chunkBlocks.
    Utils::Result result = checkSource();
    if (result == Utils::resOK)
        result = checkDestination();
    if (result == Utils::resOK)
        result = openSource();
    if (result == Utils::resOK)
        result = prepareMap();
    if (result == Utils::resOK)
        result = openPartialImage();
    if (result != Utils::resOK) {
        // A map made by this run beside an image that could not be made would only block
        // the next attempt.
        if (m_mapMade && m_image < 0)
            ::unlink(mapPathOf(m_destination).c_str());
        return result;
    }
    // The rate clock starts after the preparation, so time spent reserving space does not count as
    // unused transfer allowance.
    m_rateStart = Clock::now();
    m_pass.store(1, std::memory_order_relaxed);
    // A read error does not end a pass: it is noted in the map and the pass still returns resOK.
    // Only a stop request or a failed write keeps the next pass from starting.
    result = copyChunks();
    if (result == Utils::resOK) {
        m_pass.store(2, std::memory_order_relaxed);
        result = splitFailedChunks();
    }
    if (result == Utils::resOK) {
        m_pass.store(3, std::memory_order_relaxed);
        result = retryUnreadableBlocks();
    }
    if (result == Utils::resOK)
        result = finish();
    return result;
}

bool BackupThread::isCopyableSource(const char* path)
{
    struct stat info {};
    // stat() follows links, so a link to a disk or an image file is accepted as well. A null path
    // is refused.
    if (!path || ::stat(path, &info) != 0)
        return false;
    if (S_ISBLK(info.st_mode))
        return true;
    if (!S_ISREG(info.st_mode))
        return false;
    // The kernel's own files (proc, sysfs and their kind) claim to be regular files of
    // size 0 and produce text when read: no disk image.
    struct statfs fileSystem {};
    if (::statfs(path, &fileSystem) != 0)
        return false;
    // Some of these magic numbers have the highest of their 32 bits set. The cast keeps them
    // comparable where f_type is a signed 32-bit type.
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
        return false;
    default:
        return true;
    }
}

Utils::Result BackupThread::checkSource()
{
    // A pipe, a character device or a kernel file reads as an empty or endless stream, not
    // as blocks: copying it would report an image that is none.
    const char* source = m_device->getUniquePath();
    if (isCopyableSource(source))
        return Utils::resOK;
    KV_LOG(kTag, Log::kWarning) << "Refusing the source " << (source ? source : "(none)")
                                << ": neither a regular file nor a block device";
    return Utils::resNotReady;
}

Utils::Result BackupThread::checkDestination()
{
    if (m_destination.empty())
        return Utils::resInvalidParameter;
    m_guard = std::make_unique<Linux::ScanSourceGuard>(m_options.sysRoot);
    const char* source = m_device->getUniquePath();
    // Without knowing the source, no path can be trusted to lie off it.
    if (!source || !m_guard->addSource(source))
        return Utils::ErrorMap::mapOSError(source ? errno : ENOENT);
    // The order matters: exists[0] is the finished image, exists[1] the partial one and exists[2]
    // the map. All three names are examined before any of them is written.
    const std::string paths[] = {m_destination, partialPathOf(m_destination), mapPathOf(m_destination)};
    bool exists[3] = {};
    for (int i = 0; i < 3; ++i) {
        struct stat info {};
        // lstat() looks at a link itself, so a link is refused as not regular instead of leading
        // the writes to its target.
        if (::lstat(paths[i].c_str(), &info) == 0) {
            exists[i] = true;
            // A device node, folder, link or pipe is never written: only regular files.
            if (!S_ISREG(info.st_mode)) {
                KV_LOG(kTag, Log::kWarning) << "Refusing " << paths[i] << ": not a regular file";
                return Utils::resInvalidParameter;
            }
        } else if (errno != ENOENT) {
            return Utils::ErrorMap::mapOSError(errno);
        }
        // Asked for names that do not exist yet as well, because a file created there would write
        // to the very source being read.
        if (m_guard->isOnSource(paths[i])) {
            KV_LOG(kTag, Log::kWarning) << "Refusing " << paths[i] << ": it lies on the source " << source;
            m_destinationOnSource.store(true, std::memory_order_relaxed);
            return Utils::resAccessDenied;
        }
    }
    m_partialExists = exists[1];
    m_mapExists = exists[2];
    // Only overwrite permits replacing a finished image. With resume alone, leftovers of an
    // unfinished copy are accepted, but an existing m_destination still gives resAlreadyExists.
    if (exists[0] && !m_options.overwrite)
        return Utils::resAlreadyExists;
    if (!m_options.resume && !m_options.overwrite && (m_partialExists || m_mapExists))
        return Utils::resAlreadyExists;
    return m_partialExists ? lockPartialImage() : Utils::resOK;
}

Utils::Result BackupThread::lockPartialImage()
{
    // A copy still writing it holds its lock: neither going on from it nor starting afresh
    // over it may touch it. Held from here to the end of this copy.
    const std::string path = partialPathOf(m_destination);
    // Opened for reading and writing because openPartialImage() duplicates this descriptor to
    // write the image. O_NOFOLLOW refuses a link put in place since the lstat() check, and
    // O_NONBLOCK keeps the open from waiting on a special file.
    Utils::UniqueFd partial(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!partial.valid() || ::fstat(partial.get(), &info) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    if (!S_ISREG(info.st_mode))
        return Utils::resInvalidParameter;
    if (!Files::PartFileLock::lockExisting(partial.get())) {
        KV_LOG(kTag, Log::kWarning) << "Refusing " << path << ": another copy is writing it";
        return Utils::resSharingViolation;
    }
    m_partialLock = std::move(partial);
    return Utils::resOK;
}

Utils::Result BackupThread::openSource()
{
    Utils::BlockReader* reader = nullptr;
    const Utils::Result opened = m_device->openReader(reader);
    if (opened != Utils::resOK)
        return opened;
    // Ownership is taken before the checks below, so a reader that does not fit is still released
    // by run().
    m_reader.reset(reader);
    // Image offsets, the map and the buffer size all come from the stored block size and count. A
    // reader with other blocks could overrun the buffer or put data in the wrong place.
    if (m_reader->getBlockSize() != m_blockSize || m_reader->getBlockCount() != m_blockCount) {
        KV_LOG(kTag, Log::kWarning) << "The reader of " << m_sourceIdentifier << " has " << m_reader->getBlockCount()
                                    << " blocks of " << m_reader->getBlockSize() << " bytes, the device had "
                                    << m_blockCount << " of " << m_blockSize;
        return Utils::resInvalidConfiguration;
    }
    m_reader->adviseSequential();
    // A block larger than kMaxChunkBytes makes the quotient 0, which is raised to one block per
    // chunk; small blocks are capped at kBlocksPerChunk. The buffer holds one such chunk, so no
    // piece may be longer than m_chunkBlocks.
    m_chunkBlocks = std::clamp<std::uint32_t>(kMaxChunkBytes / m_blockSize, 1, kBlocksPerChunk);
    m_buffer.assign(std::size_t{m_chunkBlocks} * m_blockSize, 0);
    return Utils::resOK;
}

Utils::Result BackupThread::prepareMap()
{
    const std::string mapPath = mapPathOf(m_destination);
    // When a map exists, resume takes precedence over overwrite: with both options set, the
    // earlier copy is continued and nothing is deleted.
    if (m_options.resume && m_mapExists) {
        const Utils::Result loaded = m_map.load(mapPath);
        if (loaded != Utils::resOK)
            return loaded;
        // Source, block size and block count must all agree, since block numbers recorded for
        // another layout would mark the wrong bytes as copied.
        if (m_map.getSource() != m_sourceIdentifier || m_map.getBlockSize() != m_blockSize ||
            m_map.getBlockCount() != m_blockCount) {
            KV_LOG(kTag, Log::kWarning) << "The map " << mapPath << " is of " << m_map.getSource() << " ("
                                        << m_map.getBlockCount() << " blocks of " << m_map.getBlockSize()
                                        << " bytes), not of this source";
            return Utils::resInvalidConfiguration;
        }
        // The image may change from here on: the digest of the one the map named goes, on
        // the disk too, before any block is written.
        if (!m_map.getImageDigest().empty()) {
            m_map.setImageDigest({});
            int error = 0;
            if (!saveMap(error))
                return Utils::ErrorMap::mapOSError(error);
        }
        // The counters start from the loaded map and so include earlier runs. With 1000 blocks, of
        // which 600 are copied, 10 unreadable, 5 failed and 385 untried, progress first shows
        // (1000 - 385) * 100 / 1000 = 61 percent.
        m_copiedBlocks.store(m_map.countBlocks(ImageCopyMap::bsCopied), std::memory_order_relaxed);
        m_unreadableBlocks.store(m_map.countBlocks(ImageCopyMap::bsUnreadable), std::memory_order_relaxed);
        m_untriedBlocks = m_map.countBlocks(ImageCopyMap::bsUntried);
        // A map that counts copied blocks is worthless without the image holding them.
        if (!m_partialExists && m_copiedBlocks.load(std::memory_order_relaxed) != 0)
            return Utils::resNotFound;
        return Utils::resOK;
    }
    // An image without its map cannot say which of its blocks hold data.
    if (m_options.resume && m_partialExists)
        return Utils::resNotFound;
    if (m_options.overwrite) {
        // An existing partial image is already locked by lockPartialImage(), so no other copy that
        // honours the lock is writing the file removed here. Its name must be free because the new
        // image is created with O_EXCL. A name that does not exist is no error.
        for (const std::string& stale : {partialPathOf(m_destination), mapPath})
            if (::unlink(stale.c_str()) != 0 && errno != ENOENT)
                return Utils::ErrorMap::mapOSError(errno);
        m_partialExists = false;
    }
    m_map.reset(m_sourceIdentifier, m_blockSize, m_blockCount);
    m_untriedBlocks = m_blockCount;
    // The map comes first: a crash before the image exists leaves a map of nothing copied,
    // from which a resumed copy simply starts.
    int error = 0;
    if (!saveMap(error))
        return Utils::ErrorMap::mapOSError(error);
    // Tells copy() that this map is its own to remove if the image cannot be made.
    m_mapMade = true;
    return Utils::resOK;
}

Utils::Result BackupThread::openPartialImage()
{
    const std::string path = partialPathOf(m_destination);
    // Read access is needed too, because finish() reads the image back through this descriptor for
    // its digest.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    // For a new image, O_EXCL makes the open fail if a file took the name after the destination
    // was checked.
    const bool made = !m_partialExists;
    // An image gone on from is the one locked when the destination was checked.
    const int fd = made ? ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600)
                        : ::fcntl(m_partialLock.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return Utils::ErrorMap::mapOSError(errno);
    // Stored at once so that run() closes it on any later error. It also steers the cleanup in
    // copy(): a new map is deleted only while m_image is negative.
    m_image = fd;
    if (made) {
        // Locked from its making to its final name, through a descriptor of its own that
        // outlives the image's.
        m_partialLock.reset();
        if (!Files::PartFileLock::lockNew(AT_FDCWD, path, fd) ||
            !(m_partialLock = Files::PartFileLock::keep(fd)).valid()) {
            closeImage();
            return Utils::resSharingViolation;
        }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    // Checked again on what was opened: the name may have been swapped since.
    Utils::Result refused = Utils::resOK;
    if (!S_ISREG(info.st_mode))
        refused = Utils::resInvalidParameter;
    else if (m_guard->isOnSource(info.st_dev, info.st_ino)) {
        KV_LOG(kTag, Log::kWarning) << "Refusing " << path << ": what was opened lies on the source";
        m_destinationOnSource.store(true, std::memory_order_relaxed);
        refused = Utils::resAccessDenied;
    }
    // Closing makes m_image negative, so copy() also removes a map made by this run. Only an image
    // created here is unlinked; one that was there before is left alone.
    if (refused != Utils::resOK) {
        closeImage();
        if (made)
            ::unlink(path.c_str());
        return refused;
    }
    // Reserving the space shows a full disk at once. File systems that cannot reserve,
    // and a file-size limit, are left to the writes to find.
    if (m_byteSize != 0 && static_cast<std::uint64_t>(info.st_size) < m_byteSize) {
        // posix_fallocate() returns its error number instead of setting errno. When space runs
        // out, the image stays open, so copy() keeps the map and a later run can resume. An image
        // that already has its full length skips this step.
        const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(m_byteSize));
        if (reserved == ENOSPC)
            return Utils::resOutOfSpace;
        if (reserved != 0) {
            KV_LOG(kTag, Log::kInfo) << "Cannot reserve " << m_byteSize << " bytes for " << path << ": "
                                     << Utils::ErrorMap::describeOSError(reserved);
        }
    }
    m_lastMapSave = Clock::now();
    return Utils::resOK;
}

Utils::Result BackupThread::copyChunks()
{
    for (const ImageCopyMap::Range& range : m_map.getRanges(ImageCopyMap::bsUntried)) {
        const std::uint64_t end = range.first + range.count;
        for (std::uint64_t first = range.first; first < end;) {
            // With chunks of 128 blocks, a range of 300 blocks starting at 1000 is read as 128 at
            // 1000, 128 at 1128 and 44 at 1256.
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_chunkBlocks, end - first));
            bool ok = false;
            // A chunk that cannot be read is only marked bsFailed here, so the readable bulk of
            // the source is copied before time is spent on bad areas. ok needs no check, since
            // copyPiece() has already updated the map.
            const Utils::Result result =
                copyPiece(first, count, ImageCopyMap::bsUntried, ImageCopyMap::bsFailed, ok);
            if (result != Utils::resOK)
                return result;
            first += count;
        }
    }
    return Utils::resOK;
}

Utils::Result BackupThread::splitFailedChunks()
{
    // On a resumed copy this list also holds pieces that an earlier run left failed. Ranges are
    // cut to chunk size again because a range can be longer than the buffer.
    for (const ImageCopyMap::Range& range : m_map.getRanges(ImageCopyMap::bsFailed)) {
        const std::uint64_t end = range.first + range.count;
        for (std::uint64_t first = range.first; first < end;) {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_chunkBlocks, end - first));
            const Utils::Result result = splitPiece(first, count);
            if (result != Utils::resOK)
                return result;
            first += count;
        }
    }
    return Utils::resOK;
}

// The piece failed as a whole: read its halves, and the halves of every half that fails,
// down to single blocks, in ascending order.
Utils::Result BackupThread::splitPiece(std::uint64_t first, std::uint32_t count)
{
    // A single block has no halves, so it becomes unreadable without another read here; the retry
    // pass may still recover it.
    if (count == 1) {
        markBlocks(first, 1, ImageCopyMap::bsFailed, ImageCopyMap::bsUnreadable);
        return Utils::resOK;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pending;
    // The upper half is pushed first so that the lower one is popped and read first. Five blocks
    // at 10 become 3 at 12 and, on top, 2 at 10. blocks must be at least 2, or one half would be
    // empty.
    const auto pushHalves = [&pending](std::uint64_t start, std::uint32_t blocks) {
        const std::uint32_t half = blocks / 2;
        pending.emplace_back(start + half, blocks - half);
        pending.emplace_back(start, half);
    };
    pushHalves(first, count);
    while (!pending.empty()) {
        const auto [start, blocks] = pending.back();
        pending.pop_back();
        bool ok = false;
        // A larger piece stays bsFailed until its halves are read, so a stop in between leaves the
        // rest for a resumed copy to split. Only a block that failed by itself is called
        // unreadable.
        const ImageCopyMap::EBlockState onFailure = blocks == 1 ? ImageCopyMap::bsUnreadable : ImageCopyMap::bsFailed;
        const Utils::Result result = copyPiece(start, blocks, ImageCopyMap::bsFailed, onFailure, ok);
        if (result != Utils::resOK)
            return result;
        // If only block 5 of 0..7 is bad, the reads are 0-3, 4-7 (fails), 4-5 (fails), 4, 5
        // (fails) and 6-7: six reads save seven blocks.
        if (!ok && blocks > 1)
            pushHalves(start, blocks);
    }
    return Utils::resOK;
}

Utils::Result BackupThread::retryUnreadableBlocks()
{
    for (std::uint32_t attempt = 0; attempt < m_options.retries; ++attempt) {
        // Listed anew for each attempt, so blocks recovered by the previous one are not read
        // again. With retries at 0 the loop does not run at all.
        const auto ranges = m_map.getRanges(ImageCopyMap::bsUnreadable);
        if (ranges.empty())
            break;
        for (const ImageCopyMap::Range& range : ranges) {
            for (std::uint64_t block = range.first; block < range.first + range.count; ++block) {
                bool ok = false;
                // Both states are bsUnreadable, so another failure changes nothing, while a
                // success moves the block to bsCopied and lowers the unreadable count.
                const Utils::Result result =
                    copyPiece(block, 1, ImageCopyMap::bsUnreadable, ImageCopyMap::bsUnreadable, ok);
                if (result != Utils::resOK)
                    return result;
            }
        }
    }
    return Utils::resOK;
}

Utils::Result BackupThread::copyPiece(std::uint64_t first, std::uint32_t count, ImageCopyMap::EBlockState from,
                                      ImageCopyMap::EBlockState onFailure, bool& ok)
{
    // Two outcomes are kept apart: ok tells whether the source gave the data, the result whether
    // the copy may go on. A stop returns before anything is marked, so the piece keeps its old
    // state and is taken up again on resume.
    Utils::Result result = readBlocks(first, count, ok);
    if (result != Utils::resOK)
        return result;
    if (ok)
        result = writeBlocks(first, count, from);
    else
        markBlocks(first, count, from, onFailure);
    updateProgress();
    // After a failed write or a stop the timed save is skipped, because run() saves the map on its
    // way out.
    if (result == Utils::resOK)
        saveMapNowAndThen();
    return result;
}

Utils::Result BackupThread::readBlocks(std::uint64_t first, std::uint32_t count, bool& ok)
{
    // The wait comes before the read and counts the bytes asked for, so failed reads use up the
    // allowance too.
    throttle(std::uint64_t{count} * m_blockSize);
    const Utils::Result read = m_reader->readBlocks(first, count, m_buffer.data());
    ok = read == Utils::resOK;
    if (!ok) {
        KV_LOG(kTag, Log::kDebug) << "Cannot read " << count << " blocks at " << first << " of " << m_sourceIdentifier
                                  << ": " << Utils::resultName(read);
    }
    // Checked after the read, so a read that failed while the copy was being stopped is not
    // recorded as a bad block.
    if (isStopRequested())
        return Utils::resCancelled;
    return Utils::resOK;
}

Utils::Result BackupThread::writeBlocks(std::uint64_t first, std::uint32_t count, ImageCopyMap::EBlockState from)
{
    const std::uint64_t offset = first * m_blockSize;
    // The last block may be cut short: with 1000 bytes in blocks of 512, block 1 starts at 512 and
    // only min(512, 488) = 488 bytes of the buffer are written.
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{count} * m_blockSize, m_byteSize - offset);
    std::uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(m_image, m_buffer.data() + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as an error, since repeating it could loop forever. A short
        // write just continues with the remaining bytes.
        if (n <= 0) {
            KV_LOG(kTag, Log::kWarning) << "Cannot write " << bytes << " bytes at " << offset << " of "
                                        << partialPathOf(m_destination) << ": "
                                        << (n < 0 ? Utils::ErrorMap::describeOSError(errno) : "nothing written");
            return Utils::resIncompleteIO;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // Marked only once all bytes are written, yet before the stop check, so a finished piece is
    // not copied again on resume.
    markBlocks(first, count, from, ImageCopyMap::bsCopied);
    if (isStopRequested())
        return Utils::resCancelled;
    return Utils::resOK;
}

void BackupThread::markBlocks(std::uint64_t first, std::uint64_t count, ImageCopyMap::EBlockState from,
                              ImageCopyMap::EBlockState to)
{
    // Callers must name the state the blocks really have: the counters are adjusted from that
    // argument and not compared with the map. bsFailed has no counter, so a failed block found
    // unreadable only adds to m_unreadableBlocks.
    if (from == to)
        return;
    m_map.set(first, count, to);
    if (from == ImageCopyMap::bsUntried)
        m_untriedBlocks -= count;
    if (from == ImageCopyMap::bsUnreadable)
        m_unreadableBlocks.fetch_sub(count, std::memory_order_relaxed);
    if (to == ImageCopyMap::bsUnreadable)
        m_unreadableBlocks.fetch_add(count, std::memory_order_relaxed);
    if (to == ImageCopyMap::bsCopied)
        m_copiedBlocks.fetch_add(count, std::memory_order_relaxed);
}

void BackupThread::updateProgress()
{
    if (m_blockCount == 0)
        return;
    // A block counts as settled once it has been tried, even if it failed, so the second and third
    // passes do not move the percentage.
    const std::uint64_t settled = m_blockCount - m_untriedBlocks;
    // The 128-bit product cannot overflow for huge block counts. When all blocks are tried the
    // quotient is 100, but it is held at 99 until finish() has renamed the image.
    const auto percentage = static_cast<std::uint32_t>(
        std::min<unsigned __int128>(static_cast<unsigned __int128>(settled) * 100 / m_blockCount, 99));
    if (percentage != m_lastPercentage) {
        m_lastPercentage = percentage;
        setProgress(percentage);
    }
}

void BackupThread::saveMapNowAndThen()
{
    // A failed timed save is logged and the copy goes on; the map on the disk then merely lags
    // behind.
    if (Clock::now() - m_lastMapSave >= std::chrono::milliseconds(m_options.mapIntervalMilliseconds))
        saveMap();
}

bool BackupThread::saveMap(int& error)
{
    // Set before the attempt, so a failing save is tried again after the next interval and not
    // after each piece. Before the image is opened m_image is negative, and the map is saved
    // without a sync.
    m_lastMapSave = Clock::now();
    // The map may claim only blocks whose data is on the disk.
    if (m_image >= 0 && ::fdatasync(m_image) != 0) {
        error = errno;
        return false;
    }
    if (!m_map.save(mapPathOf(m_destination), error))
        return false;
    m_mapSaves.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool BackupThread::saveMap()
{
    int error = 0;
    if (saveMap(error))
        return true;
    KV_LOG(kTag, Log::kWarning) << "Cannot save the map " << mapPathOf(m_destination) << ": "
                                << Utils::ErrorMap::describeOSError(error);
    return false;
}

Utils::Result BackupThread::finish()
{
    // The order makes a crash recoverable: size, data sync, digest and map all come before the
    // rename. If the run ends just before the rename, the partial image and its map remain, and a
    // resumed copy can finish from them.
    const std::string partial = partialPathOf(m_destination);
    struct stat info {};
    if (::fstat(m_image, &info) != 0)
        return Utils::ErrorMap::mapOSError(errno);
    // Unreadable blocks at the end, never written, are zeros of the image too.
    if (static_cast<std::uint64_t>(info.st_size) != m_byteSize &&
        ::ftruncate(m_image, static_cast<off_t>(m_byteSize)) != 0) {
        KV_LOG(kTag, Log::kWarning) << "Cannot give " << partial << " its size " << m_byteSize << ": "
                                    << Utils::ErrorMap::describeOSError(errno);
        return Utils::resIncompleteIO;
    }
    if (::fsync(m_image) != 0)
        return Utils::resIncompleteIO;
    // The finished map names its image by samples of its bytes: a scan of another image
    // of the same size, beside which this map is laid, refuses it.
    int digestError = 0;
    const std::string digest = ImageSampleDigest::of(m_image, m_byteSize, digestError);
    // A missing digest does not fail the copy. The map is saved with an empty one, which
    // prepareMap() treats as no digest to clear.
    if (digest.empty()) {
        KV_LOG(kTag, Log::kWarning) << "Cannot read " << partial << " back for its digest: "
                                    << Utils::ErrorMap::describeOSError(digestError);
    }
    m_map.setImageDigest(digest);
    // Unlike a timed save, this one must succeed, or the image would get its final name beside an
    // outdated map.
    if (!saveMap())
        return Utils::resIncompleteIO;
    // Makes m_image negative, so run() does not save the map again. The lock has its own
    // descriptor and lasts through the rename. The map needs no renaming, as its path is derived
    // from m_destination from the start.
    closeImage();
    int renamed = 0;
    // rename() replaces an existing image in one step. Without overwrite, the variant that refuses
    // to replace catches a file that appeared under the final name since checkDestination() and
    // reports EEXIST.
    if (m_options.overwrite)
        renamed = ::rename(partial.c_str(), m_destination.c_str()) == 0 ? 0 : errno;
    else
        renamed = Files::HeldFolder::renameNoReplace(AT_FDCWD, partial, AT_FDCWD, m_destination);
    if (renamed != 0) {
        KV_LOG(kTag, Log::kWarning) << "Cannot rename " << partial << " to " << m_destination << ": "
                                    << Utils::ErrorMap::describeOSError(renamed);
        return renamed == EEXIST ? Utils::resAlreadyExists : Utils::ErrorMap::mapOSError(renamed);
    }
    // The new name is an entry of the folder, so the folder is synced as well to make the rename
    // last through a power loss.
    Files::syncFolder(folderOf(m_destination));
    m_lastPercentage = 100;
    setProgress(100);
    // resIOError here still means a finished image under its final name, with some blocks that
    // could not be read; the map tells which.
    return m_unreadableBlocks.load(std::memory_order_relaxed) != 0 ? Utils::resIOError : Utils::resOK;
}

void BackupThread::throttle(std::uint64_t bytes)
{
    if (m_options.maxBytesPerSecond == 0)
        return;
    // The limit is an average since m_rateStart: at 1000000 bytes per second, a running total of
    // 500000 bytes is due half a second after the start. A slow stretch may therefore be caught up
    // at full speed later.
    m_rateBytes += bytes;
    const auto due = m_rateStart + std::chrono::microseconds(static_cast<std::int64_t>(
                                       static_cast<long double>(m_rateBytes) * 1e6L / m_options.maxBytesPerSecond));
    // Waits in short steps, so that a stop request is seen at once.
    while (!isStopRequested()) {
        const auto now = Clock::now();
        if (now >= due)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(20)));
    }
}

void BackupThread::closeImage()
{
    // Harmless to call twice: the descriptor is set to -1 after closing, so the destructor does
    // not close a number that may have been reused.
    if (m_image >= 0)
        ::close(m_image);
    m_image = -1;
}

} // namespace Devices
