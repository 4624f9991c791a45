#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KvTest {

// What a run of the program that was killed while it wrote leaves in a folder: part files
// it made below root (one in each folder given, "" for root itself, made as needed), each
// holding a few bytes, and its record of them (Files::PartRecord), unlocked as the run is
// gone. Made by a child process that ends without a word. The parts' paths, in the order of
// the folders; empty when they could not be made.
// endedFirst: of the first parts, the record says they ended (the run was killed as they
// were about to take their names).
std::vector<std::string> partsOfAKilledRun(const std::string& root, const std::vector<std::string>& folders,
                                           std::size_t endedFirst = 0);

} // namespace KvTest
