#pragma once

#include "engine/src/FileSystems/LayoutSource.h"

namespace FileSystems {

// A layout analyzer that cannot search: start and step answer resNotImplemented and it
// never has layouts. Stands in where no layout search is built into the program.
class UnavailableLayoutSource : public LayoutSource {
public:
    void reset() override {}
    Utils::Result start() override { return Utils::resNotImplemented; }
    Utils::Result step() override { return Utils::resNotImplemented; }
    std::uint32_t getState() const override { return 0; }
    Utils::Result setOption(std::uint32_t, std::uint64_t) override { return Utils::resNotImplemented; }
    std::uint64_t getOption(std::uint32_t) const override { return 0; }
    std::uint64_t getPosition() const override { return 0; }
    std::uint64_t getSectorCount() const override { return 0; }
    std::uint32_t getLayoutCount() const override { return 0; }
    const FileSystemInfo& layout(std::uint32_t index) const override;
};

} // namespace FileSystems
