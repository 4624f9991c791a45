#pragma once

// Shared helpers of the settings tests: whole-file bytes, environment overrides, checks
// with xmllint and python3, and a dump of a settings tree for comparisons.

#include "testsupport/FileBytes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace KvTest {

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The text `count` times over (deep or long documents).
inline std::string repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Whether a captured log line holds the text.
inline bool containsLine(const LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The language files the translation tests load.
inline const std::string kLanguageFixtures = std::string(KV_SOURCE_DIR) + "/settings/tests/data/lng";

// The command-line tool of the build.
inline const std::string kKvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";

// Sets (or with null removes) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline bool runningInCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// A tool that scripts/setup.sh installs: its absence skips the test, or fails it in CI.
#define KV_REQUIRE_TOOL(name)                                                                 \
    do {                                                                                      \
        if (::KvTest::findTool(name).empty()) {                                               \
            if (::KvTest::runningInCI())                                                      \
                FAIL() << name << " is missing (scripts/setup.sh installs it)";               \
            GTEST_SKIP() << name << " is not installed";                                      \
        }                                                                                     \
    } while (0)

// xmllint's verdict on a file: empty when it is well-formed, else its complaint. Without
// xmllint the check is left out (empty), except in CI, where its absence is the complaint.
inline std::string xmllintComplaint(const std::string& path)
{
    if (findTool("xmllint").empty())
        return runningInCI() ? "xmllint is missing (scripts/setup.sh installs libxml2-utils)" : "";
    const ToolResult result = runTool("xmllint", {"--noout", path});
    if (result.started && result.exitCode == 0)
        return {};
    return "xmllint rejects " + path + ": " + result.err;
}

// One line per group and value, indented by depth, in the tree's order.
inline void dumpTree(const Configuration::Group& group, std::string& out, int depth = 0)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (int i = 0; i < group.getValueCount(); ++i) {
        const Configuration::Value& value = *group.getValueAt(static_cast<unsigned>(i));
        out += indent + value.getName() + " " + std::to_string(value.getType()) + " ";
        if (value.getType() == Configuration::vtFloat)
            out += Configuration::floatToExactString(value.getFloat());
        else
            out += value.getString();
        out += "\n";
    }
    for (int i = 0; i < group.getGroupCount(); ++i) {
        const Configuration::Group& child = *group.getGroupAt(static_cast<unsigned>(i));
        out += indent + "[" + child.getName() + "]\n";
        dumpTree(child, out, depth + 1);
    }
}

inline std::string dumpTree(const Configuration::Group* group)
{
    if (!group)
        return "(null)";
    std::string out;
    dumpTree(*group, out);
    return out;
}

} // namespace KvTest
