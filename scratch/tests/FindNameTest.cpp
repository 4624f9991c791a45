// The name a recorded find of a stopped run is kept under: the same rule as the scan's
// own names (ScanResultNames in app/tests), from what the record says of the find.

#include "scratch/src/FindName.h"
#include "core/src/TextUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

struct RecordedNameCase {
    const char* what;
    std::string name;
    std::string extension;
    bool doubtful;
    // The run's nameless finds kept before this one.
    std::uint32_t unnamedBefore;
    std::string expected;
    // The name is the one the run gave the find (a "named" line).
    bool named = false;
    // The names the run gave its other finds (lower case).
    std::set<std::string> taken = {};
};

TEST(FindName, ARecordedFindIsKeptUnderItsCleanedNameOrTheNextCountedNameOfItsRun)
{
    const std::string longBase(300, 'a');
    const RecordedNameCase cases[] = {
        {"a found name", "IMG_0001.JPG", "jpg", false, 0, "IMG_0001.JPG"},
        {"a deleted camera name repaired", "?MG_0002.JPG", "jpg", false, 0, "IMG_0002.JPG"},
        {"refused characters replaced", "a/b\\c.jpg", "jpg", false, 0, "a_b_c.jpg"},
        {"a hidden name made visible", ".hidden.jpg", "jpg", false, 0, "_hidden.jpg"},
        {"a long name cut keeping its extension", longBase + ".jpg", "jpg", false, 0, std::string(251, 'a') + ".jpg"},
        {"a found name in doubt", "MVI_0007.MOV", "mov", true, 0, "MVI_0007.MOV.partial"},
        {"a nameless find, first of its run", "", "jpg", false, 0, "File001.jpg"},
        {"a nameless find after two", "", "png", false, 2, "File003.png"},
        {"a nameless find without a type's extension", "", "", false, 0, "File001"},
        {"a nameless find in doubt", "", "mp4", true, 4, "File005.mp4.partial"},
        {"bytes that are no UTF-8 replaced",
         "\xff"
         "x.jpg",
         "jpg", false, 0, "_x.jpg"},
        // What the run named is kept as it named it; what it did not name steps over every
        // name it gave (those its save wrote too), as the run would have named it.
        {"a name the run gave", "File007.jpg", "jpg", false, 3, "File007.jpg", true, {"file001.jpg"}},
        {"a name the run gave a find in doubt", "IMG_0001.JPG.partial", "jpg", true, 0, "IMG_0001.JPG.partial", true},
        {"a nameless find past the names its run gave", "", "jpg", false, 0, "File003.jpg", false,
         {"file001.jpg", "file002.jpg", "file004.jpg"}},
        {"a nameless find in doubt past a name given in doubt", "", "jpg", true, 0, "File002.jpg.partial", false,
         {"file001.jpg.partial"}},
        {"a found name the run gave another find", "IMG_0001.JPG", "jpg", false, 0, "IMG_0001 (2).JPG", false,
         {"img_0001.jpg", "img_0001 (1).jpg"}},
    };
    for (const RecordedNameCase& c : cases) {
        FindRecord::Find find;
        find.name = c.name;
        find.extension = c.extension;
        find.doubtful = c.doubtful;
        find.named = c.named;
        std::uint32_t unnamed = c.unnamedBefore;
        std::set<std::string> taken = c.taken;
        const std::string kept = KVApp::FindName::ofRecorded(find, unnamed, taken);
        EXPECT_EQ(kept, c.expected) << c.what;
        EXPECT_EQ(taken.count(Utils::utf8ToLower(kept)), 1u) << c.what << ": the name given is taken";
        if (c.taken.empty())
            EXPECT_EQ(unnamed, c.unnamedBefore + (c.name.empty() ? 1u : 0u)) << c.what;
    }
}

} // namespace
