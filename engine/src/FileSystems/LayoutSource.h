#pragma once

#include "core/src/Result.h"
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <cstdint>

namespace FileSystems {

// What the file-system facade asks of a layout analyzer: the search's controls and
// progress, and the layout records it found.
class LayoutSource {
public:
    virtual ~LayoutSource() = default;

    virtual void reset() = 0;
    virtual Utils::Result start() = 0;
    virtual Utils::Result step() = 0;
    // 0 idle, 1 running, 2 finished.
    virtual std::uint32_t getState() const = 0;
    virtual Utils::Result setOption(std::uint32_t index, std::uint64_t value) = 0;
    virtual std::uint64_t getOption(std::uint32_t index) const = 0;
    virtual std::uint64_t getPosition() const = 0;
    virtual std::uint64_t getSectorCount() const = 0;
    virtual std::uint32_t getLayoutCount() const = 0;
    virtual const FileSystemInfo& layout(std::uint32_t index) const = 0;
};

} // namespace FileSystems
