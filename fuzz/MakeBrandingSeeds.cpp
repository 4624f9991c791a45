// Writes seed inputs of the branding file fuzzer into a folder: the minimal file, every
// value type, groups nested past the reader's limit, and lengths and counts far beyond
// the bytes that follow them. The default branding file is added by scripts/fuzz.sh.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Set once by main from its argument, before the first write call reads it.
std::string g_folder;

void write(const std::string& name, const std::string& bytes)
{
    std::ofstream out(g_folder + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// High byte first; bits above the low 16 are dropped, so 0x12345 gives 23 45. The braces build a
// two-character string, so zero bytes are kept.
std::string be16(std::uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be32(std::uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// The length prefix counts bytes and there is no terminator; it holds the true size only up to
// 65535.
std::string text16(const std::string& text)
{
    return be16(static_cast<std::uint32_t>(text.size())) + text;
}

std::string value(char type, const std::string& name, const std::string& payload)
{
    return "VB" + std::string(1, type) + text16(name) + payload + "VE";
}

// Both counts are written as given, not derived from the records, so a caller can claim more than
// follows.
std::string group(const std::string& name, int values, const std::string& valueRecords, int groups,
                  const std::string& groupRecords)
{
    return "QXGB" + text16(name) + be16(values) + valueRecords + "QXGM" + be16(groups) + groupRecords + "QXGE";
}

std::string file(const std::string& root)
{
    return "QXOEMB0" + root + "QXOEME0";
}

// Opens every level before closing any; each level claims one child except the innermost.
// nested(2) writes counts 1 and 0, then two end marks.
std::string nested(int depth)
{
    std::string out = "QXOEMB0";
    for (int i = 0; i < depth; ++i)
        out += "QXGB" + text16("g") + be16(0) + "QXGM" + be16(i + 1 < depth ? 1 : 0);
    for (int i = 0; i < depth; ++i)
        out += "QXGE";
    return out + "QXOEME0";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_branding_seeds FOLDER\n";
        return 2;
    }
    g_folder = argv[1];
    write("minimal.oem", file(group("", 0, "", 0, "")));
    // Nine records, matching the count of 9 passed below. The payload with leading zeros needs its
    // explicit length 4, as a plain literal would end at the first zero byte.
    const std::string values = value(0, "b", "\x01") + value(1, "i|note", be32(0xFFFFFFFF)) +
                               value(2, "l", be32(1) + be32(2)) + value(3, "f", std::string("\x00\x00\xc0\x3f", 4)) +
                               value(4, "d", std::string(8, '\x7f')) + value(5, "s", text16("text")) +
                               value(6, "list", be16(2) + text16("a") + text16("b") + be16(1)) +
                               value(7, "blob", be32(4) + "\x89PNG") + value(5, "", text16("dropped"));
    // The root's three children include two groups named "a" and one with an empty name.
    write("every-type.oem",
          file(group("root|a|b", 9, values, 3,
                     group("a", 0, "", 1, group("b", 1, value(1, "x", be32(7)), 0, "")) + group("", 0, "", 0, "") +
                         group("a", 0, "", 0, ""))));
    write("nested-64.oem", nested(64));
    write("nested-65.oem", nested(65));
    write("nested-1000.oem", nested(1000));
    // Built without value(), so no "VE" follows: three bytes stand behind a claimed length of
    // 0xFFFFFFFF, then the group's own trailer.
    write("huge-blob.oem", file(group("", 1, "VB\x07" + text16("b") + be32(0xFFFFFFFF) + "abc", 0, "")));
    write("huge-string.oem", file(group("", 1, "VB\x05" + text16("s") + be16(0xFFFF) + "abc", 0, "")));
    // Claims 65535 values, holds one, and ends there without any group or file end mark.
    write("huge-counts.oem", "QXOEMB0QXGB" + be16(0) + be16(0xFFFF) + value(1, "v", be32(1)));
    write("huge-list.oem", file(group("", 1, "VB\x06" + text16("l") + be16(0xFFFF) + text16("a"), 0, "")));
    return 0;
}
