/*
 * Walks the sectors of several FAT volumes in a single rising pass that they all share. Layouts
 * are added while idle; start gives each usable one a view, a scanner and a volume, and queues its
 * first sector in pending. Repeated step calls then serve the queued requests up to position and
 * jump towards the lowest one left. On reaching end, the scanners finish and the rebuilt volumes
 * are checked, after which only reset makes the analyzer accept layouts again.
 */
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/FAT/FSScannerFAT.h"
#include "engine/src/FileSystems/FAT/RebuiltVolumeCheck.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <limits>

namespace FileSystems {

namespace {

using Utils::saturatingAdd;

// Saturation keeps a huge sector number from wrapping to a small offset; createVolume then clamps
// it to the device size.
std::uint64_t toBytes(std::uint64_t sectors)
{
    return Utils::saturatingMultiply(sectors, kSectorBytes);
}

} // namespace

VolumeAnalyzerImpl::VolumeAnalyzerImpl(Utils::DataView& device) : Utils::DataViewDelegate(device)
{
    reset();
}

VolumeAnalyzerImpl::~VolumeAnalyzerImpl()
{
    reset();
}

void VolumeAnalyzerImpl::reset()
{
    records.clear();
    pending.clear();
    position = end = 0;
    state = stIdle;
    options = FSScannerOptions{};
}

Utils::Result VolumeAnalyzerImpl::addLayout(const FileSystemInfo& layout)
{
    if (state != stIdle)
        return Utils::resBusy;
    records.emplace_back();
    records.back().layout = layout;
    return Utils::resOK;
}

Utils::Result VolumeAnalyzerImpl::addLayouts(const LayoutSource& layouts)
{
    if (state != stIdle)
        return Utils::resBusy;
    if (!records.empty())
        return Utils::resNotEmpty;
    const std::uint32_t count = layouts.getLayoutCount();
    for (std::uint32_t i = 0; i < count; ++i)
        addLayout(layouts.layout(i));
    return Utils::resOK;
}

Utils::Result VolumeAnalyzerImpl::removeVolume(std::uint32_t index)
{
    // pending holds record indices and erasing shifts the later ones down, so removal is limited
    // to the idle state, when pending is empty.
    if (state != stIdle)
        return Utils::resBusy;
    if (index >= records.size())
        return Utils::resOutOfBounds;
    records.erase(records.begin() + index);
    return Utils::resOK;
}

Utils::Result VolumeAnalyzerImpl::setOption(std::uint32_t index, std::uint64_t value)
{
    switch (index) {
    case 0:
        options.scanDataArea = value;
        return Utils::resOK;
    case 1:
        options.useLayoutSectorRanges = value;
        return Utils::resOK;
    case 2:
        options.extendedScan = value;
        return Utils::resOK;
    case 3:
        options.acceptDirectoriesWithoutDot = value;
        return Utils::resOK;
    default:
        return Utils::resInvalidParameter;
    }
}

// A layout may reach past the medium: with layout.end 5,000 and end 4,000 the walk stops before
// 4,000. Needs end as set by start.
std::uint64_t VolumeAnalyzerImpl::recordEnd(const VolumeRecord& record) const
{
    return std::min(record.layout.end, end);
}

void VolumeAnalyzerImpl::createVolume(VolumeRecord& record)
{
    const FileSystemInfo& layout = record.layout;
    // Other kinds stay as records with neither scanner nor volume, and the walk passes them by.
    if (layout.kind != fsFAT12 && layout.kind != fsFAT16 && layout.kind != fsFAT32)
        return;
    const std::uint64_t deviceBytes = getExtent();
    const std::uint64_t begin = std::min(toBytes(layout.start), deviceBytes);
    const std::uint64_t last = std::min(toBytes(layout.end), deviceBytes);
    record.view = std::make_unique<Utils::SubsetDataView>(*this, begin, last);
    auto scanner = std::make_unique<FSScannerFAT>(*record.view, options, layout);
    if (scanner->prepare() != Utils::resOK) {
        // The scanner was built on the view, so it goes first.
        scanner.reset();
        record.view.reset();
        return;
    }
    record.volume = std::make_unique<VolumeImpl>(layout);
    scanner->volume = record.volume.get();
    record.fat = &scanner->fat();
    record.scanner = std::move(scanner);
}

Utils::Result VolumeAnalyzerImpl::start()
{
    if (state != stIdle)
        return Utils::resBusy;
    if (records.empty())
        return Utils::resInvalidConfiguration;
    position = 0;
    // A trailing partial sector is left out: 1,000,000 bytes give 1,953 sectors.
    end = getExtent() / kSectorBytes;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        createVolume(records[i]);
        if (records[i].scanner && records[i].layout.start < recordEnd(records[i]))
            pending.emplace(records[i].layout.start, i);
    }
    state = stRunning;
    setReadAhead(toBytes(end));
    return Utils::resOK;
}

Utils::Result VolumeAnalyzerImpl::step()
{
    if (state != stRunning)
        return Utils::resInactive;
    // Bounds the work of one step: with 3 records the limit is 6, and both loops end once a
    // seventh call was made. Requests still at or below position stay in pending with their sector
    // and are taken up by the next step.
    const std::uint64_t limit = 2 * std::uint64_t{records.size()};
    std::uint64_t calls = 0;
    while (!pending.empty() && pending.begin()->first <= position && calls <= limit) {
        std::uint64_t k = pending.begin()->first;
        const std::uint32_t index = pending.begin()->second;
        pending.erase(pending.begin());
        VolumeRecord& record = records[index];
        const std::uint64_t start = record.layout.start;
        const std::uint64_t stop = recordEnd(record);
        while (k <= position && k < stop) {
            // The scanner counts sectors from its volume's start: for start 100 and k 130 it gets
            // 30, and a next of 40 becomes device sector 140.
            record.scanner->nextPosition(k - start);
            ++calls;
            std::uint64_t n = saturatingAdd(record.scanner->next, start);
            // The walk always advances, whatever the scanner asks for.
            if (n <= k)
                n = k + 1;
            k = n;
            if (calls > limit)
                break;
        }
        // A volume whose scanner asks for a sector at or past its end leaves the walk.
        if (k < stop)
            pending.emplace(k, index);
    }
    // position moves on by at least one even when requests behind it remain, and otherwise skips
    // the gap: from 10, with the lowest request at 50, it goes to 50.
    if (!pending.empty())
        position = std::max(position + 1, pending.begin()->first);
    else
        position = end;
    if (position >= end) {
        position = end;
        for (VolumeRecord& record : records)
            if (record.scanner)
                record.scanner->finish();
        // What a volume rebuilt without boot sector and FAT gives is set against the others.
        RebuiltVolumeCheck(*this).run(records);
        pending.clear();
        state = stDone;
    }
    return Utils::resOK;
}

} // namespace FileSystems
