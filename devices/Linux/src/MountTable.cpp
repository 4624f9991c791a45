#include "devices/Linux/src/MountTable.h"

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace Devices::Linux {

namespace {

std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        const auto end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

bool parseNumber(std::string_view text, std::uint32_t& value)
{
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseLine(std::string_view line, MountEntry& entry)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    const auto fields = splitFields(line);
    if (fields.size() < 10)
        return false;
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    if (separator + 2 >= fields.size())
        return false;
    const auto colon = fields[2].find(':');
    if (colon == std::string_view::npos)
        return false;
    if (!parseNumber(fields[2].substr(0, colon), entry.major) || !parseNumber(fields[2].substr(colon + 1), entry.minor))
        return false;
    entry.root = MountTable::decodeEscapes(fields[3]);
    entry.mountPoint = MountTable::decodeEscapes(fields[4]);
    entry.fsType = MountTable::decodeEscapes(fields[separator + 1]);
    entry.source = MountTable::decodeEscapes(fields[separator + 2]);
    return !entry.mountPoint.empty();
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

} // namespace

bool MountTable::load(const std::string& path)
{
    m_entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0 || text.size() + static_cast<std::size_t>(n) > kMaxBytes)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    parse(text);
    return true;
}

void MountTable::parse(std::string_view text)
{
    m_entries.clear();
    std::size_t pos = 0;
    while (pos < text.size() && m_entries.size() < kMaxEntries) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        MountEntry entry;
        if (parseLine(text.substr(pos, end - pos), entry))
            m_entries.push_back(std::move(entry));
        pos = end + 1;
    }
}

std::string MountTable::decodeEscapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            if (value > 0 && value <= 0xFF) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace Devices::Linux
