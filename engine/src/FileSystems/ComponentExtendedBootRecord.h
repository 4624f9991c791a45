#pragma once

#include "engine/src/FileSystems/Component.h"

namespace FileSystems {

// One extended boot record of an extended partition's chain, with the logical partition
// it describes (first sector relative to the MBR's sector).
class ComponentExtendedBootRecord : public Component {
public:
    explicit ComponentExtendedBootRecord(std::uint64_t sector) : Component(Extent{sector, 1}, ctExtendedBootRecord) {}

    void describe(std::ostream& stream) const override;

    Extent partitionExtent;
    std::uint32_t partitionType = 0;
};

} // namespace FileSystems
