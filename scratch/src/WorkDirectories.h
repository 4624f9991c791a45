#pragma once

#include "core/src/CriticalSection.h"
#include "core/src/File.h"
#include "core/src/Result.h"
#include "scratch/src/ScannedDeviceCheck.h"
#include "scratch/src/ScratchFolderLock.h"
#include "scratch/src/ScratchRefusal.h"
#include "scratch/src/WorkVolume.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Where the bytes of found files are kept while a scan runs: one candidate root per
// fixed-disk volume, each with a folder, an enabled flag and a priority. Scratch files are
// made in a hidden ".kvc.scratch" folder below a candidate's folder, one pre-sized file
// per found file under a random name, trying the candidates in ascending priority. The
// list is kept as the text of the user setting "WorkDirectories":
//   key|folder|true|priority;key|folder|false|priority...
//
// Keys are mount points ("/", "/home"). The temporary folder is the user's private cache
// folder ($XDG_CACHE_HOME/kelvane), which gets priority 1 on its volume, whatever its file
// system (a tmpfs, NFS or ZFS that no listed volume holds included); every other volume has
// its mount point as folder and priority 2.
//
// A scratch folder is made only when a scratch file is about to be made in it, so a volume
// is written to only when every candidate before it is full or refuses. Volumes of loop
// devices (mounted image files) and of disks on USB, SD/MMC, FireWire or Thunderbolt are
// listed but disabled by default: they are what a user may want to recover from next. So
// are "/" and every volume of the disk that holds it: their mount points are a system
// disk's roots, written into only when the user chooses so. The temporary folder's volume
// is enabled whatever its disk, as the user's own files live there. Nothing is ever made on the device being scanned (the volume, or any volume of
// the same physical disk): the scan would overwrite the deleted data it looks for.
//
// The object takes no lock. createScratchFile runs on the scan thread while the caller
// holds `lock`; every other operation runs while no scratch files are being made.
class WorkDirectories {
public:
    struct Entry {
        std::string key;
        std::string folder;
        bool enabled = true;
        int priority = 2;
        // Whether the entry is enabled when the setting text does not say otherwise.
        bool enabledByDefault = true;
    };

    WorkDirectories();
    virtual ~WorkDirectories();
    WorkDirectories(const WorkDirectories&) = delete;
    WorkDirectories& operator=(const WorkDirectories&) = delete;

    // The volumes of the devices the application lists, read by refresh.
    void setVolumes(std::vector<WorkVolume> volumes);
    // Makes createScratchFile fail at random, one call in 100 with a full disk and one in
    // 100 with a refusal, so that the application's handling of both can be tried.
    void setPretendScratchErrors(bool pretend) { m_pretendErrors = pretend; }

    // The candidates from the listed volumes, every entry at its defaults.
    void refresh();
    // Applies a setting text to the existing entries; entries the text does not name get
    // their defaults.
    void configure(const std::string& text);
    std::string toString() const;

