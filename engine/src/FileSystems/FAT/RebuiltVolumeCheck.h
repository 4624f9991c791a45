#pragma once

#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/VolumeRecord.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Utils {
class DataView;
}

namespace FileSystems {

class VolumeObjectImpl;

// A volume rebuilt without boot sector and without a FAT it can believe gives its files
// what its folders say and one run from each first cluster on: nothing of its own vouches
// for their bytes, and its geometry may be one that only some of the card's folders fit.
// Once every volume has been walked, each of its files is set against the rest of the card:
// where the file's bytes lie inside a volume found by its boot sector whose FAT is believed,
// that FAT must hold a chain that begins where the file does and holds exactly its bytes
// (not show the clusters free, nor give them to another chain); and its first bytes must be
// able to begin the kind of file its name gives. A file that either contradicts is in doubt,
// whatever the folders of the other volume prove of it.
class RebuiltVolumeCheck {
public:
    explicit RebuiltVolumeCheck(Utils::DataView& device) : m_device(device) {}

    // Sets in doubt the contradicted files of the records' rebuilt volumes.
    void run(std::vector<VolumeRecord>& records);

private:
    struct Referee {
        const VolumeRecord* record;
        const FATVolume* fat;
    };
    void checkVolume(const VolumeRecord& rebuilt);
    // The reason the file is in doubt, or null.
    const char* judge(const VolumeRecord& rebuilt, const VolumeObjectImpl& file);

    Utils::DataView& m_device;
    std::vector<Referee> m_referees;
    // The file being judged, as byte runs of the device, its size in all.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_runs;
};

} // namespace FileSystems
