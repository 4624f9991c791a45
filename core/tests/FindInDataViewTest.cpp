/*
 * Checks findInDataView over several views of in-memory bytes. The fixed cases pin down the
 * half-open range [start, end), matches that cross a 16384-byte chunk boundary, offsets inside a
 * subset and a view whose reads fail. The last test draws random patterns and ranges from a seeded
 * generator and compares each answer with std::search over a flat copy of what the view should
 * show.
 */
#include "BlockTestSupport.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/DataViewDelegate.h"
#include "core/src/FindInDataView.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "core/src/SubsetDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using KvTest::MemoryStream;
using Utils::findInDataView;
using Utils::kNotFound;

namespace {

// The dots are filler that the searched words don't contain, so each word occurs once. The copy is
// unchecked: at + text.size() must not exceed size.
std::vector<std::uint8_t> textBytes(std::size_t size, const std::string& text, std::size_t at)
{
    std::vector<std::uint8_t> bytes(size, '.');
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return bytes;
}

// Passes the pattern's length explicitly, so patterns holding zero bytes are searched whole.
std::uint64_t find(Utils::DataView& view, const std::string& pattern, std::uint64_t start, std::uint64_t end)
{
    return findInDataView(view, pattern.data(), static_cast<std::uint32_t>(pattern.size()), start, end);
}

TEST(FindInDataView, EdgeCases)
{
    // "%%EOF" straddles the stream view's first chunk boundary (16384).
    MemoryStream stream(textBytes(40000, "%%EOF", 16382));
    Utils::RandomAccessStreamDataView view(stream);
    // An empty pattern matches at start itself, even in the empty range [500, 500) below; a start
    // beyond end finds nothing.
    EXPECT_EQ(find(view, "", 123, 1000), 123u);
    EXPECT_EQ(find(view, "", 500, 500), 500u);
    EXPECT_EQ(find(view, "x", 1001, 1000), kNotFound);
    EXPECT_EQ(find(view, "%%EOF", 0, ~std::uint64_t{0}), 16382u); // end cut to the extent
    EXPECT_EQ(find(view, "%%EOF", 16382, 16387), 16382u);           // ends exactly at end
    EXPECT_EQ(find(view, "%%EOF", 16382, 16386), kNotFound);        // would end past end
    EXPECT_EQ(find(view, "%%EOF", 16383, 40000), kNotFound);        // begins before start
    EXPECT_EQ(find(view, "....", 16380, 16383), kNotFound);         // longer than the range
    // Only 22 dots lie from 16360 up to the word at 16382, too few for 40, so the search must drop
    // that partial match and resume after the word, at 16382 + 5 = 16387.
    EXPECT_EQ(find(view, std::string(40, '.'), 16360, 40000), 16387u);
    // Bytes past the stream's end, inside the extent, are zeros and can be found.
    EXPECT_EQ(find(view, std::string(".\0\0", 3), 0, 41000), 39999u);
    EXPECT_EQ(find(view, std::string(3, '\0'), 0, 40960), 40000u);
}

TEST(FindInDataView, MatchInTheFirstPartialChunkOfAnUnalignedSubset)
{
    MemoryStream stream(textBytes(40000, "%!PS-Adobe", 16000));
    Utils::RandomAccessStreamDataView parent(stream);
    Utils::SubsetDataView subset(parent, 1000, 40000); // first chunk starts at -1000
    // Results are offsets in the subset: parent offset 16000 less the subset's start of 1000 gives
    // 15000. Starting one byte later must miss it.
    EXPECT_EQ(find(subset, "%!PS-Adobe", 0, 39000), 15000u);
    EXPECT_EQ(find(subset, "%!PS-Adobe", 15001, 39000), kNotFound);
    // The subset's chunk boundary (parent offset 16384) inside the match.
    MemoryStream across(textBytes(40000, "%!PS-Adobe", 16380));
    Utils::RandomAccessStreamDataView acrossParent(across);
    Utils::SubsetDataView acrossSubset(acrossParent, 1000, 40000);
    // Subset offset 15380 is parent offset 16380, so four bytes of the match lie before the
    // boundary and six after it.
    EXPECT_EQ(find(acrossSubset, "%!PS-Adobe", 0, 39000), 15380u);
}

TEST(FindInDataView, ReadFailureIsNotFound)
{
    MemoryStream stream(textBytes(4096, "needle", 100));
    Utils::RandomAccessStreamDataView target(stream);
    // The word is present at offset 100 of the target, so kNotFound here can come only from the
    // refused reads.
    class Refusing : public Utils::DataViewDelegate {
    public:
        using DataViewDelegate::DataViewDelegate;
        const std::uint8_t* getData(std::uint64_t, std::uint32_t) override { return nullptr; }
    } refusing(target);
    EXPECT_EQ(find(refusing, "needle", 0, 4096), kNotFound);
}

// Every kind of view against a plain search of the same bytes, with patterns drawn from
// a two-letter alphabet so that partial matches run into chunk boundaries all the time.
TEST(FindInDataView, AgreesWithAPlainSearchOnEveryKindOfView)
{
    // The fixed seed gives the same data and queries on each run, so a failing query can be
    // repeated.
    std::mt19937_64 random(20240611);
    std::vector<std::uint8_t> data(120000);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random() % 16 == 0 ? 'c' : 'a' + random() % 2);
    MemoryStream stream(data);
    Utils::RandomAccessStreamDataView streamView(stream);
    MemoryStream subsetStream(data);
    Utils::RandomAccessStreamDataView subsetParent(subsetStream);
    constexpr std::uint64_t kBegin = 1000;
    Utils::SubsetDataView subset(subsetParent, kBegin, data.size());
    MemoryStream cacheStream(data);
    DeviceUtils::BlockReaderCache cache(cacheStream, 16384);
    DeviceUtils::BlockReaderCacheView cacheView(cache);

