#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>

namespace FileSystems {

// What a FAT12, FAT16 or FAT32 table component found by the layout search says of its copies.

// The copies the table holds.
std::uint32_t tableCopies(const Component& table);
// Sectors of one copy of the table.
std::uint64_t tableCopyLength(const Component& table);

} // namespace FileSystems
