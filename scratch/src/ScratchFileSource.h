#pragma once

#include "core/src/Result.h"
#include "core/src/Time.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/ScratchRefusal.h"
#include "scratch/src/UnsavedFileKeeper.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace Files {
class File;
}
class ScratchFolderLock;
class WorkDirectories;

namespace KVApp {

// Where the scan thread gets the scratch file of each found file: a new, exclusive file of
// mode 0600 with size bytes reserved, open for reading and writing. Null with resOutOfSpace
// when the room cannot be reserved, resAccessDenied or another code when no file can be
// made. Called on the scan thread.
class ScratchFileSource {
public:
    virtual ~ScratchFileSource() = default;
    virtual std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) = 0;
    // The first of a find's bytes is about to be written into the scratch file: a source
    // that records its run's finds says so first, so that a kill between the last byte and
    // the line that says the find whole leaves it in doubt, not unrecorded. 0, or the errno
    // of a line that could not be written: then none of the find's bytes may be written
    // (unrecorded, a kill would leave them to be taken for a leftover). The writer's thread.
    virtual int findBegun(const Files::File& /*file*/, const FindRecord::Find& /*find*/) { return 0; }
    // The scratch file holds a find whole now: its bytes are all written, and the find is
    // not reported yet. A source that keeps what its run found, should the run be killed,
    // records it at once. The find's size, when given (not 0) and less than the file's, is
    // what the file is about to be cut to. The writer's thread, or the scan's for a find
    // whose verdict came after its bytes.
    virtual void findWhole(const Files::File& /*file*/, const FindRecord::Find& /*find*/) {}
    // The run gave the find in the scratch file at path the file name it is saved under, or
    // another one since: a source that records its run's finds records the name, so that a
    // run that is killed leaves the find to be kept under it, never under a name the run
    // gave another find. A name that cannot be recorded costs the find nothing but the
    // name. The GUI thread.
    virtual void findNamed(const std::string& /*path*/, const std::string& /*name*/) {}
    // A scratch file it made is let go before its find was whole (the find was cancelled,
    // or its bytes could not be written: error, an errno, when the file could not be opened
    // again for them, else 0): it is removed, and any room reserved for the find's record
    // is given up. Any of the scan's threads.
    virtual void letGo(std::unique_ptr<Files::File> file, int error);
    // The errno of the finds' record behind the last scratch file refused: a line of it
    // could not be written, or it could not be made. 0 when the last one asked for was made,
    // or was refused for another reason (no room for the bytes, a folder refused). Any
    // thread; read by the scan thread right after a refusal, to tell the user why.
    virtual int getRecordRefusal() const { return 0; }
    // The finds let go so far because their line in the record could not be written (or
    // reserved), and the errno of the last line that failed: such a find got no bytes (a
    // find whose line as whole failed stays, whole, and is not counted), and a
    // failure that comes with a scan's last finds refuses no later scratch file, so the
    // scan's end tells it. The work directories' source reports them; a driver's single
    // folder (FolderScratchSource) reports none here, its driver asks it and tells them
    // itself. Any thread.
    struct RecordFailures {
        std::uint64_t count = 0;
        int error = 0;
        // The folder of the record that failed last.
        std::string folder;
    };
    virtual RecordFailures getRecordFailures() const { return {}; }
    // The user resumed the scan after a record's line failed (having mended the cause, or
    // not): the next scratch file tries the records anew, whatever lines failed meanwhile (the
    // finds in hand when the scan paused), instead of being refused for them once more. Any
    // thread.
    virtual void retryRecords() {}
    // Which folders the last scratch file refused was tried in, and why each refused; empty
    // when the last one asked for was made, or when the source does not tell. Any thread;
    // read while the scan waits after a refusal.
    virtual ScratchRefusal getScratchRefusal() const { return {}; }
};

class FolderScratchSource;

