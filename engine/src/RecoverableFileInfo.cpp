/*
 * Fills the record for both kinds of find. The recoverable size starts equal to the size, so a
 * file counts as complete until setRecoverableSize lowers it.
 */
#include "engine/src/RecoverableFileInfo.h"

#include <utility>

namespace KV {

RecoverableFileInfo::RecoverableFileInfo(std::uint32_t fileType, std::uint64_t size)
    : m_foundByContent(true),
      m_fileSystemName(""),
      m_deleted(true),
      m_size(size),
      m_fileType(fileType),
      m_recoverableSize(size)
{
}

// Only the pointer to fileSystemName is kept, so the text must outlive the record; null becomes an
// empty text.
RecoverableFileInfo::RecoverableFileInfo(const char* fileSystemName, std::uint64_t size, std::string name,
                                         std::string path, bool deleted, std::uint64_t volumeStart)
    : m_foundByContent(false),
      m_name(std::move(name)),
      m_fileSystemName(fileSystemName ? fileSystemName : ""),
      m_path(std::move(path)),
      m_deleted(deleted),
      m_size(size),
      m_fileType(0),
      m_volumeStart(volumeStart),
      m_recoverableSize(size)
{
}

} // namespace KV
