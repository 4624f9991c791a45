#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeMXF.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/MXFParser.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

// The header partition pack's key; the identifier's signature is its first 14 bytes.
const Bytes kHeaderPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
const Bytes kFooterPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x04, 0x04, 0x00};
const Bytes kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

// An item with a short-form length.
Bytes item(const Bytes& key, std::uint8_t length)
{
    return key + Bytes{length} + Bytes(length, 0);
}

// An item with a long-form length of n bytes.
Bytes longItem(const Bytes& key, std::uint32_t n, std::uint64_t length)
{
    Bytes b = key;
    b.push_back(static_cast<std::uint8_t>(0x80 | n));
    for (std::uint32_t i = n; i-- > 0;)
        b.push_back(static_cast<std::uint8_t>(i < 8 ? length >> (8 * i) : 0));
    return b + Bytes(static_cast<std::size_t>(length), 0);
}

// A header partition pack (108 bytes: key, 4-byte length, 88-byte value) whose footer
// partition offset is the 64-bit field at file offset 44.
Bytes headerPartition(std::uint64_t footerOffset)
{
    Bytes b = kHeaderPartitionKey + Bytes{0x83, 0x00, 0x00, 0x58} + Bytes(88, 0);
    putBE32(b, 44, static_cast<std::uint32_t>(footerOffset >> 32));
    putBE32(b, 48, static_cast<std::uint32_t>(footerOffset));
    return b;
}

std::uint64_t measure(const Bytes& bytes)
{
    MemoryDataView view(bytes, 1);
    MXFParser parser(view);
    EXPECT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getFileType(), 96u);
    return parser.getSize();
}

// A file of 10000 bytes that the walk from 0 cannot cross (its header partition is
// followed by bytes that are no key), holding a chain of 1000-byte fill items from
// 10000 to its end.
Bytes brokenStartWithChainAt10000(std::uint64_t footerOffset, std::size_t items)
{
    Bytes b = headerPartition(footerOffset);
    b.resize(10000, 0x20);
    for (std::size_t i = 0; i < items; ++i)
        b = b + longItem(kFillKey, 2, 1000 - 19);
    return b;
}

} // namespace

TEST(MXFParser, ChainIsWalkedFromTheStartToItsEnd)
{
    const Bytes body = item(kFillKey, 100) + longItem(kFillKey, 4, 5000) + item(kFillKey, 0);
    const std::uint64_t footerAt = 108 + body.size();
    const Bytes file = headerPartition(footerAt) + body + item(kFooterPartitionKey, 88) + longItem(kFillKey, 1, 30);
    LogCapture log;
    EXPECT_EQ(measure(file + Bytes(300, 0x55)), file.size());
    bool tagged = false;
    bool plain = false;
    for (const std::string& line : log.lines()) {
        tagged |= line.find("Chunk at 0x0 size 0x58 Tag {06,0E,2B,34,02,05,01,01,0D,01,02,01,01,02,04,00}") !=
                  std::string::npos;
        plain |= line.find("Chunk at 0x6c size 0x64") != std::string::npos;
    }
    EXPECT_TRUE(tagged);
    EXPECT_TRUE(plain);

    MemoryDataView view(file);
    const auto info = identifyView(view, file.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "MXF");
    EXPECT_EQ(info->estimatedFileSize, file.size());
    EXPECT_FALSE(info->isPresent(fipWidth));
    EXPECT_FALSE(info->isPresent(fipDuration));
}

TEST(MXFParser, LengthForms)
{
    struct Case {
        const char* name;
        Bytes lengthAndValue;
        std::uint64_t advance; // 0: the walk ends at the item
    };
    const Case cases[] = {
        {"short form", Bytes{0x10} + Bytes(16, 0), 17 + 16},
        {"long form 0x83 00 01 00", Bytes{0x83, 0x00, 0x01, 0x00} + Bytes(256, 0), 17 + 3 + 256},
        {"long form without length bytes", Bytes{0x80}, 17},
        {"eight length bytes", Bytes{0x88, 0, 0, 0, 0, 0, 0, 0, 5} + Bytes(5, 0), 17 + 8 + 5},
        {"nine length bytes", Bytes{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 5} + Bytes(5, 0), 0},
        {"a length that wraps", Bytes{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 0},
        {"the largest length", Bytes{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes head = headerPartition(0);
        const Bytes file = head + kFillKey + c.lengthAndValue + Bytes(40, 0x33);
        EXPECT_EQ(measure(file), head.size() + c.advance);
    }
    // A length that runs past the data is measured as stated.
    const Bytes cut = headerPartition(0) + kFillKey + Bytes{0x82, 0x10, 0x00} + Bytes(10, 0);
    EXPECT_EQ(measure(cut), 108u + 19 + 0x1000);
}

TEST(MXFParser, ACutFileIsWalkedFromTheLastLabelBelowTheFooterPointer)
{
    // The pointer (30000) lies past the data (20000 bytes): the window [13616, 21808)
    // is the highest that holds data, and its first label is the item at 14000.
    const Bytes cut = brokenStartWithChainAt10000(30000, 10);
    ASSERT_EQ(cut.size(), 20000u);
    EXPECT_EQ(measure(cut), 20000u);

    // When that window holds no label the search moves down a window at a time.
    Bytes sparse = brokenStartWithChainAt10000(60000, 1);
    sparse.resize(40000, 0x20);
    EXPECT_EQ(measure(sparse), 11000u);

    // No label in any window: the walk starts at 0 and stops after the first item.
    Bytes none = headerPartition(60000);
    none.resize(40000, 0x20);
    EXPECT_EQ(measure(none), 108u);

    // A pointer of 8192 or less that leads to no key: no search.
    EXPECT_EQ(measure(brokenStartWithChainAt10000(5000, 10)), 108u);

    // A pointer that leads to a key: the walk starts at 0.
    Bytes keyed = brokenStartWithChainAt10000(12000, 10);
    EXPECT_EQ(measure(keyed), 108u);

    // A pointer beyond 4 GB: only its low half would lead to the window above, which
    // would be a guess; the file is walked from its start.
    EXPECT_EQ(measure(brokenStartWithChainAt10000((std::uint64_t{1} << 32) + 30000, 10)), 108u);

    // The largest 32-bit pointer on a small file: the windows past the data are passed
    // over without reading.
    EXPECT_EQ(measure(brokenStartWithChainAt10000(0xFFFFFFFF, 10)), 20000u);
}

TEST(MXFParser, DataThatIsNoChainGivesNoSize)
{
    const Bytes garbage(200, 0x42);
    EXPECT_EQ(measure(garbage), 0u);
    EXPECT_EQ(measure(Bytes()), 0u);

    MemoryDataView view(garbage);
    FileInfo info;
    FileTypeMXF handler(view, garbage.size(), &info);
    EXPECT_TRUE(handler.analyze());
    EXPECT_EQ(info.formatProperty(fipFileType), "MXF");
    EXPECT_FALSE(info.isPresent(fipEstimatedFileSize));
}

TEST(MXFParser, LongChainsOfSmallItems)
{
    Bytes file = headerPartition(0);
    const Bytes small = item(kFillKey, 0);
    for (int i = 0; i < 100000; ++i)
        file.insert(file.end(), small.begin(), small.end());
    EXPECT_EQ(measure(file), file.size());
}
