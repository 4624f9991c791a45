/*
 * Grows an ISO image tree in memory with libisofs and keeps it within a disc's capacity. The size
 * is never tallied by hand: libisofs lays out the whole tree and the resulting stream is cancelled
 * once its length is known. The capacity starts at 0 and can be set only while no entry is
 * counted, so it comes before the first addFile. Each successful addFile also records the source's
 * identity, size and times, which hasSourceChanged later compares with the disk. createResultImage
 * comes last and shares the tree.
 */
#include "app/src/DiscRec/FileSystem.h"

#include "app/src/DiscRec/Device.h"
#include "app/src/DiscRec/DiscRecTypes.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/DiscRec/FileSystemImage.h"
#include "core/src/LogEntry.h"

#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

namespace DiscRec {

namespace {

constexpr const char* kTag = "src/DiscRec/FileSystem";

// Cuts at both separators and keeps empty pieces, so "a/b\c.txt" gives "a", "b", "c.txt", while
// "/a" gives "" and "a". addFile relies on those empty pieces to refuse leading, trailing and
// doubled separators through isBadName.
std::vector<std::string> splitTarget(const std::string& target)
{
    std::vector<std::string> pieces;
    if (target.empty())
        return pieces;
    std::string piece;
    for (char c : target) {
        if (c == '/' || c == '\\') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

bool isBadName(const std::string& name)
{
    // The limit counts bytes, not characters, so a name in a multi-byte encoding reaches 255
    // sooner.
    return name.empty() || name == "." || name == ".." || name.size() > 255;
}

std::uint32_t toBlocks32(std::uint64_t sectors)
{
    // Saturates instead of wrapping: a plain cast would turn 2^32 + 5 sectors into 5.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, std::numeric_limits<std::uint32_t>::max()));
}

// Sectors of the image as libisofs would lay it out now; 0 when it cannot tell.
std::uint64_t layoutSectors(IsoImage* image)
{
    IsoWriteOpts* options = FileSystem::makeWriteOptions(true);
    if (!options)
        return 0;
    ::burn_source* source = nullptr;
    std::uint64_t sectors = 0;
    const int r = iso_image_create_burn_source(image, options, &source);
    iso_write_opts_free(options);
    if (r >= 0 && source) {
        // libburn's header declares its C types inside namespace burn for C++, while libisofs uses
        // the global name. Both mean the same C struct, hence the cast.
        auto* bs = reinterpret_cast<burn::burn_source*>(source);
        const off_t bytes = bs->get_size(bs);
        if (bytes > 0)
            sectors = sectorsForBytes(static_cast<std::uint64_t>(bytes));
        // The stream is never read, so it is cancelled before its reference is given up.
        bs->cancel(bs);
        burn::burn_source_free(bs);
    } else {
        KV_LOG(kTag, Log::kError) << "Image layout failed: " << iso_error_to_msg(r);
    }
    DriveService::drainLibraryMessages();
    return sectors;
}

} // namespace

FileSystem::FileSystem()
{
    DriveService::instance(); // libisofs is initialised there
    if (iso_image_new(kVolumeId, &m_image) < 0 || !m_image) {
        KV_LOG(kTag, Log::kError) << "iso_image_new failed";
        m_image = nullptr;
    }
}

FileSystem::~FileSystem()
{
    if (m_image)
        iso_image_unref(m_image);
}

// The caller frees the result with iso_write_opts_free. Measuring and writing share these settings
// because Rock Ridge and Joliet records take up sectors: a setting applied to only one of them
// would make the measured size differ from the written one.
iso_write_opts* FileSystem::makeWriteOptions(bool sizeOnly)
{
    IsoWriteOpts* options = nullptr;
    if (iso_write_opts_new(&options, 0) < 0 || !options)
        return nullptr;
    iso_write_opts_set_iso_level(options, 3);
    iso_write_opts_set_rockridge(options, 1);
    iso_write_opts_set_joliet(options, 1);
    // Joliet names up to 103 characters; longer ones are shortened and made unique, while
    // Rock Ridge keeps every name whole.
    iso_write_opts_set_joliet_long_names(options, 1);
    if (sizeOnly)
        iso_write_opts_set_will_cancel(options, 1);
    return options;
}

std::uint32_t FileSystem::getEmptyImageSectors()
{
    // Laid out once, on the first call; later calls return that same value, also when it is the 0
    // of a failed layout.
    static const std::uint32_t sectors = [] {
        // This static function can run before a FileSystem exists, so it cannot count on the
        // constructor having set up libisofs.
        DriveService::instance();
        IsoImage* image = nullptr;
        if (iso_image_new(kVolumeId, &image) < 0 || !image)
            return std::uint32_t{0};
        const std::uint64_t s = layoutSectors(image);
        iso_image_unref(image);
        return toBlocks32(s);
    }();
    return sectors;
}

Utils::Result FileSystem::chooseImageDefaults(Device& recorder)
{
    const std::int64_t free = recorder.getFreeSectors();
    // A negative count must not reach the cast: -1 would become the largest unsigned value and
    // pass for an enormous disc.
    return chooseImageDefaults(free > 0 ? static_cast<std::uint64_t>(free) : 0);
}

Utils::Result FileSystem::chooseImageDefaults(std::uint64_t freeSectors)
{
    if (!m_image)
        return Utils::resUnhandledOSError;
    // Entries were accepted against the present capacity, so it may not change beneath them.
    if (m_entryCount > 0)
        return Utils::resNotEmpty;
    m_capacity = toBlocks32(freeSectors);
    return Utils::resOK;
}

std::uint32_t FileSystem::getUsedBlocks() const
{
    // Nothing is cached: each call lays out the entire tree again, which costs more as the tree
    // grows. 0 means no image or no layout.
    return m_image ? toBlocks32(layoutSectors(m_image)) : 0;
}

FileSystem::Staged FileSystem::stagedOf(const struct stat& st)
{
    Staged staged;
    staged.device = st.st_dev;
    staged.inode = st.st_ino;
    staged.size = st.st_size;
    staged.modified = st.st_mtim;
    staged.changed = st.st_ctim;
    return staged;
}

bool FileSystem::same(const Staged& a, const Staged& b)
{
    // The change time matters beside the modification time: a rewrite of equal length whose
    // modification time is set back still gets a new change time.
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

bool FileSystem::hasSourceChanged(const std::string& sourcePath) const
{
    // One source may be added under several targets, each with its own record. If it changed
    // between two additions, no present state can match both, and the answer is true.
    const auto [first, last] = m_staged.equal_range(sourcePath);
    if (first == last)
        return true;
    struct stat st{};
    if (::stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    const Staged now = stagedOf(st);
    for (auto it = first; it != last; ++it)
        if (!same(it->second, now))
            return true;
    return false;
}

Utils::Result FileSystem::addFile(const std::string& sourcePath, const std::string& targetPath,
                                  std::optional<std::uint64_t> expectedSize)
{
    if (!m_image)
        return Utils::resUnhandledOSError;
    const std::vector<std::string> pieces = splitTarget(targetPath);
    if (pieces.empty())
        return Utils::resInvalidParameter;
    if (std::any_of(pieces.begin(), pieces.end(), isBadName))
        return Utils::resInvalidParameter;

    // The source must open as a regular file now; its bytes are read when the disc is
    // written.
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    // fstat asks about the descriptor, so type and size belong to the very file that was opened,
    // even if the path is replaced meanwhile.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        KV_LOG(kTag, Log::kError) << "OpenFile " << sourcePath << ": cannot open as a regular file";
        if (fd >= 0)
            ::close(fd);
        return Utils::resUnhandledOSError;
    }
    ::close(fd);
    if (expectedSize && static_cast<std::uint64_t>(st.st_size) != *expectedSize) {
        KV_LOG(kTag, Log::kError) << "Not adding " << sourcePath << ": it has " << st.st_size << " bytes, "
                                  << *expectedSize << " were expected";
        return Utils::resIncompleteIO;
    }

    // One sector allowed per entry already added, on top of the exact layout.
    const std::uint64_t fileSectors = sectorsForBytes(static_cast<std::uint64_t>(st.st_size));
    const std::uint64_t used = getUsedBlocks();
    // A file of 1000 sectors, 200 used and 5 entries need 1205. The sum is 64-bit and cannot wrap
    // the way 32-bit counts could. Refusing here leaves the tree untouched.
    const std::uint64_t needed = fileSectors + used + m_entryCount;
    if (needed > m_capacity) {
        KV_LOG(kTag, Log::kDebug) << "Not adding " << sourcePath << " size " << fileSectors << " EC " << m_entryCount
                                  << " FB " << m_capacity << " UB " << used << " NS " << needed;
        return Utils::resOutOfSpace;
    }

    IsoDir* dir = iso_image_get_root(m_image);
    std::uint32_t added = 0;
    std::vector<IsoNode*> createdDirs;
    // Stops before the last piece, which is the file name: "a/b/c.txt" walks or creates "a" and
    // "b" only.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        IsoNode* node = nullptr;
        if (iso_dir_get_node(dir, pieces[i].c_str(), &node) == 1) {
            if (iso_node_get_type(node) != LIBISO_DIR) {
                KV_LOG(kTag, Log::kError) << "AddDirectory failed: " << pieces[i] << " is a file";
                return Utils::resUnhandledOSError;
            }
            dir = reinterpret_cast<IsoDir*>(node);
            continue;
        }
        IsoDir* created = nullptr;
        const int r = iso_tree_add_new_dir(dir, pieces[i].c_str(), &created);
        if (r < 0 || !created) {
            KV_LOG(kTag, Log::kError) << "AddDirectory failed: " << iso_error_to_msg(r);
            return Utils::resUnhandledOSError;
        }
        createdDirs.push_back(reinterpret_cast<IsoNode*>(created));
        ++added;
        dir = created;
    }

    IsoNode* fileNode = nullptr;
    // libisofs opens the file again when the image is written: give it a path that does
    // not depend on the working folder then.
    std::error_code ec;
    const std::string absoluteSource = std::filesystem::absolute(sourcePath, ec).string();
    const int r = iso_tree_add_new_node(m_image, dir, pieces.back().c_str(),
                                        ec ? sourcePath.c_str() : absoluteSource.c_str(), &fileNode);
    DriveService::drainLibraryMessages();
    if (r < 0 || !fileNode) {
        // New folders stay in the tree on this path, so they still count as entries.
        m_entryCount += added;
        // The libisofs error macros are unsigned values above the int range, so they are cast to
        // compare equal to the negative r.
        if (r == static_cast<int>(ISO_WRONG_ARG_VALUE) || r == static_cast<int>(ISO_RR_NAME_TOO_LONG) ||
            r == static_cast<int>(ISO_RR_NAME_RESERVED))
            return Utils::resInvalidParameter;
        KV_LOG(kTag, Log::kError) << "AddFile failed: " << iso_error_to_msg(r);
        return Utils::resUnhandledOSError;
    }

    // The estimate above allows for growth of the folders; the exact layout decides.
    const std::uint32_t usedAfter = getUsedBlocks();
    if (usedAfter > m_capacity) {
        KV_LOG(kTag, Log::kDebug) << "Not adding " << sourcePath << ": the image would take " << usedAfter
                                  << " of " << m_capacity << " sectors";
        iso_node_remove(fileNode);
        // Innermost first: for new folders "a" and "a/b" the list holds a, b and is undone as b,
        // a. Removing "a" first would release "b" with it and leave a dangling pointer. Folders
        // that existed before are not in the list.
        for (auto it = createdDirs.rbegin(); it != createdDirs.rend(); ++it)
            iso_node_remove(*it);
        return Utils::resOutOfSpace;
    }
    m_entryCount += added + 1;
    // Records the state seen at the open above, not the present one, so a change made since then
    // also shows up in hasSourceChanged.
    m_staged.emplace(sourcePath, stagedOf(st));
    KV_LOG(kTag, Log::kDebug) << "Added " << targetPath << " - used blocks " << usedAfter << " free sectors "
                              << m_capacity;
    return Utils::resOK;
}

Utils::Result FileSystem::createResultImage(std::unique_ptr<FileSystemImage>& image)
{
    if (!m_image)
        return Utils::resUnhandledOSError;
    const std::uint32_t total = getUsedBlocks();
    // A real layout has at least its volume descriptors, so 0 can only mean failure. image is left
    // as it was.
    if (total == 0) {
        KV_LOG(kTag, Log::kError) << "CreateResultImage failed: no layout";
        return Utils::resUnhandledOSError;
    }
    // The tree is shared, not copied, while the total is fixed here; a file added afterwards would
    // not be in that total.
    image = std::make_unique<FileSystemImage>(m_image, total);
    KV_LOG(kTag, Log::kDebug) << "Created FSIR, total blocks " << total;
    return Utils::resOK;
}

} // namespace DiscRec
