#pragma once

#include "core/src/DataView.h"
#include "engine/src/FileSystems/LayoutAnalyzer.h"
#include "engine/src/FileSystems/VolumeAnalyzer.h"

namespace FileSystems {

// The analyzers of the file-system search, on a device's view (not owned; it must outlive
// them). Allocation failure throws std::bad_alloc.
LayoutAnalyzer createLayoutAnalyzer(Utils::DataView* view);
VolumeAnalyzer createVolumeAnalyzer(Utils::DataView* view);

} // namespace FileSystems
