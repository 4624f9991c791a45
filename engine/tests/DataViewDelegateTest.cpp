/*
 * Checks that a delegating data view gives the same answers as the view it wraps, and that
 * destroying the delegate leaves that view usable. One in-memory target serves both parts:
 * requests go to it directly and through the delegate, then the delegates are destroyed and the
 * target is read again.
 */
#include "FileSystemTestSupport.h"

#include "core/src/DataViewDelegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The cast keeps the low eight bits, so index 36 gives 255 and index 37 gives 262 - 256 = 6.
std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// A view built on the delegate, as the file-system analyzers are: deleted through a
// pointer to the delegate.
class CountingDelegate : public Utils::DataViewDelegate {
public:
    CountingDelegate(Utils::DataView& target, int& destroyed) : DataViewDelegate(target), m_destroyed(destroyed) {}
    ~CountingDelegate() override { ++m_destroyed; }

private:
    // A reference to the caller's counter, so the count can still be read once the object is gone.
    int& m_destroyed;
};

TEST(DataViewDelegate, AnswersExactlyAsTheWrappedView)
{
    KvTest::MemoryView target(pattern(5000));
    auto delegate = std::make_unique<Utils::DataViewDelegate>(target);
    const std::uint64_t kMax = ~std::uint64_t{0};
    // The requests sit on both sides of the end: 4096 + 904 is exactly 5000, 4096 + 905 is one
    // past it, and kMax - 10 plus 20 wraps to 9 in 64 bits.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> requests = {
        {0, 1},    {0, 5000}, {0, 5001}, {4999, 1}, {4999, 2}, {5000, 1}, {5000, 0}, {1234, 100},
        {0, 0},    {kMax, 1}, {kMax - 10, 20}, {512, 512}, {4096, 904}, {4096, 905},
    };
    for (const auto& [offset, size] : requests) {
        const std::uint8_t* direct = target.getData(offset, size);
        const std::uint8_t* forwarded = delegate->getData(offset, size);
        EXPECT_EQ(forwarded == nullptr, direct == nullptr) << offset << "+" << size;
        // Compares addresses, not contents, so a delegate returning its own copy of the bytes
        // would fail.
        EXPECT_EQ(forwarded, direct) << offset << "+" << size;
    }
    EXPECT_EQ(delegate->getUnitSize(), target.getUnitSize());
    EXPECT_EQ(delegate->getUnitCount(), target.getUnitCount());
    EXPECT_EQ(delegate->getChunkSize(), target.getChunkSize());
    EXPECT_EQ(delegate->alignToChunk(3 << 20), target.alignToChunk(3 << 20));
    EXPECT_EQ(delegate->getExtent(), target.getExtent());

    // Deleting the delegate leaves the wrapped view as it was.
    int destroyed = 0;
    std::unique_ptr<Utils::DataViewDelegate> derived = std::make_unique<CountingDelegate>(target, destroyed);
    EXPECT_NE(derived->getData(0, 10), nullptr);
    derived.reset();
    delegate.reset();
    EXPECT_EQ(destroyed, 1);
    const std::uint8_t* after = target.getData(4990, 10);
    ASSERT_NE(after, nullptr);
    const std::vector<std::uint8_t> expected = pattern(5000);
    EXPECT_EQ(std::vector<std::uint8_t>(after, after + 10), std::vector<std::uint8_t>(expected.begin() + 4990, expected.end()));
}

} // namespace
