#pragma once

#include "core/src/DataView.h"
#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <cstdint>
#include <memory>

namespace FileSystems {

// Looks at one 512-byte sector and either recognises a structure there or answers none.
// Further sectors are read from the view: sector n is the 512 bytes at n × 512.
class Analyzer {
public:
    static constexpr std::uint32_t kSectorSize = kSectorBytes;

    virtual ~Analyzer() = default;
    virtual void reset() {}
    // sector: the 512 bytes of sector sectorNumber.
    virtual std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                               Utils::DataView& view) = 0;

protected:
    // The bytes of sector n of the view, or null when the view cannot serve them.
    static const std::uint8_t* readSector(Utils::DataView& view, std::uint64_t sectorNumber);
};

} // namespace FileSystems
