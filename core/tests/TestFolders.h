#pragma once

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace KvTest {

// A small tmpfs mounted on a fresh folder, for full-disk cases. Mounting needs privileges;
// without them mounted() is false and why() says so (the test skips).
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& size = "1m", const std::string& folderName = "tmpfs")
        : m_folder("kvtmpfs")
    {
        m_path = m_folder / folderName;
        std::filesystem::create_directories(m_path);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    const std::string& path() const { return m_path; }
    const std::string& parent() const { return m_folder.path(); }

private:
    TempFolder m_folder;
    std::string m_path;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace KvTest
