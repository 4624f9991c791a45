// The file-system scan of an image cut in the middle of a file, and the names read from a
// medium made safe as file names. A file of its own, apart from the scan's other tests, so
// that the sanitizer build that runs these compiles only them.
#include "FileSystemCards.h"
#include "FileSystemScanFixture.h"

#include "engine/src/MediumName.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using KvTest::CardVolumeFile;
using KvTest::FileSystemCards;
using KvTest::FileSystemScan;
using KvTest::OfferedFile;
using KvTest::RecordingListener;
using KvTest::scanFileSystem;

TEST_F(FileSystemScan, AFileCutByTheEndOfTheImageIsWrittenAsFarAsItGoesAndNotCompleted)
{
    const FileSystemCards& cards = FileSystemCards::get();
    if (!cards.problem.empty())
        KV_SKIP_OR_FAIL() << "FAT images not made: " << cards.problem;
    // The image ends 10 sectors into IMG_0001.JPG's data.
    std::vector<std::uint8_t> bytes = KvTest::readWholeFile(cards.path("fat12-512.img"));
    std::vector<std::uint8_t> original;
    for (const CardVolumeFile& file : cards.filesOf("fat12-512.img"))
        if (file.name == "IMG_0001.JPG")
            original = KvTest::readWholeFile(file.source);
    ASSERT_GT(original.size(), 20000u);
    const auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.begin() + 512);
    ASSERT_NE(at, bytes.end());
    const std::size_t start = static_cast<std::size_t>(at - bytes.begin());
    ASSERT_EQ(start % 512, 0u);
    bytes.resize(start + 10 * 512);
    KvTest::TempFile image("fs-cut.img");
    KvTest::writeWholeFile(image.path(), bytes);
    RecordingListener listener;
    ASSERT_EQ(scanFileSystem(image.path(), listener, 1, 0), Utils::resOK);
    const auto cut = std::find_if(listener.files.begin(), listener.files.end(),
                                  [](const OfferedFile& o) { return o.name == "IMG_0001.JPG"; });
    ASSERT_NE(cut, listener.files.end());
    EXPECT_EQ(cut->size, original.size());
    EXPECT_EQ(cut->recoverableSize, 10 * 512u);
    EXPECT_EQ(cut->completions, 0);
    EXPECT_EQ(cut->cancellations, 1);
    ASSERT_NE(cut->writer, nullptr);
    EXPECT_TRUE(cut->writer->bytes == std::vector<std::uint8_t>(original.begin(), original.begin() + 10 * 512));
    // Files wholly past the end come back without bytes; none lies outside the image.
    for (const OfferedFile& file : listener.files) {
        EXPECT_LE(file.deviceOffset + file.recoverableSize, bytes.size()) << file.name;
        if (file.recoverableSize < file.size) {
            EXPECT_EQ(file.cancellations, 1) << file.name;
        }
    }
    EXPECT_EQ(listener.progress.back().done, 300000u);
}

TEST(MediumName, HostileNamesBecomeSafeSingleNames)
{
    const std::string e9 = "\xC3\xA9"; // é
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\x7F", "tab_here_"},
        {"\n", "_"},
        {".", "_"},
        {"..", "_"},
        {"", "_"},
        {"...", "..."},
        {"Été 日本語", "Été 日本語"},
        {std::string(300, 'x'), std::string(255, 'x')},
        // 254 ASCII bytes then a two-byte letter: the letter would be split, so it goes.
        {std::string(254, 'x') + e9 + "tail", std::string(254, 'x')},
        {std::string(253, 'x') + e9 + "tail", std::string(253, 'x') + e9},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(KV::sanitizeMediumName(name), expected) << name;
}

} // namespace
