/*
 * Wraps a newly allocated implementation in each analyzer handle, which takes ownership of it; the
 * view is dereferenced unchecked, so it must not be null.
 */
#include "engine/src/FileSystems/FileSystemFactory.h"

#include "engine/src/FileSystems/LayoutAnalyzerImpl.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

namespace FileSystems {

LayoutAnalyzer createLayoutAnalyzer(Utils::DataView* view)
{
    return LayoutAnalyzer(std::make_unique<LayoutAnalyzerImpl>(*view));
}

VolumeAnalyzer createVolumeAnalyzer(Utils::DataView* view)
{
    return VolumeAnalyzer(std::make_unique<VolumeAnalyzerImpl>(*view));
}

} // namespace FileSystems