// The application's work directories, entered under their lock. They choose the folder of
// each scratch file among their volumes; each folder's finds are recorded there by a
// FolderScratchSource of its own, as a driver's single folder is, so that a run that is
// killed or stopped leaves what it found whole to the next start to keep.
class WorkDirectoriesScratchSource : public ScratchFileSource {
public:
    explicit WorkDirectoriesScratchSource(WorkDirectories& directories);
    ~WorkDirectoriesScratchSource() override;
    // A file the record of its folder has no line for is let go at once: null then, with
    // resOutOfSpace when the folder's disk has no room for the line, else resAccessDenied.
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override;
    int findBegun(const Files::File& file, const FindRecord::Find& find) override;
    void findWhole(const Files::File& file, const FindRecord::Find& find) override;
    void findNamed(const std::string& path, const std::string& name) override;
    void letGo(std::unique_ptr<Files::File> file, int error) override;
    // Of every folder's record, with the errno of the last failure of one of them.
    RecordFailures getRecordFailures() const override;
    // Makes the records durable (after the scan).
    void syncRecords();
    int getRecordRefusal() const override { return m_recordRefusal.load(); }
    // The work directories' answer, or the record's when its folder refused the file.
    ScratchRefusal getScratchRefusal() const override;
    void retryRecords() override;

private:
    // The source of the folder that holds the file; null when none was made for it.
    FolderScratchSource* sourceOf(const std::string& path) const;

    // Of the last scratch file asked for (getRecordRefusal, getScratchRefusal).
    std::atomic<int> m_recordRefusal{0};
    mutable std::mutex m_refusalLock;
    ScratchRefusal m_refusal;

    WorkDirectories& m_directories;
    // The folders' sources, by folder; made as files are made, kept for the run.
    mutable std::mutex m_sourcesLock;
    std::unordered_map<std::string, std::unique_ptr<FolderScratchSource>> m_sources;
};

// One given folder (made when missing, mode 0700), for a driver that names the folder
// itself and has checked that it lies off the scanned device. Names as the work
// directories give them: "KV" and 16 hexadecimal digits of a random number.
//
// Every find written whole is recorded in the folder (FindRecord), so that a run that is
// killed leaves its finds to the next run to keep, not to remove; a scratch file is made
// only once its line has room there. The folders the run
// holds are reached through their descriptors: one moved or renamed meanwhile still gives
// up its files.
class FolderScratchSource : public ScratchFileSource {
public:
    // A file a run that was stopped found whole, kept by holdAndClean.
    struct KeptFind {
        // The name it was kept under.
        std::string name;
        UnsavedFileKeeper::Kept kept;
    };

    // Asked now and then while the clean-up of holdAndClean runs: true ends it.
    using StopRequest = FindRecord::StopRequest;
    // Finds let go because their scratch files could not be opened again for their bytes.
    struct Unwritten {
        std::size_t finds = 0;
        // Of those, the partly written scratch files removed.
        std::size_t removed = 0;
        // The errno of the last one.
        int error = 0;
    };

