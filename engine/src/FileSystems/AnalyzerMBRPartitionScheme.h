#pragma once

#include "engine/src/FileSystems/Analyzer.h"
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"
#include "engine/src/FileSystems/PartitionEntry.h"

#include <vector>

namespace FileSystems {

// Recognises MBR partition tables and walks the chain of extended boot records of every
// extended partition. The chain is read from the medium and trusted no further than its
// checks: a link back to an EBR already read, a link the view cannot serve and a chain
// longer than kMaxExtendedBootRecords all end the walk.
class AnalyzerMBRPartitionScheme : public Analyzer {
public:
    static constexpr std::size_t kMaxExtendedBootRecords = 256;

    std::unique_ptr<Component> analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                       Utils::DataView& view) override;

    // Checks and collects the entries of one table sector (4 when master, else 2). False
    // when no entry was accepted, or at once when an entry's CHS end lies before its begin.
    static bool parseEntries(const std::uint8_t* sector, std::uint64_t sectorNumber,
                             std::vector<PartitionEntry>& entries, bool master);

    // Reads the EBR at the MBR's sector + entry.start and, through its link entries, the
    // rest of the chain; base is the start of the extended partition relative to the MBR.
    static void followExtended(ComponentMasterBootRecord& mbr, const PartitionEntry& entry, std::uint64_t base,
                               Utils::DataView& view);

    static bool isExtendedType(std::uint32_t type) { return type == 5 || type == 15; }
};

} // namespace FileSystems
