#pragma once

#include "core/src/Result.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/LayoutAnalyzer.h"
#include "engine/src/FileSystems/Volume.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include <cstdint>
#include <memory>

namespace FileSystems {

// The engine's handle on a volume analyzer; owns it and forwards every operation.
class VolumeAnalyzer {
public:
    explicit VolumeAnalyzer(std::unique_ptr<VolumeAnalyzerImpl> impl) : m_impl(std::move(impl)) {}

    Utils::Result addLayouts(const LayoutAnalyzer& layouts) { return m_impl->addLayouts(layouts.source()); }
    Utils::Result addLayout(const FileSystemInfo& layout) { return m_impl->addLayout(layout); }
    Utils::Result removeVolume(std::uint32_t index) { return m_impl->removeVolume(index); }
    Utils::Result setOption(std::uint32_t index, std::uint64_t value) { return m_impl->setOption(index, value); }
    Utils::Result start() { return m_impl->start(); }
    Utils::Result step() { return m_impl->step(); }
    void reset() { m_impl->reset(); }
    std::uint32_t getState() const { return m_impl->state; }
    std::uint64_t getPosition() const { return m_impl->position; }
    std::uint64_t getEnd() const { return m_impl->end; }
    std::uint32_t getVolumeCount() const { return static_cast<std::uint32_t>(m_impl->records.size()); }
    // An invalid handle for a record that did not become a volume; throws std::out_of_range
    // for an index past the records.
    Volume volume(std::uint32_t index) const;

    VolumeAnalyzerImpl& impl() { return *m_impl; }

private:
    std::unique_ptr<VolumeAnalyzerImpl> m_impl;
};

} // namespace FileSystems
