// Whether a file's first bytes can begin the kind of file its name gives.

#include "recognition/src/Checks/FileStartCheck.h"

#include <gtest/gtest.h>

#include <string>

using namespace FileSystems;

namespace {

// Photos, videos and documents whose every file begins alike are judged by their first
// bytes, in any letter case; names of other kinds, or of none, are never contradicted; a
// file too short to hold the signature cannot be of the kind.
TEST(FileStartCheck, TheFirstBytesMustBeginTheKindTheNameGives)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string first;
        bool judged;
        bool contradicts;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", "\xFF\xD8\xFF\xE1\x12\x34" "Exif\0\0"s, true, false},
        {"Holiday at the lake.jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, true, false},
        {"IMG_0002.JPG", std::string(16, '\0'), true, true},
        {"IMG_0003.jpg", "\xFF\xD8"s, true, true},
        {"VID_0104.MP4", "\0\0\0\x18" "ftypmp42\0\0\0\0"s, true, false},
        {"clip.mp4", "RIFF\x24\0\0\0AVI "s, true, true},
        {"clip.AVI", "RIFF\x24\0\0\0AVI "s, true, false},
        {"scan.tif", "MM\0*\0\0\0\x08"s, true, false},
        {"raw.CR2", "II*\0\x10\0\0\0CR"s, true, false},
        {"logo.png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, true, false},
        {"anim.gif", "GIF89a\x10\0"s, true, false},
        {"letter.pdf", "%PDF-1.7\n"s, true, false},
        {"notes.txt", std::string(16, '\0'), false, false},
        {"Clip very long.mov", std::string(16, '\0'), false, false},
        {"README", std::string(16, '\0'), false, false},
        {"IMG.JPG.partial", std::string(16, '\0'), false, false},
        {"archive.", std::string(16, '\0'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileStartCheck::judges(c.name), c.judged);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.first.data());
        EXPECT_EQ(FileStartCheck::contradicts(c.name, bytes, c.first.size()), c.contradicts);
    }
}

} // namespace
