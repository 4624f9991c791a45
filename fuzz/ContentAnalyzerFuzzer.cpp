// libFuzzer target: the content analyzer with every content type enabled, over every
// offset of the input (as 512-byte blocks), in overlapping or separate mode. A second run
// over the same input is cancelled after a number of reads that the input chooses, in
// the middle of whatever recognizer or parser is reading then; it must end at once.
//
// Checked: every find lies inside the input and is not empty; in overlapping mode no byte
// lies in more finds than the analyzer allows; a cancelled run answers resCancelled and
// stops. A recognizer that loops without progress shows as a libFuzzer time-out.
#include "core/src/DataView.h"
#include "core/src/MemoryDataView.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentAnalyzerImpl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kBlock = 512;

// The input padded with zeros to whole blocks; after a given number of reads it raises
// the cancel flag, as a user's cancel arrives in the middle of a block.
class InputView : public Utils::MemoryDataView {
public:
    InputView(const std::uint8_t* data, std::size_t size)
        : MemoryDataView(std::vector<std::uint8_t>(data, data + size), kBlock, 4096)
    {
    }
    void cancelAfter(std::uint64_t reads, std::atomic<bool>* flag)
    {
        m_readsLeft = reads;
        m_flag = flag;
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (m_flag) {
            if (m_readsLeft == 0)
                m_flag->store(true);
            else
                --m_readsLeft;
        }
        return MemoryDataView::getData(offset, size);
    }

private:
    std::uint64_t m_readsLeft = 0;
    std::atomic<bool>* m_flag = nullptr;
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void scanWhole(InputView& view, bool overlapping)
{
    using namespace ContentRecognition;
    ContentAnalyzer analyzer;
    check(analyzer.setOverlapping(overlapping) == Utils::resOK);
    check(analyzer.start(view, view.getUnitCount(), 0, kBlock) == Utils::resOK);
    const std::uint64_t extent = view.getUnitCount() * kBlock;
    std::uint64_t total = 0;
    FoundContent found;
    while (!analyzer.isFinished()) {
        check(analyzer.step() == Utils::resOK);
        while (analyzer.popFound(found)) {
            check(found.start < found.end && found.end <= extent);
            total += found.end - found.start;
        }
    }
    // Every byte lies in at most kMaxCoveringFinds finds (in separate mode in one).
    check(total <= (overlapping ? ContentAnalyzerImpl::kMaxCoveringFinds : 1) * extent);
    check(analyzer.stop() == Utils::resOK);
}

void scanCancelled(InputView& view, std::uint64_t reads)
{
    using namespace ContentRecognition;
    std::atomic<bool> cancel{false};
    ContentAnalyzer analyzer;
    check(analyzer.setCancelFlag(&cancel) == Utils::resOK);
    check(analyzer.start(view, view.getUnitCount(), 0, kBlock) == Utils::resOK);
    view.cancelAfter(reads, &cancel);
    Utils::Result result = Utils::resOK;
    while (!analyzer.isFinished() && result == Utils::resOK)
        result = analyzer.step();
    // Either the run finished before the cancel came, or the cancel ended it.
    check(result == Utils::resOK || result == Utils::resCancelled);
    if (cancel.load())
        check(result == Utils::resCancelled || analyzer.isFinished());
    if (result == Utils::resCancelled)
        check(analyzer.step() == Utils::resCancelled);
    view.cancelAfter(0, nullptr);
    check(analyzer.stop() == Utils::resOK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first two bytes choose the mode and the cancel point; the rest is the medium.
    const bool overlapping = (data[0] & 1) == 0;
    const std::uint64_t reads = (std::uint64_t{data[0]} << 8 | data[1]) * 4;
    InputView view(data + 2, size - 2);
    scanWhole(view, overlapping);
    scanCancelled(view, reads);
    return 0;
}
