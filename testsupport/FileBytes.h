#pragma once

// Whole-file reads and writes for test data, and folder listings.

#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

std::vector<std::uint8_t> readWholeFile(const std::string& path);
bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool writeWholeFile(const std::string& path, const std::string& text);
// The whole file as text; empty when it cannot be read.
std::string readText(const std::string& path);
// Writes the file, making its folder first.
void writeText(const std::string& path, const std::string& text);
// The file's lines, without their line ends; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

} // namespace KvTest
