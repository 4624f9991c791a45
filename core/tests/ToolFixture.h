#pragma once

// Helpers for tests that make their data with real tools (python3, gzip, pigz) at test
// time: unique temporary paths, whole-file reads and writes, and running a command.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace KvTest {

inline std::string tempPath(const std::string& name)
{
    return std::string(::testing::TempDir()) + "/kv_" + name + "_" + std::to_string(getpid());
}

inline std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a command through the shell of the test machine; true when it exits with 0.
inline bool runCommand(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

inline bool haveTool(const std::string& name)
{
    return runCommand("command -v " + name + " >/dev/null 2>&1");
}

} // namespace KvTest
