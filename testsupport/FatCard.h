#pragma once

// FAT card images for carving tests: a file system made by mkfs.vfat whose free space holds
// random bytes, with files copied in by mtools.

#include "testsupport/TempFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

// Whether mkfs.vfat, mcopy and mdel are installed.
bool fatToolsPresent();

// A FAT image of sizeKiB made by mkfs.vfat, filled with random data that is then deleted, so
// that the free space and what files leave of their last clusters hold random bytes; then the
// files are copied in, in order (each one lands after the one before), as f0, f1... with their
// extensions. The empty card is made once per fixture folder for each size and seed (see
// FixtureCache.h) and copied into the folder as "card.img". Answers the image's bytes, or an
// empty vector after a failed assertion.
std::vector<std::uint8_t> fatImageAmidRandomData(const TempFolder& folder, const std::vector<std::string>& files,
                                                 std::uint32_t sizeKiB = 16384, std::uint64_t seed = 20240601);

// Where a file's bytes stand in one piece in an image; all ones when they do not.
std::uint64_t findIn(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& file);

} // namespace KvTest
