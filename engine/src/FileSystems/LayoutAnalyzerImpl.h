#pragma once

#include "core/src/DataViewDelegate.h"
#include "core/src/Result.h"
#include "engine/src/FileSystems/Analyzer.h"
#include "engine/src/FileSystems/CandidateMap.h"
#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/LayoutAnalyzerOption.h"
#include "engine/src/FileSystems/LayoutSource.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace FileSystems {

// Searches a device, seen in 512-byte sectors, for FAT volumes, a bounded amount of work per
// step. The window search (modes 0 and 1) reads partition tables and boot sectors in a window
// from sector 0, at every partition start and right behind every volume found. The exhaustive
// search (mode 2) runs every sector analyzer over every sector and then solves the found
// components into layouts, rebuilding volumes whose boot sector is lost. The result is one
// layout record per volume.
class LayoutAnalyzerImpl : public Utils::DataViewDelegate, public LayoutSource {
public:
    enum State : std::uint32_t { stIdle = 0, stRunning = 1, stFinished = 2 };
    // Part of the info-level log line written when a window search meets a protective MBR;
    // kvtool watches the log for it.
    static constexpr const char* kGPTNotice = "a GPT partition table";

    explicit LayoutAnalyzerImpl(Utils::DataView& view);
    ~LayoutAnalyzerImpl() override;

    void reset() override;
    // resBusy unless idle; resInvalidConfiguration for a mode other than 0, 1 or 2.
    Utils::Result start() override;
    // resInactive unless running.
    Utils::Result step() override;

    // resInvalidParameter for an index past the last option.
    Utils::Result setOption(std::uint32_t index, std::uint64_t value) override;
    // 0 for an index past the last option.
    std::uint64_t getOption(std::uint32_t index) const override;

    std::uint32_t getState() const override { return m_state; }
    std::uint64_t getPosition() const override { return m_position; }
    std::uint64_t getSectorCount() const override { return m_sectorCount; }
    std::uint32_t getLayoutCount() const override { return static_cast<std::uint32_t>(m_results.size()); }
    // The i-th record, i below getLayoutCount().
    const FileSystemInfo& layout(std::uint32_t index) const override { return m_results.at(index); }
    const std::vector<FileSystemInfo>& getLayouts() const { return m_results; }
    // Every component of the exhaustive search, by first sector.
    const std::multimap<std::uint64_t, std::unique_ptr<Component>>& getComponents() const { return m_components; }

    // The combination of the found components into layouts; run by step at the end of mode 2.
    void solve();

private:
    bool analyzeSector(std::uint64_t sector);
    void dropContradictedLayouts(std::size_t fromBootSectors);
    // chainSizes: for each boot sector's record, the cluster size its files' chains fit when
    // it is another than its own (else 0), taken where no rebuilt layout nearby is confirmed.
    // proven: per record, whether its boot sector and the directories it places prove it;
    // kept in step with the records, and set for a boot record that takes the cluster size
    // its directories confirm.
    std::size_t dropUnconfirmedBootLayouts(const std::vector<bool>& bootConfirmed,
                                           const std::vector<std::uint32_t>& chainSizes, std::vector<bool>& proven);
    // Sets in doubt the records rebuilt without boot sector (from the first of them on) that
    // lie over the sectors of a proven record.
    void doubtLayoutsOverProvenOnes(std::size_t fromRebuilt, const std::vector<bool>& proven);
    static void setClusterSize(FileSystemInfo& boot, std::uint32_t clusterSize);
    // The subdirectories of the boot sectors' candidates that nothing confirms, which pass 3
    // pairs with the directories left over (see there).
    static std::vector<const ComponentFATDirectory*> unconfirmedBootDirectories(const CandidateMap& candidates);
    // Lends a rebuilt candidate the directories of a boot sector's candidate it lies in, when
    // they do not confirm the boot sector (see there).
    static void lendBootDirectories(const CandidateMap& candidates, PotentialLayout& rebuilt);
    std::uint64_t roomLimit(const CandidateMap& candidates, std::uint64_t dataStart) const;
    bool analyzeBootSectorAt(std::uint32_t flags, std::uint64_t sector);
    bool analyzePartitionTableAt(std::uint64_t sector);
    // Appends the record a boot sector describes; its end sector, or 0 when none was made.
    std::uint64_t addLayoutFromBootSector(const Component& bootSector);
    void fileComponent(std::uint64_t sector, std::unique_ptr<Component> component);
    void finish();
    bool optionOn(LayoutAnalyzerOption option) const { return m_options[option] != 0; }
    // The boot-sector kinds (1 FAT12, 2 FAT16, 3 FAT32) whose options are on.
    std::vector<std::uint32_t> enabledBootSectorKinds() const;

    std::vector<FileSystemInfo> m_results;
    ExtentSet m_searchSet;
    ExtentSet m_partitionSet;
    ExtentSet m_reservedSet;
    ExtentSet m_claimedSet;
    std::map<std::uint32_t, ExtentSet> m_bootSectorSets;
    std::uint64_t m_position = 0;
    std::uint64_t m_sectorCount = 0;
    std::uint32_t m_state = stIdle;
    std::array<std::uint64_t, kLayoutAnalyzerOptionCount> m_options{};
    std::uint32_t m_mode = 0;
    std::vector<std::unique_ptr<Analyzer>> m_analyzers;
    std::map<const Analyzer*, std::uint64_t> m_resume;
    std::multimap<std::uint64_t, std::unique_ptr<Component>> m_components;
};

} // namespace FileSystems
