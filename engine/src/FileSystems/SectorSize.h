#pragma once

namespace FileSystems {

// The unit every sector number of the file-system analysis counts in: sector n of a view is
// the kSectorBytes bytes at n × kSectorBytes, whatever a volume's own sector size (the boot
// sector's bytes per sector are converted into it). An int, as the literal it names was, so
// that the arithmetic around it keeps its types.
inline constexpr int kSectorBytes = 512;

} // namespace FileSystems