    struct Subject {
        const char* name;
        Utils::DataView* view;
        std::uint64_t shift; // view offset o shows data[o + shift], zeros past the data
    };
    const Subject subjects[] = {{"stream", &streamView, 0}, {"subset", &subset, kBegin}, {"cache", &cacheView, 0}};
    for (const Subject& subject : subjects) {
        const std::uint64_t extent = subject.view->getExtent();
        // Starts as zeros because a view's extent may reach past the data, where the view shows
        // zeros.
        std::vector<std::uint8_t> expected(extent, 0);
        for (std::uint64_t o = 0; o < extent && o + subject.shift < data.size(); ++o)
            expected[o] = data[o + subject.shift];
        for (int query = 0; query < 200; ++query) {
            // Every tenth query may be up to 40000 bytes long, enough to span more than two
            // 16384-byte chunks; the rest stay within 48.
            std::size_t length = 1 + random() % (query % 10 == 0 ? 40000 : 48);
            const std::uint64_t from = random() % extent;
            // Since from is below extent, at least one byte remains, so the pattern is never empty
            // and back() is valid.
            length = std::min<std::size_t>(length, extent - from);
            std::vector<std::uint8_t> pattern(expected.begin() + from, expected.begin() + from + length);
            // Flipping the lowest bit turns 'b' into 'c', which the data also holds, so a changed
            // pattern can still occur.
            if (query % 7 == 0)
                pattern.back() ^= 0x01; // often absent
            const std::uint64_t start = query % 3 == 0 ? 0 : random() % extent;
            // Every fifth end lies past the extent to exercise the cut. Otherwise the + 1 lets end
            // equal extent, allows an empty range and keeps the modulus above zero.
            const std::uint64_t end = query % 5 == 0 ? extent + 1000 : start + random() % (extent - start + 1);
            const std::uint64_t cut = std::min(end, extent);
            std::uint64_t want = kNotFound;
            if (start <= cut) {
                // Bounding the search at cut means a match must end by there, not merely begin
                // before it.
                const auto it = std::search(expected.begin() + start, expected.begin() + cut, pattern.begin(), pattern.end());
                if (it != expected.begin() + cut)
                    want = static_cast<std::uint64_t>(it - expected.begin());
            }
            const std::uint64_t got =
                findInDataView(*subject.view, pattern.data(), static_cast<std::uint32_t>(length), start, end);
            ASSERT_EQ(got, want) << subject.name << " query " << query << " length " << length << " in [" << start
                                 << "," << end << ")";
        }
    }
}

} // namespace
