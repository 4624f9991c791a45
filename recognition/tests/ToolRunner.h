#pragma once

// What the recognition tests use from the shared test support, and reading exiftool's
// JSON output.

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KvTest {

// The number after "key": in exiftool's JSON output (the first object only).
inline std::optional<double> jsonNumber(const std::string& json, const std::string& key)
{
    const std::string needle = "\"" + key + "\": ";
    const std::size_t at = json.find(needle);
    if (at == std::string::npos)
        return std::nullopt;
    const char* begin = json.data() + at + needle.size();
    double value = 0;
    const auto result = std::from_chars(begin, json.data() + json.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace KvTest
