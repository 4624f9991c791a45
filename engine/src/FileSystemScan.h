#pragma once

#include "core/src/Result.h"
#include "recognition/src/FindVerdict.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FileSystems {
struct FileSystemInfo;
class LayoutAnalyzer;
class VolumeAnalyzer;
class VolumeImpl;
class VolumeObjectImpl;
} // namespace FileSystems

namespace Utils {
class DataView;
}

namespace KV {

class FileSystemWalk;
class ScanContext;
class ScanSession;

// One file-system scan: searches FAT layouts (level 0: the first sector only, 1: windows
// of 4096 sectors from the start and behind every volume found, 2: every sector),
// rebuilds their volumes (option 0: the directories the tables lead to; 1: also
// directories found in the data areas; 2: also the directory sectors the layout search
// found), and offers each file with its name, folder path and deleted flag to the
// listener in the order its data lie on the device, queueing it on the session's writer
// thread when the listener hands out a writer. Where, below level 2, the folders of a volume
// (or its files' chains) contradict its boot sector's geometry, the layouts are searched for
// again as at level 2 (with the data areas read for directories).
// The files the volumes vouch for go first, the doubtful ones after them, so that a
// destination too small for all keeps the real ones; and no volume gives more bytes than it
// holds. Progress runs in three thirds of 100000 (layout search, volumes, bytes written) and
// ends at 300000.
class FileSystemScan {
public:
    static constexpr std::uint64_t kFileSystemProgressThird = 100000;
    // Files queued on the writer thread at most; past that the scan waits until no more
    // than kResumeFileSystemJobs are left, taking the finished ones in one batch.
    static constexpr std::uint32_t kMaxPendingFileSystemJobs = 64;
    static constexpr std::uint32_t kResumeFileSystemJobs = 32;
    struct Settings {
        int level = 1;
        int option = 0;
        bool onlyDeletedFiles = false;
    };

    // cutDirectories (not owned) receives the count of directories cut at the format's
    // limit of 65,536 entries as soon as the volumes are rebuilt; bytesPastEnd (not owned) is
    // raised to the bytes past the medium's end of every volume that lies on past it (an
    // image that ends before its volume).
    FileSystemScan(ScanContext& context, ScanSession& session, const Settings& settings,
                   std::uint32_t& cutDirectories, std::uint64_t& bytesPastEnd);

    // True for a level or option the scan knows (0 to 2).
    static bool isValidLevelOrOption(int value);
    // Appends the FAT layouts of the first sector (a boot sector there, or where the
    // partition table there puts its partitions, and right behind each volume found) to
    // found. The search's answer.
    static Utils::Result firstSectorLayouts(Utils::DataView& view, std::vector<FileSystems::FileSystemInfo>& found);
    // Searches the first sector's FAT layouts and counts those that score at least 0.999
    // as likely, the others as unlikely. The search's answer.
    static Utils::Result countFirstSectorLayouts(Utils::DataView& view, std::uint32_t& likely,
                                                 std::uint32_t& unlikely);

    // resInvalidConfiguration for a level or option outside 0 to 2, the search's or the
    // rebuild's error, resCancelled when cancelled, else resOK.
    Utils::Result run(Utils::DataView& view);

private:
    // Searches the layouts at the level and reads the volumes they give with the option.
    Utils::Result analyse(int level, int option, FileSystems::LayoutAnalyzer& layouts,
                          FileSystems::VolumeAnalyzer& volumes);
    // Tells the blocks past the medium's end (an image that ends before its volume) that the
    // files' runs and the folders' chains lie in as blocks that cannot be read, and raises
    // the bytes past the end to those of each volume that lies on past it.
    void reportBlocksPastTheEnd(const FileSystemWalk& walk, const FileSystems::VolumeAnalyzer& volumes);
    // Whether the folders (or the files' chains) of one of the volumes contradict the
    // geometry it was read with.
    static bool anyGeometryContradicted(const FileSystems::VolumeAnalyzer& volumes);
    // True when the file was queued on the writer thread. budget: the bytes its volume may
    // still give; a file whose bytes would pass it is not offered. readOnTo: the device
    // byte up to which the files offered after it lie close behind it (see WriterJob).
    bool reportFile(const FileSystems::VolumeImpl& volume, const FileSystems::VolumeObjectImpl& file,
                    const std::string& path, std::uint64_t& budget, std::uint64_t readOnTo);
    // What the file's volume and its own runs say of its bytes.
    static FileInf::FindVerdict verdictOf(const FileSystems::VolumeImpl& volume,
                                          const FileSystems::VolumeObjectImpl& file);
    // Sleeps in 100 ms steps, collecting the writer's results, while paused and not
    // cancelled.
    void waitWhilePaused();
    // Steps an analyzer (the layout search or the volume rebuild) while it runs, waiting
    // while paused and setting progress(analyzer) after each step: its error, resCancelled
    // once a cancel is asked, else resOK.
    template <class Analyzer, class Progress>
    Utils::Result stepToEnd(Analyzer& analyzer, const Progress& progress);

    ScanContext& m_context;
    ScanSession& m_session;
    Settings m_settings;
    std::uint32_t& m_cutDirectories;
    std::uint64_t& m_bytesPastEnd;
};

} // namespace KV