    // Remembers what lies on the device a scan reads (null: no device, or an image file's
    // volume needs no exclusion); no entry on it gets a scratch file. A scratch folder that
    // another program kept locked is tried again from here on. Makes no folder:
    // createScratchFile makes the one it puts a file in. The check is shared with the
    // scan's other users (the save run checks its folder with the same one).
    void setScannedDevice(std::shared_ptr<const ScannedDeviceCheck> scanned = nullptr);
    // A new scratch file of size bytes, open for reading and writing and positioned at its
    // end; the caller owns it. Null with resOutOfSpace (no candidate could reserve the
    // space), resAccessDenied (none could make the file) or resOK (no candidate enabled);
    // then getRefusal() says which folders were tried and why each refused.
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t size, Utils::Result& result);
    // Of the last createScratchFile that made no file: every candidate, in the order it was
    // looked at, with why it refused (the disabled ones too); empty after one that made a
    // file. Read under `lock`.
    const ScratchRefusal& getRefusal() const { return m_refusal; }
    // Deletes the scratch files ("KV" and 16 upper-case hexadecimal digits) of the scratch
    // folders this object made files in and of the enabled entries' folders (left behind by
    // a program that stopped); nothing else in them, no file kept for the user, and nothing
    // on a disabled entry's volume that this object did not use. While another running
    // program keeps scratch files in a folder (it holds the folder's lock), only the files
    // this object made are deleted there: the others hold that program's finds. A folder
    // that is not a private folder of this user, or that another program holds alone (it
    // is cleaning it up), is passed by at once. Each file of another run that is deleted is
    // logged. At start-up it removes what killed runs left, but never a file that a record
    // of a stopped run vouches for as found whole (FindRecord): that run's tool keeps it.
    void removeScratchFiles();
    // removeScratchFiles, then removes each scratch folder that is then empty and that no
    // other running program holds.
    void removeScratchFolder();

    std::size_t getEntryCount() const { return m_entries.size(); }
    const Entry& getEntry(std::size_t index) const { return m_entries.at(index); }
    void setEnabled(std::size_t index, bool enabled);
    void setPriority(std::size_t index, int priority);
    // Stores the folder (one trailing "/" removed) when it is an absolute path on the
    // entry's volume that can be written into the setting text; false otherwise.
    bool setFolder(std::size_t index, const std::string& folder);
    void resetFolder(std::size_t index);

    // The folder below which the scratch folder of an entry is made.
    static std::string scratchFolderOf(const std::string& folder);
    // The user's private cache folder for this program; empty when no home is known.
    virtual std::string getTempFolder() const;
    // The mount point of the volume holding path, no trailing "/" except for "/".
    virtual std::string getVolumeRoot(const std::string& path) const;

    // Taken by the caller of createScratchFile; never by the object.
    Threads::CriticalSection lock;

private:
    void rebuildEntries();
    void reindex();
    void giveDefaults(Entry& entry, const std::string& tempFolder, const std::string& tempRoot) const;
    // Whether the volume's disk is one that may be taken away (or an image file), logged.
    bool isDetachable(const WorkVolume& volume, const std::string& key) const;
    // Whether the key is "/" or a mount point of the disk that holds it, logged.
    bool isSystemRoot(const WorkVolume& volume, const std::string& key) const;
    bool isUsableFolder(const Entry& entry, const std::string& folder) const;
    bool isOnScannedDevice(const Entry& entry) const;
    // Makes the scratch folder when missing; true when it is then a folder safe to use.
    // error says why not (ENOSPC, EDQUOT: no room for it).
    bool prepareScratchFolder(const Entry& entry, int& error) const;
    std::unique_ptr<Files::File> tryEntry(const Entry& entry, std::uint64_t size, bool fakeFull, bool fakeDenied,
                                          Utils::Result& result, int& error) const;
    // Takes the shared lock of the entry's scratch folder unless already held; false when
    // the folder cannot be locked (no file is made there then); error as above.
    bool holdScratchFolder(const Entry& entry, int& error);
    // Notes why the entry's folder refused a file of size bytes.
    void noteRefusal(const Entry& entry, int error, std::uint64_t size);
    // removeScratchFiles, and with removeFolders the folders too; the locks are given up.
    void cleanUp(bool removeFolders);
    // Deletes the scratch files of one folder: all of them, or only those this object made.
    void removeScratchFilesIn(const std::string& path, bool everything);

    std::vector<WorkVolume> m_volumes;
    std::vector<Entry> m_entries;
    std::map<int, std::vector<std::size_t>> m_byPriority;
    std::shared_ptr<const ScannedDeviceCheck> m_scanned;
    bool m_pretendErrors = false;
    ScratchRefusal m_refusal;
    // The scratch folders this object keeps files in, by path, each with its shared lock.
    std::map<std::string, std::unique_ptr<ScratchFolderLock>> m_heldFolders;
    // The paths of the scratch files this object made.
    std::set<std::string> m_madeFiles;
    // The scratch folders another program kept locked during this scan: passed by at once
    // while another candidate takes the files.
    std::set<std::string> m_busyFolders;
};
