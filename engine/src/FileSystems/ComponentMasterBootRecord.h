#pragma once

#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/PartitionEntry.h"

#include <vector>

namespace FileSystems {

// A master boot record: its partitions in table order; its children are the extended
// boot records reached through its extended partitions, the deepest first.
class ComponentMasterBootRecord : public Component {
public:
    explicit ComponentMasterBootRecord(std::uint64_t sector) : Component(Extent{sector, 1}, ctMasterBootRecord) {}

    void describe(std::ostream& stream) const override;

    std::vector<PartitionEntry> partitions;
};

} // namespace FileSystems
