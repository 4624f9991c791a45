#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace FileSystems {

// Whether the first bytes of a file can be those of the kind of file its name gives: a
// ".JPG" begins as every JPEG does, a ".MP4" with a box of type "ftyp". Only kinds whose
// every file begins with the same few bytes are judged; any other name is never contradicted.
class FileStartCheck {
public:
    // The bytes looked at, at most.
    static constexpr std::size_t kBytes = 16;

    // Whether the name's extension is one of the judged kinds.
    static bool judges(const std::string& name);
    // True when the name's extension is one of the judged kinds and the first bytes
    // (length of them, fewer when the file is shorter) cannot begin such a file.
    static bool contradicts(const std::string& name, const std::uint8_t* first, std::size_t length);
};

} // namespace FileSystems
