// Every writer of kvtool's output folders against what is planted under the name a file is
// about to take: a file, links to a file, to nowhere and to a folder, a folder. Nothing
// planted is replaced, no link is followed, nothing is left under a hidden name, and the
// writer says the file was not made.

#include "OutputFolder.h"
#include "ScanFileWriter.h"
#include "TreeFileWriter.h"
#include "core/src/HeldFolder.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Opening the path follows links, and a file that cannot be opened reads as an empty string, so a
// victim that vanished fails the comparison with its text too.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the text
// can be read back as soon as this returns.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::shared_ptr<const Files::HeldFolder> held(const std::string& path)
{
    auto folder = std::make_shared<Files::HeldFolder>();
    EXPECT_EQ(folder->open(path, false), 0);
    return folder;
}

// Writes "new" as name into the folder; true when the writer says it made the file.
using Writer = std::function<bool(const std::string& folder, const std::string& name)>;

// A refusal may come at either end: from create, or only after finish, when isSaved tells whether
// the file got its name. Both count as false.
bool scanWriter(const std::string& folder, const std::string& name)
{
    KvTool::ScanFileWriter writer(held(folder), name, 0644);
    if (!writer.create(3))
        return false;
    writer.write(reinterpret_cast<const std::uint8_t*>("new"), 3);
    writer.finish();
    return writer.isSaved();
}

// Here the size goes to the constructor. The flag true marks the file as whole, so it aims at the
// plain name; with false it would be kept as .partial and miss the planted entry.
bool treeWriter(const std::string& folder, const std::string& name)
{
    KvTool::TreeFileWriter writer(held(folder), "", name, 3, true, 0644);
    if (!writer.create())
        return false;
    writer.write(reinterpret_cast<const std::uint8_t*>("new"), 3);
    writer.finish();
    return writer.isSaved();
}

// The && keeps writeFile from running on a folder that did not open.
bool outputFolder(const std::string& folder, const std::string& name)
{
    KvTool::OutputFolder output;
    std::string error;
    return output.open(folder, error) && output.writeFile(name, "new", 3, error);
}

TEST(HostileWriterNames, NothingPlantedUnderAFinalNameIsReplacedOrFollowed)
{
    KvTest::TempFolder temp("kvtool-planted");
    // The link targets lie beside the output folders, not in them, so a write through a link shows
    // up here and not in the listing of the output folder.
    const std::string victims = temp / "victims";
    fs::create_directories(victims + "/folder");
    writeText(victims + "/file", "keep me");
    struct Plant {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Plant plants[] = {
        {"a file", [](const std::string& p) { writeText(p, "planted"); }},
        {"a link to a file", [&](const std::string& p) { fs::create_symlink(victims + "/file", p); }},
        {"a link to nowhere", [&](const std::string& p) { fs::create_symlink(victims + "/nowhere", p); }},
        {"a link to a folder", [&](const std::string& p) { fs::create_symlink(victims + "/folder", p); }},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    const std::pair<const char*, Writer> writers[] = {
        {"kvtool scan --content", scanWriter}, {"kvtool scan --fs", treeWriter}, {"kvtool oem dump", outputFolder}};
    int number = 0;
    for (const auto& [writerName, write] : writers) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(writerName) + ", " + plant.what);
            // Each pair of writer and plant gets its own folder, out1 to out15, so leftovers of
            // one case cannot pass for those of another.
            const std::string out = temp / ("out" + std::to_string(++number));
            fs::create_directories(out);
            plant.make(out + "/000001.jpg");
            // symlink_status looks at the entry itself. Following the link would report the type
            // of its target, or not found for the link to nowhere, and a link replaced by a
            // regular file could go unnoticed.
            const fs::file_type before = fs::symlink_status(out + "/000001.jpg").type();
            EXPECT_FALSE(write(out, "000001.jpg"));
            EXPECT_EQ(fs::symlink_status(out + "/000001.jpg").type(), before);
            // Only the planted regular file has text of its own to compare; what the links point
            // to is checked below.
            if (before == fs::file_type::regular) {
                EXPECT_EQ(contentOf(out + "/000001.jpg"), "planted");
            }
            // The iterator lists dot names too, so a temporary file left behind would make the set
            // differ.
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(out))
                names.insert(entry.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"000001.jpg"})) << "nothing else is left";
            EXPECT_EQ(contentOf(victims + "/file"), "keep me");
            // Creating a file through a dangling link makes its target, so this path must still be
            // missing.
            EXPECT_FALSE(fs::exists(victims + "/nowhere"));
            EXPECT_TRUE(fs::is_empty(victims + "/folder"));
        }
    }
}

} // namespace
