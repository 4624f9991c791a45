#pragma once

// Whole-file reads and writes for test data.

#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

std::vector<std::uint8_t> readWholeFile(const std::string& path);
bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool writeWholeFile(const std::string& path, const std::string& text);

} // namespace KvTest
