#include "engine/src/FileSystems/FileSystemFactory.h"

#include "engine/src/FileSystems/UnavailableLayoutSource.h"

namespace FileSystems {

LayoutAnalyzer createLayoutAnalyzer(Utils::DataView*)
{
    // This build has no layout search: the analyzer finds nothing and says so.
    return LayoutAnalyzer(std::make_unique<UnavailableLayoutSource>());
}

VolumeAnalyzer createVolumeAnalyzer(Utils::DataView* view)
{
    return VolumeAnalyzer(std::make_unique<VolumeAnalyzerImpl>(*view));
}

} // namespace FileSystems
