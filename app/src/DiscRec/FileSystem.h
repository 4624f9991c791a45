#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

struct Iso_Image;
struct iso_write_opts;

namespace DiscRec {

class Device;
class FileSystemImage;

// A file-system image being put together for one disc: ISO 9660 level 3 with Rock Ridge
// and Joliet, built with libisofs. Files are referenced, not copied: their data is read
// when the image is written.
class FileSystem {
public:
    FileSystem();
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Takes the recorder's free sectors as the capacity. resNotEmpty once entries were
    // added, resUnhandledOSError without an image.
    Utils::Result chooseImageDefaults(Device& recorder);
    Utils::Result chooseImageDefaults(std::uint64_t freeSectors);

    // Adds a file on disk under a target path ("/" or "\" separated) of the image, creating
    // missing folders. resOK; resInvalidParameter for an empty target or a bad name;
    // resOutOfSpace when it would not fit (nothing is added); resUnhandledOSError when the
    // source does not open as a regular file or libisofs refuses; resIncompleteIO when an
    // expected size is given and the file no longer has it (nothing is added).
    Utils::Result addFile(const std::string& sourcePath, const std::string& targetPath,
                          std::optional<std::uint64_t> expectedSize = std::nullopt);
    // Whether a source added here is no longer the file it was when it was added (another
    // file, another size, or written to since): its bytes are read only while the image is
    // written, so a disc written meanwhile may hold it cut short or mixed. True for a source
    // that was never added.
    bool hasSourceChanged(const std::string& sourcePath) const;

    std::uint32_t getFreeMediaBlocks() const { return m_capacity; }
    // Sectors the image takes now, as libisofs lays it out.
    std::uint32_t getUsedBlocks() const;
    // Folders and files added so far.
    std::uint32_t getEntryCount() const { return m_entryCount; }

    Utils::Result createResultImage(std::unique_ptr<FileSystemImage>& image);

    // Sectors an image without any entry takes (volume descriptors, path tables, root
    // folders); the base that disc planning adds file sectors to.
    static std::uint32_t getEmptyImageSectors();
    // The write options every image uses; sizeOnly for a layout that is never written.
    static iso_write_opts* makeWriteOptions(bool sizeOnly);
    // The volume ID of every disc.
    static constexpr const char* kVolumeId = "KELVANE";

private:
    // What a source was when it was added.
    struct Staged {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
    };
    static Staged stagedOf(const struct stat& st);
    static bool same(const Staged& a, const Staged& b);

    Iso_Image* m_image = nullptr;
    std::multimap<std::string, Staged> m_staged;
    std::uint32_t m_entryCount = 0;
    std::uint32_t m_capacity = 0;
};

} // namespace DiscRec
