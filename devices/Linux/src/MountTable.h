#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Devices::Linux {

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;       // the folder of the file system that is mounted
    std::string mountPoint; // where it is mounted, escapes decoded
    std::string fsType;
    std::string source;     // "/dev/sdb1", or a name such as "proc"
};

// The mount table in the kernel's mountinfo format. Lines that do not parse are skipped;
// the amount read is bounded.
class MountTable {
public:
    static constexpr std::size_t kMaxBytes = 16u << 20;
    static constexpr std::size_t kMaxEntries = 100000;

    // Reads and parses the file; false (and an empty table) when it cannot be read.
    bool load(const std::string& path);
    void parse(std::string_view text);

    const std::vector<MountEntry>& getEntries() const { return m_entries; }

    // Undoes the kernel's octal escapes ("\040" space, "\011" tab, "\012" line feed,
    // "\134" backslash); any other backslash stays as it is.
    static std::string decodeEscapes(std::string_view text);

private:
    std::vector<MountEntry> m_entries;
};

} // namespace Devices::Linux
