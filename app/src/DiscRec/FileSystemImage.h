#pragma once

#include <cstdint>

struct Iso_Image;
struct burn_source;

namespace DiscRec {

// A finished file-system image: the tree of a FileSystem frozen for one write. File data
// is read from the source files while the image is written.
class FileSystemImage {
public:
    // Takes its own reference on the image.
    FileSystemImage(Iso_Image* image, std::uint32_t totalBlocks);
    ~FileSystemImage();
    FileSystemImage(const FileSystemImage&) = delete;
    FileSystemImage& operator=(const FileSystemImage&) = delete;

    std::uint32_t getTotalBlocks() const { return m_totalBlocks; }
    // A new libisofs byte source producing the image (the caller frees it with
    // burn_source_free), or null.
    burn_source* createBurnSource() const;

private:
    Iso_Image* m_image;
    std::uint32_t m_totalBlocks;
};

} // namespace DiscRec
