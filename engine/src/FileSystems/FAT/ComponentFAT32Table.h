#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>

namespace FileSystems {

// A FAT32 table and its copies, known by position and size only.
class ComponentFAT32Table : public Component {
public:
    ComponentFAT32Table(std::uint64_t firstSector, std::uint32_t sectorsPerFAT, std::uint32_t numberOfCopies)
        : Component(Extent::clamped(firstSector, std::uint64_t{sectorsPerFAT} * numberOfCopies), ctFAT32Table),
          sectorsPerFAT(sectorsPerFAT), numberOfCopies(numberOfCopies)
    {
    }

    bool claimsSectors() const override { return false; }
    void describe(std::ostream& stream) const override;

    std::uint32_t sectorsPerFAT;
    std::uint32_t numberOfCopies;
};

} // namespace FileSystems
