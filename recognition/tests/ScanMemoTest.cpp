// The searches and walks shared between the candidates of a run answer exactly what a
// search or walk of each candidate's own would answer.
#include "core/src/FindInDataView.h"
#include "recognition/src/ScanMemo.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;

TEST(ScanMemo, EndOfImageSearchMatchesASearchOfItsOwn)
{
    // Sparse FF D9 pairs, FF runs and lone D9 bytes, in chunks of a small view so that
    // matches straddle chunk boundaries.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(64 * 1024, 0);
    for (int i = 0; i < 40; ++i) {
        const std::size_t at = random() % (bytes.size() - 3);
        bytes[at] = 0xFF;
        if (i % 3 != 0)
            bytes[at + 1] = 0xD9;
        if (i % 5 == 0)
            bytes[at + 2] = 0xFF;
    }
    MemoryDataView source(bytes);
    const std::uint64_t runEnd = bytes.size() - 100;
    ScanMemo memo;
    memo.startRun(source, runEnd);
    // Positions mostly increasing, as candidates come, with searches that start before
    // what is known, inside it and beyond it, and limits short and long.
    std::uint64_t position = 0;
    for (int i = 0; i < 4000; ++i) {
        position = (i % 7 == 0) ? random() % runEnd : std::min<std::uint64_t>(position + random() % 700, runEnd);
        memo.setPosition(position);
        const std::uint64_t from = random() % 300;
        const std::uint64_t to = from + (i % 4 == 0 ? random() % 50 : random() % 40000);
        const std::uint64_t begin = position + from;
        const std::uint64_t end = std::min<std::uint64_t>(position + to, runEnd);
        const std::uint64_t direct =
            begin < end ? Utils::findInDataView(source, "\xFF\xD9", 2, begin, end) : Utils::kNotFound;
        const std::uint64_t expected = direct == Utils::kNotFound ? ScanMemo::kNotFound : direct - position;
        ASSERT_EQ(memo.findEndOfImage(from, to), expected) << "query " << i << " at " << position << " [" << from
                                                             << ", " << to << ")";
    }
}

namespace {

std::uint64_t lengthAt(Utils::DataView& view, std::uint64_t at)
{
    const std::uint8_t* byte = view.getData(at, 1);
    return byte ? *byte : 0;
}

} // namespace

TEST(ScanMemo, ChainAnswersOnlyForItsOwnLinks)
{
    // Links of lengths 3, 5, 4, 8 from 10: links at 10, 13, 18, 22; the walk ended at 30.
    std::vector<std::uint8_t> bytes(64, 1);
    bytes[10] = 3;
    bytes[13] = 5;
    bytes[18] = 4;
    bytes[22] = 8;
    MemoryDataView source(bytes);
    ScanMemo memo;
    memo.startRun(source, bytes.size());
    memo.setPosition(10);
    memo.rememberChain(ScanMemo::Chain::atoms, 20, 20, 7);
    struct Row {
        std::uint64_t position;
        std::uint64_t answer;
    };
    for (const Row& row : {Row{12, 0}, Row{13, 17}, Row{17, 0}, Row{22, 8}, Row{30, 0}}) {
        memo.setPosition(row.position);
        FileInf::FileTypeId type = 0;
        EXPECT_EQ(memo.chainEndAt(ScanMemo::Chain::atoms, &lengthAt, type), row.answer) << row.position;
        if (row.answer != 0) {
            EXPECT_EQ(type, 7u);
        }
    }
    // The other kind of chain knows nothing; a position before the cursor is no link.
    FileInf::FileTypeId type = 0;
    memo.setPosition(22);
    EXPECT_EQ(memo.chainEndAt(ScanMemo::Chain::tarHeaders, &lengthAt, type), 0u);
    memo.setPosition(18);
    EXPECT_EQ(memo.chainEndAt(ScanMemo::Chain::atoms, &lengthAt, type), 0u);

    // A failed walk answers kChainFails for its links up to the one that failed.
    memo.setPosition(10);
    memo.rememberChainFailure(ScanMemo::Chain::tarHeaders, 8);
    for (std::uint64_t position : {13, 18}) {
        memo.setPosition(position);
        EXPECT_EQ(memo.chainEndAt(ScanMemo::Chain::tarHeaders, &lengthAt, type), ScanMemo::kChainFails) << position;
    }
    memo.setPosition(22);
    EXPECT_EQ(memo.chainEndAt(ScanMemo::Chain::tarHeaders, &lengthAt, type), 0u);
    memo.endRun();
    EXPECT_EQ(memo.findEndOfImage(0, 100), ScanMemo::kNotFound);
}
