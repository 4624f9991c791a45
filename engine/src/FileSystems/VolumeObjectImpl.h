#pragma once

#include "engine/src/FindCheck.h"
#include "recognition/src/FindVerdict.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace FileSystems {

class VolumeImpl;

// One file or directory of a recovered FAT volume. A directory owns its children; parent
// and duplicateOf are plain links. The tree is taken apart without recursion, so a
// crafted deep tree cannot exhaust the stack. Children are kept in a vector: an empty
// one costs nothing, and most objects of a volume are files without children.
class VolumeObjectImpl {
public:
    // Dumps go no deeper than this many levels; what lies below is counted in one line.
    static constexpr std::uint32_t kMaxDumpLevel = 256;
    // Owners named through duplicateOf inside a description, at most.
    static constexpr std::uint32_t kMaxDuplicateDepth = 4;

    // Counts itself in the volume (which may be null), by the type given here.
    VolumeObjectImpl(VolumeImpl* volume, bool isDirectory);
    VolumeObjectImpl(const VolumeObjectImpl&) = delete;
    VolumeObjectImpl& operator=(const VolumeObjectImpl&) = delete;
    ~VolumeObjectImpl();

    void addChild(std::unique_ptr<VolumeObjectImpl> child);
    // Moves every child of other to the end of this object's children.
    void adoptChildren(VolumeObjectImpl& other);

    void describe(std::ostream& stream) const;
    std::string description() const;
    // One debug line per object: 2 × level blanks and its description, children below.
    void dump(std::uint32_t level) const;

    VolumeImpl* volume;
    VolumeObjectImpl* duplicateOf = nullptr;
    VolumeObjectImpl* parent = nullptr;
    std::vector<std::unique_ptr<VolumeObjectImpl>> children;
    std::string name;
    std::string shortName;
    bool isDirectory;
    bool isFile;
    bool deleted = false;
    std::uint64_t size = 0;
    // Byte offsets from the volume's first sector.
    std::uint64_t dataOffset = 0;
    std::uint64_t containerOffset = 0;
    float score = 0.0f;
    // (offset, length) byte runs from the volume's first sector, in file order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    // What is known of the bytes the runs lead to: whole, unless something casts doubt on
    // them (in doubt, with why), or pending while the check that proves a guessed run waits
    // for its bytes to be copied.
    FileInf::FindVerdict verdict;
    bool isInDoubt() const { return verdict.isInDoubt(); }
    // The checks a pending verdict waits for; null otherwise.
    std::unique_ptr<KV::FindCheck> check;

private:
    void describe(std::ostream& stream, std::uint32_t duplicateDepth) const;

    bool m_countedAsDirectory;
};

} // namespace FileSystems