    explicit FolderScratchSource(std::string folder);
    ~FolderScratchSource() override;
    // Before the scan (its driver's thread): makes the folder when missing and takes its
    // shared lock for the run, so that another run sees this one's files as live. When no
    // other running program holds the folder, the scratch files in it were left by runs
    // that were stopped (killed): those their records show found whole are kept for the
    // user as a run keeps its unsaved files, beside the scratch folder in a folder named
    // for the stopped run's save folder (getKeptFinds); the others are deleted and each is
    // logged; a file kept for the user stays. False, with the reason in getRefusal(), when
    // the folder cannot be used: it is not a private folder of this user (another user's,
    // a link, one that others may write into), or another program keeps it locked. Never
    // waits more than a moment. A folder that cannot be made or opened is not refused
    // here: the first scratch file says why. A stop request ends the clean-up within a
    // moment (wasCleanUpCut): what it has not kept or removed by then stays, its records
    // with it, for the next run.
    bool holdAndClean(const StopRequest& stop = {});
    // The folder the stopped runs saved into (their dated save folders below it), for
    // holdAndClean: a find its run named whose file of that name in the run's save folder
    // holds its very bytes was saved before the stop (a copy that took its name, its scratch
    // file not yet removed). It is not kept again; its scratch file goes. Empty: none is
    // taken for saved.
    void setSaveDirectory(std::string directory) { m_saveDirectory = std::move(directory); }
    // Whether a stop request ended the last clean-up before it was done.
    bool wasCleanUpCut() const { return m_cleanUpCut; }
    // A folder that holds what holdAndClean kept, and how many of the finds.
    struct KeptFolder {
        std::string path;
        std::size_t count = 0;
        // The scratch folder itself: the finds that could not be moved out of it, under
        // their found names, where no clean-up takes them.
        bool isScratchFolder = false;
    };
    // What holdAndClean kept of stopped runs' finds, and the folders they are in (those it
    // made first, in the order it made them; then the scratch folder, when finds stayed).
    const std::vector<KeptFind>& getKeptFinds() const { return m_keptFinds; }
    const std::vector<KeptFolder>& getKeptFolders() const { return m_keptFolders; }
    // Why holdAndClean refused the folder, in words; empty when it did not.
    const std::string& getRefusal() const { return m_refusal; }
    // Makes each file in the folder it holds: one removed meanwhile (another run that ended
    // removes it once empty) is held again as it is made anew, so its files stay live to
    // other runs.
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result) override;
    // Takes a scratch file another made in the folder (the work directories, which choose
    // the folder) as one this source made: size bytes, open. 0, or the errno of why it
    // cannot be recorded (the folder cannot be held, the record has no room for its line,
    // or refused one before): the caller lets the file go then, as never made.
    int adopt(const Files::File& file, std::uint64_t size);
    // Records the find in the record of the held folder that has the file it made. A line
    // that cannot be written stops the making of scratch files: the next one asked for is
    // refused with its errno (resOutOfSpace for ENOSPC and EDQUOT, else resAccessDenied),
    // so that the scan ends, or waits, as for a full or refused scratch disk, with the
    // reason in getRecordError(); the one after that tries the record again.
    int findBegun(const Files::File& file, const FindRecord::Find& find) override;
    void findWhole(const Files::File& file, const FindRecord::Find& find) override;
    // In the record of the held folder that has the file.
    void findNamed(const std::string& path, const std::string& name) override;
    // Removes the file only where it is proven the one this run made and never whole: a
    // regular file of that name, device, inode and birth time (where its file system keeps
    // one) in a folder the run holds. One nothing proves stays.
    void letGo(std::unique_ptr<Files::File> file, int error) override;
    // What became of the finds whose scratch files could not be opened again.
    Unwritten getUnwritten() const;
    // Whether the folder the run held at the path was moved or renamed away since.
    bool wasMovedAway() const;
    // Makes the records durable, for a power cut (after the scan: once, not per file).
    void syncRecords();
    const std::string& getFolder() const { return m_folder; }
    // The held folder that has a regular file of this name (open, wherever it is now; made
    // at getFolder()); -1 when none has.
    int heldFolderOf(const std::string& scratchName) const;
    // At the run's end (no more scratch files are made, each find saved, kept or let go):
    // removes the run's records once no file they name is left under its scratch name, then
    // the folder when it is empty and no other running program holds it (another run may
    // be about to make a file in it). Whether it is gone.
    bool removeFolderIfUnused();
    // A find of this run that its save did not take, at the run's end.
    struct Unsaved {
        // The path its scratch file was made at.
        std::string madePath;
        // The name it would have been saved under.
        std::string name;
        // Saved, but its scratch copy stayed: the save could not remove it by its path once
        // the folder had moved.
        bool saved = false;
    };
    // Told of each unsaved find kept: its index in the list, and where and how it is kept.
    using KeptTold = std::function<void(std::size_t index, const UnsavedFileKeeper::Kept& kept)>;
    // At the run's end (no more scratch files are made): moves the run's finds found whole
    // and not saved where the user finds them and where no later run removes them, as
    // UnsavedFileKeeper does, beside saveFolder (or, off its volume, beside the scratch
    // folder), each told as it is kept; removes the scratch copies the save left of saved
    // ones. The scratch folder is reached where it is now, though the user may have moved
    // it (or the folder around it) meanwhile; a find whose file was not made in a folder
    // this run holds is passed by.
    void keepUnsaved(const std::string& saveFolder, const std::vector<Unsaved>& finds, const KeptTold& told);
    // The errno of the last refused scratch file (0 when none was refused), for a driver
    // that tells why; any thread.
    int getLastError() const { return m_lastError.load(); }
    // The errno of the last line of the records that could not be written (0 when every
    // one was); any thread.
    int getRecordError() const { return m_recordError.load(); }
    // How many finds were let go because their line in the records could not be written or
    // reserved; any thread.
    std::uint64_t getRecordFailureCount() const { return m_recordFailures.load(); }
    int getRecordRefusal() const override { return m_refusedForRecord.load(); }
    void retryRecords() override { m_recordRefusal.store(0); }

