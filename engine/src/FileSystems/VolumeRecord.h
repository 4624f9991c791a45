#pragma once

#include "core/src/SubsetDataView.h"
#include "engine/src/FileSystems/FSScanner.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include <memory>

namespace FileSystems {

class FATVolume;

// One layout record of the volume analyzer with what it became. The members are declared so
// that they are destroyed scanner first (it reads through the view and its objects count
// themselves in the volume), then the view, then the volume.
struct VolumeRecord {
    FileSystemInfo layout;
    std::unique_ptr<VolumeImpl> volume;
    std::unique_ptr<Utils::SubsetDataView> view;
    std::unique_ptr<FSScanner> scanner;
    // What the scanner knows of its FAT volume (its geometry, FAT copies and their verdicts),
    // for the checks that set volumes against each other once all are walked; it lives as
    // long as the scanner.
    const FATVolume* fat = nullptr;
};

} // namespace FileSystems
