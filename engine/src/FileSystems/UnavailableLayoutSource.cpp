/*
 * Rejects every index with std::out_of_range, matching a layout count that is always 0.
 */
#include "engine/src/FileSystems/UnavailableLayoutSource.h"

#include <stdexcept>

namespace FileSystems {

const FileSystemInfo& UnavailableLayoutSource::layout(std::uint32_t) const
{
    throw std::out_of_range("invalid vector <T> subscript");
}

} // namespace FileSystems
