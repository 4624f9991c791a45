#include "engine/src/FileSystemScan.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/DataView.h"
#include "core/src/LogEntry.h"
#include "core/src/Time.h"
#include "engine/src/EventHandler.h"
#include "engine/src/FileSystemWalk.h"
#include "engine/src/FileSystems/EFileSystemKind.h"
#include "engine/src/FileSystems/FileSystemFactory.h"
#include "engine/src/FileSystems/LayoutAnalyzerOption.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeImpl.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"
#include "engine/src/FileWriter.h"
#include "engine/src/ForwardReadAheadView.h"
#include "engine/src/MediumExtentView.h"
#include "engine/src/MediumName.h"
#include "engine/src/MediumShortfall.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/ScanContext.h"
#include "engine/src/ScanSession.h"
#include "engine/src/WriterThread.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace KV {

namespace {

// The engine's log tag: the scan's lines read as the engine's.
constexpr const char* kLogTag = "src/KelvaneImpl";

// The layout search's options: every analyzer on, the mode and windows from the level
// (0: the first sector, 1: 4096 sectors, 2: the exhaustive search).
void setLayoutOptions(FileSystems::LayoutAnalyzer& layouts, int level, std::uint64_t window)
{
    layouts.setOption(FileSystems::laoMode, static_cast<std::uint64_t>(level));
    for (std::uint32_t option = FileSystems::laoMasterBootRecord; option <= FileSystems::laoFATDirectory; ++option)
        layouts.setOption(option, 1);
    layouts.setOption(FileSystems::laoWindow, window);
    layouts.setOption(FileSystems::laoFollowWindow, window);
}

// For each file, in the order given (by the device byte where its data begin): the end of
// the files after it that follow one another closely, each beginning less than gap bytes
// after the end of the one before (a file's end taken as its first byte plus its size).
// Device bytes as the order counts them.
std::vector<std::uint64_t> closeFileEnds(const std::vector<const FileSystemWalk::Order::value_type*>& files,
                                         std::uint64_t gap)
{
    std::vector<std::uint64_t> ends(files.size());
    for (std::size_t i = files.size(); i-- > 0;) {
        const std::uint64_t end = Utils::saturatingAdd(files[i]->first, files[i]->second.file->size);
        ends[i] = end;
        if (i + 1 < files.size() && files[i + 1]->first >= files[i]->first &&
            files[i + 1]->first <= Utils::saturatingAdd(end, gap))
            ends[i] = std::max(end, ends[i + 1]);
    }
    return ends;
}

// part × 100000 / whole, within [0, 100000]; a whole of 0 counts as 1.
std::uint64_t third(std::uint64_t part, std::uint64_t whole)
{
    const std::uint64_t divisor = whole == 0 ? 1 : whole;
    const auto value = static_cast<unsigned __int128>(std::min(part, divisor)) *
                       FileSystemScan::kFileSystemProgressThird / divisor;
    return static_cast<std::uint64_t>(value);
}

} // namespace

FileSystemScan::FileSystemScan(ScanContext& context, ScanSession& session, const Settings& settings,
                               std::uint32_t& cutDirectories, std::uint64_t& bytesPastEnd)
    : m_context(context), m_session(session), m_settings(settings), m_cutDirectories(cutDirectories),
      m_bytesPastEnd(bytesPastEnd)
{
}

bool FileSystemScan::isValidLevelOrOption(int value)
{
    return value >= 0 && value <= 2;
}

Utils::Result FileSystemScan::firstSectorLayouts(Utils::DataView& view, std::vector<FileSystems::FileSystemInfo>& found)
{
    FileSystems::LayoutAnalyzer layouts = FileSystems::createLayoutAnalyzer(&view);
    setLayoutOptions(layouts, 0, 1);
    Utils::Result result = layouts.start();
    while (result == Utils::resOK && layouts.getState() == 1)
        result = layouts.step();
    if (result == Utils::resOK) {
        for (std::uint32_t i = 0; i < layouts.getLayoutCount(); ++i)
            found.push_back(layouts.layout(i));
    }
    layouts.reset();
    return result;
}

