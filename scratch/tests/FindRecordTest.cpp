// The records of finds a run keeps in its scratch folder, read back as a later run reads
// them. How a stopped run's records keep its finds from the clean-up, and how the unsaved
// ones are kept for the user, is tested with the keeper in UnsavedFileKeeperTest.cpp.

#include "scratch/src/FindRecord.h"
#include "core/src/UniqueFd.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

using KvTest::writeText;

// A run with more finds than one record file holds for a reader (its lines past
// kMaximumBytes are not read) goes on in a next record: the find after them is vouched for,
// and at the run's end every record of it goes once its finds are saved.
TEST(FindRecord, FindsBeyondWhatOneRecordHoldsGoOnInTheNext)
{
    KvTest::TempFolder root("records-big");
    const Utils::UniqueFd folder(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const std::string first = "KV0000000000000001", last = "KV0000000000000002";
    writeText(root / first, "first");
    writeText(root / last, "last");
    FindRecord record;
    ASSERT_EQ(record.create(folder.get(), 1714979280000000), 0);
    // One find's line over and over (a long name), past what a reader reads.
    FindRecord::Find find;
    find.scratchName = first;
    find.extension = "jpg";
    find.name = std::string(240, 'n') + ".jpg";
    const std::uint64_t lines = FindRecord::kMaximumBytes / find.name.size() + 1000;
    for (std::uint64_t i = 0; i < lines; ++i)
        ASSERT_EQ(record.add(find), 0) << "line " << i;
    find.scratchName = last;
    ASSERT_EQ(record.add(find), 0);

    std::set<std::string> vouched;
    for (const FindRecord::Vouched& each : FindRecord::vouchedIn(folder.get()))
        vouched.insert(each.find.scratchName);
    EXPECT_EQ(vouched, (std::set<std::string>{first, last}));
    EXPECT_GE(FindRecord::recordsIn(folder.get()).size(), 2u);

    ASSERT_EQ(::unlink((root / first).c_str()), 0);
    ASSERT_EQ(::unlink((root / last).c_str()), 0);
    EXPECT_TRUE(record.removeIfSpent());
    EXPECT_TRUE(FindRecord::recordsIn(folder.get()).empty());
}

} // namespace
