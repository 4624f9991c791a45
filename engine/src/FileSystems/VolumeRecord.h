#pragma once

#include "core/src/SubsetDataView.h"
#include "engine/src/FileSystems/FSScanner.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/VolumeImpl.h"

#include <memory>

namespace FileSystems {

// One layout record of the volume analyzer with what it became. The members are declared so
// that they are destroyed scanner first (it reads through the view and its objects count
// themselves in the volume), then the view, then the volume.
struct VolumeRecord {
    FileSystemInfo layout;
    std::unique_ptr<VolumeImpl> volume;
    std::unique_ptr<Utils::SubsetDataView> view;
    std::unique_ptr<FSScanner> scanner;
};

} // namespace FileSystems
