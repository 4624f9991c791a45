#pragma once

#include "core/src/DataViewDelegate.h"
#include "core/src/Result.h"
#include "engine/src/FileSystems/FSScannerOptions.h"
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <cstdint>

namespace FileSystems {

class VolumeImpl;

// Walks one volume while the volume analyzer visits the device's sectors in ascending
// order. Every read goes through the volume's view (sector 0 is the volume's first
// sector). The analyzer tells the scanner each time the walk has reached `next`; the
// scanner reads what it needs there and names its next position.
class FSScanner : public Utils::DataViewDelegate {
public:
    FSScanner(Utils::DataView& volumeView, const FSScannerOptions& options, const FileSystemInfo& layout)
        : Utils::DataViewDelegate(volumeView), options(options), layout(layout)
    {
    }
    FSScanner(const FSScanner&) = delete;
    FSScanner& operator=(const FSScanner&) = delete;

    virtual Utils::Result prepare() = 0;
    // The walk has reached this volume sector (the last `next`, or later).
    virtual Utils::Result nextPosition(std::uint64_t sector) = 0;
    // Called once after the last position: links the directories into the volume's tree.
    virtual Utils::Result finish() = 0;

    // The volume sector the scanner wants to reach next.
    std::uint64_t next = 0;
    // Receives the tree; set after a successful prepare, not owned.
    VolumeImpl* volume = nullptr;
    FSScannerOptions options;
    FileSystemInfo layout;
};

} // namespace FileSystems
