/*
 * Names each temporary path from the process id and a process-wide atomic counter, so parallel
 * test processes and threads get different paths, and the folder and file objects delete what lies
 * at theirs when they go.
 */
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <unistd.h>

namespace KvTest {

std::string uniqueTempPath(const std::string& name)
{
    static std::atomic<int> counter{0};
    std::string dir = ::testing::TempDir();
    // Turns "/tmp/" into "/tmp" before the slash is added below; a lone "/" stays.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/kv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

TempFolder::TempFolder(const std::string& tag) : m_path(uniqueTempPath(tag))
{
    std::error_code ignored;
    // An earlier process with the same id may have left a folder of this name.
    std::filesystem::remove_all(m_path, ignored);
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

TempFile::~TempFile() { std::remove(m_path.c_str()); }

void TempFile::write(const std::string& content) const
{
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace KvTest