private:
    // A folder the run holds, with the record of its finds there.
    struct Held {
        std::unique_ptr<ScratchFolderLock> lock;
        FindRecord record;
    };

    std::unique_ptr<Files::File> refuse(int error, Utils::Result code, Utils::Result& result);
    // Gives the lock up after it was refused; false.
    bool refuseLock();
    // Holds the folder now at the path (shared); 0, or the errno of why it cannot be held.
    // A folder held before and moved away stays held, with its files.
    int holdFolder();
    // What a look at a file showed of it. Where statx fails (a sandbox that does not let it
    // through, an old kernel) fstat answers instead: no birth time then, nor whether the
    // file system keeps one.
    struct Look {
        enum class Birth {
            // The file system keeps birth times, and this is the file's.
            known,
            // statx answered, and the file system keeps none.
            noneKept,
            // statx failed: the file system may keep one.
            unknown,
        };
        bool regular = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t size = 0;
        Birth birth = Birth::unknown;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;
    };
    // A scratch file this run made and whose find is not whole yet: the folder it was made
    // in (held by that lock) and the file itself.
    struct Made {
        const ScratchFolderLock* lock = nullptr;
        // Its device, inode and birth time (where the file system keeps one): an inode
        // number freed and given to a file made later under the same name is not taken
        // for it. Its size is the one it was made with. A file that could not be looked at
        // when it was made is never proven this one.
        Look look;
        // Whether the file looked at is this one: a regular file of its device and inode,
        // born when it was where the file system keeps birth times. Where a birth time is
        // wanted and either look could not tell it, nothing proves it.
        bool is(const Look& other) const;
    };
    // Looks at the file name of the folder (never through a link); with an empty name, at
    // the open file that folder is. False when there is none to look at.
    static bool lookAt(int folder, const std::string& name, Look& look);
    static Look lookOf(const struct statx& info);
    // What fstat tells, where statx failed: no birth time.
    static Look lookOf(const struct stat& info);

    // Keeps the finds the records of the open folder vouch for; the rest of its scratch
    // files goes. False when a stop request ended it first.
    bool cleanFolder(int folder, const StopRequest& stop);
    // The record of the folder the lock holds; null when the run holds no such folder.
    FindRecord* recordOf(const ScratchFolderLock* lock);
    // The folders the run holds, the one made at the path first.
    std::vector<const ScratchFolderLock*> heldLocks() const;
    // Reserves the line of one more find in the record of the folder held now (made on
    // first use); 0, or ENOSPC or EDQUOT when the folder's disk has no room for it.
    int expectFind();
    // The line reserved last will not come.
    void forgetExpectedFind();
    // Remembers a file it made (open, of size bytes) in the folder held now, as not whole.
    void remember(const Files::File& file, std::uint64_t size);
    // A line of the records could not be written: logged, and the next scratch file is
    // refused for it. Counted among the finds let go when its find is (a begun line: its
    // bytes may not go in unrecorded); a find whose line as whole failed stays, whole, its
    // begun line keeping it should the run be killed.
    void recordFailed(const std::string& path, const char* what, int error, bool findLetGo);

    std::string m_folder;
    std::atomic<int> m_lastError{0};
    // The last record line that could not be written, and one not yet answered by a
    // refused scratch file.
    std::atomic<int> m_recordError{0};
    std::atomic<std::uint64_t> m_recordFailures{0};
    std::atomic<int> m_recordRefusal{0};
    // Why the last scratch file asked for was refused, when it was for the record
    // (getRecordRefusal).
    std::atomic<int> m_refusedForRecord{0};
    // Guards m_lock, m_record and m_earlier: the scan thread makes files and records them,
    // the driver's thread looks them up.
    mutable std::mutex m_heldLock;
    std::unique_ptr<ScratchFolderLock> m_lock;
    FindRecord m_record;
    // Folders held before, moved away from the path.
    std::vector<Held> m_earlier;
    std::string m_refusal;
    std::string m_saveDirectory;
    Utils::Time m_started;
    std::vector<KeptFind> m_keptFinds;
    std::vector<KeptFolder> m_keptFolders;
    bool m_cleanUpCut = false;
    // Under m_heldLock: the scratch files made and not yet whole, by name; what became of
    // those whose bytes could not be written.
    std::unordered_map<std::string, Made> m_made;
    Unwritten m_unwritten;
};

} // namespace KVApp
