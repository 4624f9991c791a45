/*
 * Checks that a buffered reader gives the same bytes, counts and end of data as the stream beneath
 * it, while reading that stream in buffer-sized pieces. An in-memory stream supplies bytes
 * computed from their index, so a test can rebuild the expected data on its own. The tests drive
 * the buffered stream and then compare its output with that data, or look at the inner stream's
 * read counter. The failure offset must be set before the reads it is meant to cut short.
 */
#include "core/src/BufferedInStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bytes in memory, read in order; counts the reads and can fail from a given offset on.
class CountingStream : public Utils::SequentialInStream {
public:
    explicit CountingStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    bool hasMoreData() override { return m_position < m_bytes.size(); }
    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        ++reads;
        const std::size_t end = std::min({m_bytes.size(), failAt, m_position + count});
        // The guard keeps the unsigned subtraction from wrapping when failAt lies below the
        // position, which skip can cause because it ignores failAt. With failAt 300, position 256
        // and count 128, end is 300 and 44 bytes are read.
        const std::size_t got = end > m_position ? end - m_position : 0;
        std::memcpy(buffer, m_bytes.data() + m_position, got);
        m_position += got;
        return static_cast<std::uint32_t>(got);
    }
    std::uint32_t skip(std::uint32_t count) override
    {
        const std::size_t got = std::min<std::size_t>(count, m_bytes.size() - m_position);
        m_position += got;
        return static_cast<std::uint32_t>(got);
    }

    // Counts calls to read, including those that return 0; skips are not counted.
    int reads = 0;
    std::size_t failAt = SIZE_MAX;

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts each repeat, so byte 0 is 0 and
    // byte 256 is 1.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

} // namespace

// Every mix of short reads, long reads and skips, across buffer borders, gives the bytes a
// plain read of the stream gives; the end of the data shortens the last step.
TEST(BufferedInStream, AnyMixOfReadsAndSkipsGivesTheStreamsBytesInOrder)
{
    struct Step {
        bool skip;
        std::uint32_t count;
    };
    const std::vector<std::vector<Step>> plans = {
        {{false, 1}, {false, 2}, {false, 13}, {false, 100}, {false, 5000}},
        {{false, 15}, {true, 3}, {false, 40}, {true, 64}, {false, 64}, {true, 1000}, {false, 9000}},
        {{false, 64}, {false, 64}, {false, 65}, {true, 130}, {false, 1}},
        {{true, 5}, {false, 7000}, {false, 3}},
    };
    const std::vector<std::uint8_t> data = counting(6000);
    for (std::size_t plan = 0; plan < plans.size(); ++plan) {
        CountingStream inner(data);
        Utils::BufferedInStream stream(inner, 64);
        std::size_t position = 0;
        for (const Step& step : plans[plan]) {
            // In the second plan 1186 bytes are used before the last step, so its 9000 shrinks to
            // 4814.
            const std::uint32_t expected =
                static_cast<std::uint32_t>(std::min<std::size_t>(step.count, data.size() - position));
            if (step.skip) {
                EXPECT_EQ(stream.skip(step.count), expected) << "plan " << plan;
            } else {
                std::vector<std::uint8_t> got(step.count, 0xEE);
                ASSERT_EQ(stream.read(got.data(), step.count), expected) << "plan " << plan;
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, data.begin() + position))
                    << "plan " << plan << " at " << position;
            }
            position += expected;
        }
        EXPECT_EQ(stream.hasMoreData(), position < data.size()) << "plan " << plan;
    }
}

TEST(BufferedInStream, ShortReadsCostOneReadOfTheStreamPerBuffer)
{
    CountingStream inner(counting(4096));
    Utils::BufferedInStream stream(inner, 1024);
    std::uint8_t byte = 0;
    std::size_t total = 0;
    while (stream.read(&byte, 1) == 1)
        ++total;
    EXPECT_EQ(total, 4096u);
    // 4096 / 1024 gives four full reads; the fifth returns 0 and ends the loop.
    EXPECT_EQ(inner.reads, 5) << "four buffers and the read that finds the end";
    EXPECT_FALSE(stream.hasMoreData());
}

TEST(BufferedInStream, AFailingStreamEndsTheReadWithWhatCameBefore)
{
    CountingStream inner(counting(1000));
    inner.failAt = 300;
    Utils::BufferedInStream stream(inner, 128);
    std::vector<std::uint8_t> got(1000);
    EXPECT_EQ(stream.read(got.data(), 100), 100u);
    // Only 200 bytes lie between offset 100 and the failure at 300.
    EXPECT_EQ(stream.read(got.data() + 100, 900), 200u);
    EXPECT_EQ(stream.read(got.data(), 10), 0u);
    // Each byte depends only on its index, so these 300 equal the start of the 1000 above.
    const std::vector<std::uint8_t> data = counting(300);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
}