Utils::Result FileSystemScan::countFirstSectorLayouts(Utils::DataView& view, std::uint32_t& likely,
                                                      std::uint32_t& unlikely)
{
    std::vector<FileSystems::FileSystemInfo> layouts;
    const Utils::Result result = firstSectorLayouts(view, layouts);
    for (const FileSystems::FileSystemInfo& layout : layouts)
        ++(layout.score >= 0.999f ? likely : unlikely);
    return result;
}

void FileSystemScan::waitWhilePaused()
{
    while (m_context.isPauseRequested() && !m_context.isCancelRequested() && !m_context.isStopFindingRequested()) {
        Utils::sleepMilliseconds(ScanContext::kPauseStepMilliseconds);
        m_session.processWriterResults(0, m_context);
    }
}

template <class Analyzer, class Progress>
Utils::Result FileSystemScan::stepToEnd(Analyzer& analyzer, const Progress& progress)
{
    while (analyzer.getState() == 1) {
        // Nothing is found before the walk: a request to stop finding ends the scan here.
        if (m_context.isStopFindingRequested())
            return Utils::resCancelled;
        if (m_context.isPauseRequested()) {
            waitWhilePaused();
            continue;
        }
        const Utils::Result result = analyzer.step();
        if (m_context.isCancelRequested())
            return Utils::resCancelled;
        if (result != Utils::resOK)
            return result;
        progress(analyzer);
    }
    return Utils::resOK;
}

Utils::Result FileSystemScan::analyse(int level, int option, FileSystems::LayoutAnalyzer& layouts,
                                     FileSystems::VolumeAnalyzer& volumes)
{
    constexpr std::uint64_t kTotal = 3 * kFileSystemProgressThird;
    static constexpr std::uint64_t kWindows[] = {1, 4096, 0};
    setLayoutOptions(layouts, level, kWindows[level]);
    Utils::Result result = layouts.start();
    if (result != Utils::resOK)
        return result;
    result = stepToEnd(layouts, [&](const FileSystems::LayoutAnalyzer& search) {
        m_context.setProgress(third(search.getPosition(), search.getSectorCount()), kTotal);
    });
    if (result != Utils::resOK)
        return result;
    KV_LOG(kLogTag, Log::kInfo) << "File-system scan: " << layouts.getLayoutCount() << " layouts";
    if (layouts.getLayoutCount() == 0)
        return Utils::resOK;

    // Scanner flags: read the data areas for directories, use the directory sectors the
    // layout search found, the extended scan.
    static constexpr std::uint64_t kScannerFlags[3][3] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}};
    for (std::uint32_t flag = 0; flag < 3; ++flag)
        volumes.setOption(flag, kScannerFlags[option][flag]);
    result = volumes.addLayouts(layouts);
    if (result == Utils::resOK)
        result = volumes.start();
    if (result != Utils::resOK)
        return result;
    return stepToEnd(volumes, [&](const FileSystems::VolumeAnalyzer& rebuild) {
        m_context.setProgress(kFileSystemProgressThird + third(rebuild.getPosition(), rebuild.getEnd()), kTotal);
    });
}

bool FileSystemScan::anyGeometryContradicted(const FileSystems::VolumeAnalyzer& volumes)
{
    for (std::uint32_t i = 0; i < volumes.getVolumeCount(); ++i)
        if (const FileSystems::VolumeImpl* volume = volumes.volume(i).impl(); volume && volume->geometryContradicted)
            return true;
    return false;
}

