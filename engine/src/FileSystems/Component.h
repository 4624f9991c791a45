#pragma once

#include "engine/src/FileSystems/EComponentType.h"
#include "engine/src/FileSystems/Extent.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace FileSystems {

// One file-system structure recognised in one place of the device: a partition table, a
// FAT boot sector, a FAT with its copies or a run of directory sectors. Sector numbers
// are absolute 512-byte sectors of the analysed view.
class Component {
public:
    Component(const Extent& extent, EComponentType kind) : m_extent(extent), m_kind(kind) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    // Whether no other analyzer looks at these sectors afterwards.
    virtual bool claimsSectors() const { return true; }
    virtual void complete() {}
    // One line, without a line end.
    virtual void describe(std::ostream& stream) const;

    std::string description() const;

    const Extent& getExtent() const { return m_extent; }
    EComponentType getKind() const { return m_kind; }

    // Further components found together with this one (the EBRs of an MBR, the backup
    // of a FAT32 boot sector), owned.
    std::vector<std::unique_ptr<Component>> children;

protected:
    Extent m_extent;

private:
    EComponentType m_kind;
};

} // namespace FileSystems
