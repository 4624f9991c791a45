// Positioned reads of a shared file: what image-file devices use so that several readers
// of one image can run on different threads.

#include "core/src/File.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

TEST(FileReadAt, ReadsAtTheOffsetWithoutMovingThePosition)
{
    KvTest::TempFolder folder("readat");
    std::string content(10000, '\0');
    // The pattern repeats only after 256 bytes, because 13 is odd, so a read from a slightly wrong
    // offset cannot match.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(folder / "data", std::ios::binary) << content;

    Files::File file(folder / "data");
    ASSERT_TRUE(file.open(false));
    ASSERT_EQ(file.seek(17, Files::File::seekBegin), 17u);
    std::string buffer(100, '\0');
    // Starts at a value that is neither success nor an expected error, so the 0 below proves that
    // readAt sets it.
    int error = -1;
    EXPECT_EQ(file.readAt(5000, buffer.data(), 100, error), 100u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(buffer, content.substr(5000, 100));
    EXPECT_EQ(file.getPosition(), 17u);

    // At the end of the file: the bytes there are, no error.
    EXPECT_EQ(file.readAt(9950, buffer.data(), 100, error), 50u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(file.readAt(20000, buffer.data(), 100, error), 0u);
    EXPECT_EQ(error, 0);
    // An offset no file position can hold.
    EXPECT_EQ(file.readAt(~0ull, buffer.data(), 100, error), 0u);
    // The offset has all 64 bits set, which is beyond the largest value of a signed 64-bit file
    // offset.
    EXPECT_EQ(error, EINVAL);
}

TEST(FileReadAt, ClosedFileIsAnInvalidRequest)
{
    Files::File file("/nonexistent/never");
    char byte = 0;
    int error = 0;
    EXPECT_EQ(file.readAt(0, &byte, 1, error), 0u);
    EXPECT_EQ(error, EINVAL);
}

TEST(FileReadAt, ThreadsReadOneOpenFileAtOnce)
{
    KvTest::TempFolder folder("readat");
    std::string content(1 << 20, '\0');
    // The shifted part makes neighbouring blocks differ: the block at 0 starts with byte 0, the
    // one at 4096 with byte 8.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i >> 9) ^ i);
    std::ofstream(folder / "data", std::ios::binary) << content;
    Files::File file(folder / "data");
    ASSERT_TRUE(file.open(false));
    auto reader = [&](bool backward, bool& ok) {
        ok = true;
        std::string block(4096, '\0');
        // 256 blocks of 4096 bytes cover the whole 1 MiB file.
        for (std::uint64_t n = 0; n < 256; ++n) {
            const std::uint64_t index = backward ? 255 - n : n;
            int error = 0;
            // Once ok is false the && chain stops further reads, so one bad block is enough to
            // fail the thread.
            ok = ok && file.readAt(index * 4096, block.data(), 4096, error) == 4096 && error == 0 &&
                 block == content.substr(index * 4096, 4096);
        }
    };
    bool forwardOk = false, backwardOk = false;
    // std::thread copies its arguments, so std::ref is needed for the result to reach the flags
    // here. They are read only after both joins.
    std::thread a(reader, false, std::ref(forwardOk));
    std::thread b(reader, true, std::ref(backwardOk));
    a.join();
    b.join();
    EXPECT_TRUE(forwardOk);
    EXPECT_TRUE(backwardOk);
}
