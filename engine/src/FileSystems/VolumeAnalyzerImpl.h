#pragma once

#include "core/src/DataViewDelegate.h"
#include "core/src/Result.h"
#include "engine/src/FileSystems/FSScannerOptions.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/LayoutSource.h"
#include "engine/src/FileSystems/VolumeRecord.h"

#include <cstdint>
#include <map>
#include <vector>

namespace FileSystems {

// Turns each FAT layout record into a volume with its own scanner and walks all volumes
// together in one ascending pass over the device: each step serves every scanner whose
// requested sector the walk has reached and moves on to the lowest sector still requested.
class VolumeAnalyzerImpl : public Utils::DataViewDelegate {
public:
    enum EState : std::uint32_t { stIdle = 0, stRunning = 1, stDone = 2 };

    explicit VolumeAnalyzerImpl(Utils::DataView& device);
    ~VolumeAnalyzerImpl() override;
    VolumeAnalyzerImpl(const VolumeAnalyzerImpl&) = delete;
    VolumeAnalyzerImpl& operator=(const VolumeAnalyzerImpl&) = delete;

    Utils::Result addLayout(const FileSystemInfo& layout);
    Utils::Result addLayouts(const LayoutSource& layouts);
    Utils::Result removeVolume(std::uint32_t index);
    // Index 0-3: the scanner option flags in their order.
    Utils::Result setOption(std::uint32_t index, std::uint64_t value);
    Utils::Result start();
    Utils::Result step();
    void reset();

    FSScannerOptions options;
    std::vector<VolumeRecord> records;
    std::uint64_t position = 0;
    std::uint64_t end = 0;
    std::uint32_t state = stIdle;
    // Device sector requested by a volume still walked -> record index.
    std::multimap<std::uint64_t, std::uint32_t> pending;

private:
    void createVolume(VolumeRecord& record);
    // The device sector after the record's last sector that the walk may visit.
    std::uint64_t recordEnd(const VolumeRecord& record) const;
};

} // namespace FileSystems
