#pragma once

#include "core/src/UniqueFd.h"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Files {

class PartRecord;

// An output folder held open for as long as files are written into it, and the one way this
// program writes a new file under a name (PartFile): the bytes go into a hidden part file made in the
// folder (O_CREAT|O_EXCL|O_NOFOLLOW), which takes its final name only when whole, with a
// rename that never replaces anything. Every file is made, synced and named relative to the
// held descriptor, never by a path, so a link planted in the folder is never followed.
//
// Before each file is made and before each name is given the folder's path is looked at
// again: when it no longer names the held folder (the folder was moved away, perhaps with a
// link put under its name), the operation fails with kMovedAway and writes nothing, so a
// file never lands anywhere but where the caller asked.
//
// Part files are named ".kvsave-<pid>-<n>.part" and locked by their writer for as long as
// they live (PartFileLock). A name proves nothing of who made a file (a card may hold files
// of any name): a folder given a run's record of its part files (recordPartsIn, PartRecord)
// notes each part it makes there, which a later run's clean-up takes as the proof.
//
// One object may be used by several threads at once: it changes nothing after open and
// recordPartsIn.
class HeldFolder {
public:
    // The errno of an operation refused because the path no longer names the held folder.
    static constexpr int kMovedAway = ESTALE;

    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    HeldFolder(HeldFolder&&) noexcept = default;
    HeldFolder& operator=(HeldFolder&&) noexcept = default;

    // Opens the folder at path, never through a link under its own name; with create, makes
    // it first (and the folders on the way) when missing. 0, or the errno.
    int open(const std::string& path, bool create);
    // Holds a folder opened elsewhere (never through a link), found at path. 0, or the errno.
    int adopt(Utils::UniqueFd folder, const std::string& path);
    // Opens the subfolder name (one name component) of this folder the same way, made when
    // missing with create; it notes its parts in this folder's record. 0, or the errno.
    int openSubfolder(const std::string& name, bool create, HeldFolder& subfolder) const;
    // From now on the parts made here are noted in the record, as lying in folder below the
    // record's root folder ("" for the root itself). Called before the folder is shared.
    void recordPartsIn(std::shared_ptr<PartRecord> record, std::string folder);

    bool isOpen() const { return m_folder.valid(); }
    int descriptor() const { return m_folder.get(); }
    const std::string& getPath() const { return m_path; }
    // Whether name is one name of a folder's own: not empty, ".", "..", nor holding "/".
    static bool isOneComponent(const std::string& name);
    // Whether the path still names the held folder (the same device and inode).
    bool isStillAtPath() const;
    // The path the system knows for an open folder; empty when it knows none (a folder
    // that was removed).
    static std::string pathOf(int folder);

    // The steps a PartFile takes, which writers use through it.
    // Makes a new empty part file (mode 0600), open for reading and writing: the descriptor,
    // with its name in partName and its number in the folder's record in recorded (0 when
    // not noted); an invalid descriptor with errno set when none could be made. The part is
    // locked through the descriptor (PartFileLock): keep it, or a duplicate of it
    // (PartFileLock::keep), open until the part is named or removed, so that no clean-up
    // takes it for a leftover; then tell the record (partEnded). With a record the part is
    // made without a name, noted, and only then named, so that a kill leaves no named part
    // the record lacks (where the file system cannot, it is made under its name first).
    Utils::UniqueFd createPart(std::string& partName, std::uint64_t& recorded) const;
    // The part noted as recorded took its name or was removed.
    void partEnded(std::uint64_t recorded) const;
    // Gives the part file its final name without replacing anything there: 0, or the errno
    // (EEXIST when the name is taken). The part file stays on a failure.
    int namePart(const std::string& partName, const std::string& name) const;
    // Removes a part file; an empty name does nothing.
    void removePart(const std::string& partName) const;
    // Moves the file at source (a path) into the folder as name, never replacing anything:
    // 0, or the errno (EXDEV: another file system; the caller copies instead).
    int moveIn(const std::string& source, const std::string& name) const;
    // Moves the file name of the folder back to destination (a path), never replacing.
    int moveOut(const std::string& name, const std::string& destination) const;
    // Makes the names given in the folder durable (fsync of the folder): 0, or the errno.
    int syncNames() const;
    // Whether something (anything, a link included) has the name in the folder.
    bool hasName(const std::string& name) const;

    // Renames without ever replacing: renameat2 with RENAME_NOREPLACE or, on a file system
    // without it, a hard link and the removal of the old name, and without links (FAT) a
    // rename once the new name is seen free. The folders are descriptors or AT_FDCWD. 0, or
    // the errno of the failed step (EEXIST when the name is taken).
    static int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);
    // The process that made a part file of this name; 0 when the name is no part file's.
    static pid_t partOwner(const std::string& name);

private:
    static std::string makePartName();

    std::string m_path;
    Utils::UniqueFd m_folder;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // createPart with a record: the part is noted before it has its name. EOPNOTSUPP when
    // the file system cannot make a file without a name (it is then made the plain way).
    Utils::UniqueFd createRecordedPart(std::string& partName, std::uint64_t& recorded) const;
    std::shared_ptr<PartRecord> m_record;
    std::string m_recordFolder;
};

} // namespace Files
