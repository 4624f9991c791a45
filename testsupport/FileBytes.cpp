#include "testsupport/FileBytes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace KvTest {

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    // Sized once from the file's length and filled by large reads: growing the vector byte by
    // byte copied a card image of tens of megabytes over and over. A file that is not regular
    // (a pipe), or that grows meanwhile, is read on in blocks until its end.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (!in)
        return bytes;
    std::error_code error;
    const std::uintmax_t length = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    const bool sized = !error && length > 0;
    std::size_t filled = 0;
    std::size_t block = sized ? static_cast<std::size_t>(length) : 64 * 1024;
    for (;;) {
        bytes.resize(filled + block);
        in.read(reinterpret_cast<char*>(bytes.data() + filled), static_cast<std::streamsize>(block));
        filled += static_cast<std::size_t>(in.gcount());
        if (!in || in.peek() == std::ifstream::traits_type::eof())
            break;
        block = std::max<std::size_t>(filled, 64 * 1024);
    }
    bytes.resize(filled);
    return bytes;
}

bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace KvTest
