/*
 * Writes a byte vector to a file for tests that also use the included helpers.
 */
#pragma once

#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/ToolRunner.h"
#include "testsupport/FatCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace KvTest {

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The temporary stream is closed at the semicolon, before the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace KvTest
