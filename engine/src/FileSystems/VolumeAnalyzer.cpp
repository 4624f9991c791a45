/*
 * Looks up a volume by its record's index; a record that has no volume still takes up an index.
 */
#include "engine/src/FileSystems/VolumeAnalyzer.h"

#include <stdexcept>

namespace FileSystems {

Volume VolumeAnalyzer::volume(std::uint32_t index) const
{
    if (index >= m_impl->records.size())
        throw std::out_of_range("invalid deque <T> subscript");
    return Volume(m_impl->records[index].volume.get());
}

} // namespace FileSystems
