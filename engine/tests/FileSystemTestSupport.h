#pragma once

// Support for the file-system model tests: a data view over bytes in memory, and a check
// that the reference tools are installed (a skip on a developer's machine, a failure
// under CI, whose setup installs them).

#include "core/src/DataView.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace KvTest {

// Serves whole requests inside the bytes only; counts the requests it was asked.
class MemoryView : public Utils::DataView {
public:
    explicit MemoryView(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 512; }
    std::uint64_t getUnitCount() override { return (m_bytes.size() + 511) / 512; }
    std::uint32_t getChunkSize() override { return 1u << 20; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset & ~std::uint64_t{(1u << 20) - 1}; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        ++requests;
        if (size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    std::uint64_t requests = 0;

private:
    std::vector<std::uint8_t> m_bytes;
};

// The first missing tool of the list, or empty.
inline std::string missingTool(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (findTool(tool).empty())
            return tool;
    return {};
}

inline bool underCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace KvTest

// Skips the test (fails it under CI) when one of the tools is missing.
#define KV_REQUIRE_TOOLS(...)                                                              \
    do {                                                                                   \
        const std::string kvMissingTool = ::KvTest::missingTool({__VA_ARGS__});            \
        if (!kvMissingTool.empty()) {                                                      \
            if (::KvTest::underCI())                                                       \
                FAIL() << kvMissingTool << " is not installed (scripts/setup.sh installs it)"; \
            GTEST_SKIP() << kvMissingTool << " is not installed";                          \
        }                                                                                  \
    } while (false)
