/*
 * Keeps a libisofs image alive for a write and opens byte streams over it, with the same settings
 * FileSystem measures with.
 */
#include "app/src/DiscRec/FileSystemImage.h"

#include "app/src/DiscRec/FileSystem.h"
#include "app/src/DiscRec/DriveService.h"
#include "core/src/LogEntry.h"

#include <libisofs/libisofs.h>

namespace DiscRec {

FileSystemImage::FileSystemImage(Iso_Image* image, std::uint32_t totalBlocks) : m_image(image), m_totalBlocks(totalBlocks)
{
    // Balanced by the destructor, so the tree outlives the FileSystem that built it if need be.
    iso_image_ref(m_image);
}

FileSystemImage::~FileSystemImage()
{
    iso_image_unref(m_image);
}

burn_source* FileSystemImage::createBurnSource() const
{
    IsoWriteOpts* options = FileSystem::makeWriteOptions(false);
    if (!options)
        return nullptr;
    ::burn_source* source = nullptr;
    const int r = iso_image_create_burn_source(m_image, options, &source);
    iso_write_opts_free(options);
    if (r < 0) {
        KV_LOG("src/DiscRec/FileSystemImage", Log::kError) << "Image stream failed: " << iso_error_to_msg(r);
        // Callers test only for null, so a failure must not leave a pointer here.
        source = nullptr;
    }
    DriveService::drainLibraryMessages();
    return source;
}

} // namespace DiscRec