Utils::Result FileSystemScan::run(Utils::DataView& view)
{
    m_context.resetProgressCounters();
    m_cutDirectories = 0;
    constexpr std::uint64_t kTotal = 3 * kFileSystemProgressThird;
    // The listener learns the scale at once.
    m_context.reportProgressNow(0, kTotal);
    if (!isValidLevelOrOption(m_settings.level) || !isValidLevelOrOption(m_settings.option))
        return Utils::resInvalidConfiguration;

    FileSystems::LayoutAnalyzer layouts = FileSystems::createLayoutAnalyzer(&view);
    // The volumes end where the medium does: a folder or file that goes on past the end of
    // an image copied short meets unreadable sectors there, not the zeros the view serves up
    // to its next whole chunk.
    MediumExtentView medium(view, m_session.getBlockCount());
    // The volumes' folders are read where their entries lead, scattered over the device:
    // reading ahead from each would read most of the device in between, to be read again
    // for the files. Only where the rebuild reads on forward does the cache read ahead.
    ForwardReadAheadView volumeReads(medium);
    FileSystems::VolumeAnalyzer volumes = FileSystems::createVolumeAnalyzer(&volumeReads);
    Utils::Result result = analyse(m_settings.level, m_settings.option, layouts, volumes);
    // A boot sector believed at the first levels may hold one wrong field (its cluster size,
    // its reserved sectors, its FAT size): then none of its folders lies where it puts them.
    // The deep search weighs it against the layouts its folders confirm; a volume rebuilt so
    // may have no FAT to lead to its folders' later clusters, so its data area is read too.
    if (result == Utils::resOK && m_settings.level < 2 && anyGeometryContradicted(volumes)) {
        KV_LOG(kLogTag, Log::kWarning) << "File-system scan: a volume's folders contradict its boot sector; "
                                       << "its layout is searched for as the deep scan does";
        // Every sector is read in order again: as far ahead as the cache reads.
        view.setReadAhead(std::numeric_limits<std::uint64_t>::max());
        volumes = FileSystems::createVolumeAnalyzer(&medium);
        layouts = FileSystems::createLayoutAnalyzer(&view);
        result = analyse(2, std::max(m_settings.option, 1), layouts, volumes);
    }
    if (result != Utils::resOK)
        return result;
    if (layouts.getLayoutCount() == 0) {
        // No readable FAT volume: the scan ends with the layout search.
        m_context.reportProgressNow(kFileSystemProgressThird, kTotal);
        return Utils::resOK;
    }

    FileSystemWalk walk(m_settings.onlyDeletedFiles);
    for (std::uint32_t i = 0; i < volumes.getVolumeCount(); ++i) {
        if (const FileSystems::VolumeImpl* volume = volumes.volume(i).impl()) {
            walk.addVolume(*volume);
            m_cutDirectories += volume->cutDirectories;
        }
    }
    if (m_cutDirectories != 0)
        KV_LOG(kLogTag, Log::kWarning) << "File-system scan: " << m_cutDirectories
                                       << " directories hold more than 65536 entries; the entries past that were not read";
    reportBlocksPastTheEnd(walk, volumes);
    std::uint64_t totalSize = walk.getTotalSize();
    KV_LOG(kLogTag, Log::kInfo) << "File-system scan: " << volumes.getVolumeCount() << " volumes, "
                                << walk.getOrder().size() << " files, " << totalSize << " bytes";
    WriterThread& writer = *m_session.getWriter();
    // What each volume may still give: its size. Files that claim more than their volume
    // holds (many entries over one chain, sizes of 4 GiB) cannot all be what they say.
    std::map<const FileSystems::VolumeImpl*, std::uint64_t> budgets;
    for (const auto& [key, entry] : walk.getOrder()) {
        const FileSystems::FileSystemInfo& layout = entry.volume->layout;
        const std::uint64_t sectors = layout.end - std::min(layout.end, layout.start);
        budgets.emplace(entry.volume, Utils::saturatingMultiply(sectors, FileSystems::kSectorBytes));
    }
    // The files the volumes vouch for first, in disk order; then the doubtful ones. A
    // request to stop finding ends the walk; the files handed out are still written.
    bool walked = true;
    for (const bool doubtful : {false, true}) {
        std::vector<const FileSystemWalk::Order::value_type*> files;
        for (const auto& listed : walk.getOrder())
            if (verdictOf(*listed.second.volume, *listed.second.file).isInDoubt() == doubtful)
                files.push_back(&listed);
        const std::vector<std::uint64_t> readOnTo = closeFileEnds(files, m_session.getCache().getChunkSize());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (m_context.isCancelRequested() || m_context.isStopFindingRequested()) {
                walked = false;
                break;
            }
            const FileSystemWalk::Entry& entry = files[i]->second;
            if (!reportFile(*entry.volume, *entry.file, *entry.path, budgets[entry.volume],
                            m_session.getBaseOffset() + readOnTo[i]))
                totalSize -= std::min(totalSize, entry.file->size);
            if (writer.getPendingCount() > kMaxPendingFileSystemJobs) {
                while (writer.getPendingCount() > kResumeFileSystemJobs && !m_context.isCancelRequested())
                    m_session.processWriterResults(ScanContext::kDrainStepMilliseconds, m_context,
                                                   writer.getPendingCount() - kResumeFileSystemJobs);
            }
            waitWhilePaused();
            m_context.setProgress(2 * kFileSystemProgressThird + third(m_session.getBytesWritten(), totalSize), kTotal);
        }
    }
    // Every queued file comes back before the final report, which always goes out (on a
    // cancel, the writer stops and its waiting files come back failed).
    m_session.waitForWriter(m_context);
    if (m_context.isCancelRequested() || !walked)
        return Utils::resCancelled;
    m_context.reportProgressNow(kTotal, kTotal);
    return Utils::resOK;
}

