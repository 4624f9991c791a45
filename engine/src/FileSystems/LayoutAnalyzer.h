/*
 * Puts a plain, non-virtual class in front of one LayoutSource, which holds all the state of the
 * analysis; results, options and progress pass through unchanged.
 */
#pragma once

#include "core/src/Result.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/LayoutSource.h"

#include <cstdint>
#include <memory>

namespace FileSystems {

// The engine's handle on a layout analyzer; owns it and forwards every operation.
class LayoutAnalyzer {
public:
    // impl must not be null, since no method checks it. Sole ownership makes the handle movable
    // but not copyable, and a moved-from one must not be called.
    explicit LayoutAnalyzer(std::unique_ptr<LayoutSource> impl) : m_impl(std::move(impl)) {}

    void reset() { m_impl->reset(); }
    Utils::Result start() { return m_impl->start(); }
    Utils::Result step() { return m_impl->step(); }
    std::uint32_t getState() const { return m_impl->getState(); }
    Utils::Result setOption(std::uint32_t index, std::uint64_t value) { return m_impl->setOption(index, value); }
    std::uint64_t getOption(std::uint32_t index) const { return m_impl->getOption(index); }
    std::uint64_t getPosition() const { return m_impl->getPosition(); }
    std::uint64_t getSectorCount() const { return m_impl->getSectorCount(); }
    std::uint32_t getLayoutCount() const { return m_impl->getLayoutCount(); }
    const FileSystemInfo& layout(std::uint32_t index) const { return m_impl->layout(index); }

    // Lends the source without giving it up: the reference must not outlive the owner.
    const LayoutSource& source() const { return *m_impl; }

private:
    std::unique_ptr<LayoutSource> m_impl;
};

} // namespace FileSystems
