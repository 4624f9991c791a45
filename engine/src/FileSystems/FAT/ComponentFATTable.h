#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>
#include <vector>

namespace FileSystems {

// A FAT12 or FAT16 table with its copies, one u16 value per entry (FAT12 entries
// unpacked). The extent covers all copies; its length follows the first copy's entry
// count.
class ComponentFATTable : public Component {
public:
    ComponentFATTable(std::uint64_t firstSector, EComponentType kind) : Component(Extent{firstSector, 0}, kind) {}

    bool claimsSectors() const override { return false; }
    void describe(std::ostream& stream) const override;

    void addCopy(std::vector<std::uint16_t> entries);
    const std::vector<std::vector<std::uint16_t>>& getCopies() const { return m_copies; }
    std::uint64_t sectorsPerCopy() const;

private:
    std::vector<std::vector<std::uint16_t>> m_copies;
};

class ComponentFAT12Table : public ComponentFATTable {
public:
    explicit ComponentFAT12Table(std::uint64_t firstSector) : ComponentFATTable(firstSector, ctFAT12Table) {}
};

class ComponentFAT16Table : public ComponentFATTable {
public:
    explicit ComponentFAT16Table(std::uint64_t firstSector) : ComponentFATTable(firstSector, ctFAT16Table) {}
};

} // namespace FileSystems