void FileSystemScan::reportBlocksPastTheEnd(const FileSystemWalk& walk, const FileSystems::VolumeAnalyzer& volumes)
{
    // The device bytes past the readable end that the files' runs and the folders' chains
    // name, merged; and the volumes they lie in.
    const std::uint64_t base = m_session.getBaseOffset();
    const std::uint64_t readableEnd = m_session.getReadableEnd();
    std::map<std::uint64_t, std::uint64_t> past;
    std::set<const FileSystems::VolumeImpl*> volumesPast;
    const auto volumeStart = [base](const FileSystems::VolumeImpl& volume) {
        return Utils::saturatingAdd(base, Utils::saturatingMultiply(volume.layout.start, FileSystems::kSectorBytes));
    };
    const auto addPast = [&](const FileSystems::VolumeImpl& volume, std::uint64_t offset, std::uint64_t length) {
        const std::uint64_t at = Utils::saturatingAdd(volumeStart(volume), offset);
        const std::uint64_t start = std::max(at, readableEnd);
        const std::uint64_t end = Utils::saturatingAdd(at, length);
        if (end > start) {
            std::uint64_t& known = past[start];
            known = std::max(known, end);
            volumesPast.insert(&volume);
        }
    };
    for (const auto& [key, entry] : walk.getOrder()) {
        std::uint64_t left = entry.file->size;
        for (const auto& [offset, length] : entry.file->runs) {
            if (left == 0)
                break;
            const std::uint64_t taken = std::min(length, left);
            left -= taken;
            addPast(*entry.volume, offset, taken);
        }
    }
    for (std::uint32_t i = 0; i < volumes.getVolumeCount(); ++i) {
        const FileSystems::VolumeImpl* volume = volumes.volume(i).impl();
        if (!volume)
            continue;
        for (const FileSystems::Extent& sectors : volume->foldersPastMediumEnd)
            addPast(*volume, Utils::saturatingMultiply(sectors.offset, FileSystems::kSectorBytes),
                    Utils::saturatingMultiply(sectors.length, FileSystems::kSectorBytes));
        // A volume whose chains lie past the end is longer than the medium, whatever its FAT's
        // size says. (Those the medium's first sectors place were measured before the scan.)
        if (volumesPast.count(volume) != 0)
            m_bytesPastEnd =
                std::max(m_bytesPastEnd, MediumShortfall::layoutPastEnd(volume->layout, readableEnd - base));
    }
    if (past.empty())
        return;
    const std::uint64_t blockSize = std::max<std::uint32_t>(m_session.getReadBlockSize(), 1);
    std::uint64_t told = 0;
    std::uint64_t reached = 0;  // blocks below this were told
    for (const auto& [start, end] : past) {
        std::uint64_t first = std::max((start - base) / blockSize, reached);
        const std::uint64_t last = (end - base + blockSize - 1) / blockSize;
        while (first < last) {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(last - first, 1u << 30));
            m_session.onDefect(first, count);
            told += count;
            first += count;
        }
        reached = std::max(reached, last);
    }
    KV_LOG(kLogTag, Log::kWarning) << "File-system scan: the medium ends before its volume; " << told
                                   << " blocks past its end that the volume's files and folders lie in cannot be read";
}

FileInf::FindVerdict FileSystemScan::verdictOf(const FileSystems::VolumeImpl& volume,
                                               const FileSystems::VolumeObjectImpl& file)
{
    if (file.isInDoubt())
        return file.verdict;
    if (volume.doubt)
        return FileInf::FindVerdict::notVerified(volume.doubt);
    if (volume.layout.unconfirmed)
        return FileInf::FindVerdict::notVerified("the volume was rebuilt with a layout its directories do not confirm");
    if (volume.layout.overlapsProvenVolume)
        return FileInf::FindVerdict::notVerified(
            "the volume was rebuilt over the sectors of another that its boot sector and directories prove");
    return file.verdict;
}

bool FileSystemScan::reportFile(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file,
                                const std::string& path, std::uint64_t& budget, std::uint64_t readOnTo)
{
    EventHandler* listener = m_context.getListener();
    if ((m_settings.onlyDeletedFiles && !file.deleted) || !listener)
        return false;
    // Computed before the listener is asked, so that it knows how much will come.
    const std::uint64_t base = m_session.getBaseOffset();
    const std::vector<WriterExtent> extents =
        FileSystemWalk::buildExtents(volume, file, base, m_session.getReadableEnd());
    std::uint64_t covered = 0;
    for (const WriterExtent& extent : extents)
        covered += extent.length;
    if (covered > budget) {
        KV_LOG(kLogTag, Log::kWarning) << "File-system scan: " << path << file.name << " not offered: its volume "
                                       << "has given as many bytes as it holds";
        return false;
    }
    budget -= covered;
    auto info = std::make_unique<RecoverableFileInfo>(FileSystems::getFileSystemKindName(volume.layout.kind), file.size,
                                                      sanitizeMediumName(file.name),
                                                      path, file.deleted,
                                                      volume.layout.start);
    info->setRecoverableSize(covered);
    info->setDeviceOffset(extents.empty() ? base : extents.front().offset);
    FileInf::FindVerdict verdict = verdictOf(volume, file);
    // Data runs that end before the size its entry gives: written as far as they go.
    if (covered < file.size && !verdict.isInDoubt())
        verdict = FileInf::FindVerdict::contradicted(covered, "its data end before the size its entry gives");
    info->setVerdict(verdict);
    auto handle = std::make_unique<RecoverableFile>(std::move(info));
    // A guessed run whose own bytes may prove it: its checks run once they are copied.
    if (verdict.isPending()) {
        if (file.check)
            handle->setCheck(std::make_unique<FindCheck>(*file.check));
        else
            handle->getInfoToSettle().setVerdict(verdict.before());
    }

    FileWriter* handedOut = nullptr;
    const bool answer = listener->onFileRecoverable(handle.get(), handedOut);
    std::unique_ptr<FileWriter> writer(handedOut);
    m_context.answered(answer);
    if (!answer || !writer)
        return false;
    if (m_context.isCancelRequested())
        return false;
    // A blocking add could wait for a slot while the writer thread waits for room in the
    // result queue, which only this thread empties.
    while (!m_session.getWriter()->tryAddJob(extents, handle.get(), writer.get(), readOnTo)) {
        m_context.reportProgress();
        m_session.processWriterResults(0, m_context);
        if (m_context.isCancelRequested())
            return false;
    }
    handle.release();
    writer.release();
    return true;
}

} // namespace KV
