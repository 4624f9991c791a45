#pragma once

#include "core/src/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Files {

class HeldFolder;

// The proof that part files are this program's own. A part file's name proves nothing: a
// card may hold files of any name, and a scan writes them whole under their own names,
// those of part files too. So a run that writes part files below a folder keeps a record
// there (".kvparts-<16 hex digits>"): a line for each part when it is made (its number, the
// folder below the root, its name, and the device, inode and birth time of the file made)
// and a line just before it takes its final name or is removed. The run holds the record locked for as long
// as it lives (PartFileLock), and removes it at its end once every part it noted has ended.
//
// A run that was killed leaves its record unlocked. A later run into the same folder
// (removeLeftParts) removes the parts such a record names, each only
// where it is still the very file made (same device, inode and birth time where the file
// system keeps one, a regular file, its lock free), reached without following a link; then
// the record. One whose end was noted is removed too where it is still that file under its
// part name: the kill came between the line and its naming (a part that took its name is
// no longer there, and the name it took is never touched). Nothing else is removed: not a
// file of a part's name that no record names, not one that took a named part's place. A
// record proves itself by its first line, which holds its own device and inode: a file of
// that name written from a card is not taken for one.
//
// The lines are written as the parts come, never synced: a part made just before a power
// cut may miss its line, and then stays, as every unproven file does. A record whose line
// could not be written is cut to nothing, which proves nothing any more.
//
// One object may be used by several threads at once.
class PartRecord {
public:
    // Which file a part is: its device and inode, and its birth time (0 where the file
    // system keeps none), which tells it from a later file given the same inode.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;
    };
    // The identity of name in the folder (a descriptor), not following a link; of the folder
    // itself for an empty name. False when it cannot be had.
    static bool identify(int folder, const std::string& name, Identity& identity, mode_t* mode = nullptr);
    static Identity identityOf(int fd, const std::string& name)
    {
        Identity identity;
        identify(fd, name, identity);
        return identity;
    }

    PartRecord() = default;
    ~PartRecord();
    PartRecord(const PartRecord&) = delete;
    PartRecord& operator=(const PartRecord&) = delete;

    // Makes the record in the root folder: 0, or the errno (nothing is recorded then).
    int open(const HeldFolder& root);
    bool isOpen() const;
    // Notes a part just made and locked: its folder below the root ("" for the root itself,
    // "a/b" below it), its name, and its file's identity. Its number, or 0 when no line could
    // be written (the part is then proven by nothing).
    std::uint64_t made(const std::string& folder, const std::string& name, const Identity& identity);
    // Notes that the part numbered is about to take its final name or to be removed.
    void ended(std::uint64_t number);
    // Ends the record: removed when every part it noted has ended, else left for a later
    // run's clean-up. The destructor does it.
    void close();

    // The folder names of a part's folder as a record holds it ("a/b" below the root, "." or
    // "" the root itself); a "/" at either end or doubled adds none. False when a name is
    // none a folder below the root can have ("..", ".").
    static bool folderNames(const std::string& folder, std::vector<std::string>& names);
    // Whether name is one a record is given.
    static bool isRecordName(const std::string& name);
    // The clean-up of the records in the root folder left by runs that are gone (their
    // lock free): the parts they name that never ended, where each is still the file made;
    // then each record whose parts are all gone. The removed parts' paths below the root.
    static std::vector<std::string> removeLeftParts(const HeldFolder& root);

private:
    // Appends the line; false when it could not be written: the record is then cut to
    // nothing and kept no more (told in the log).
    bool writeLine(const std::string& line);

    mutable std::mutex m_lock;
    Utils::UniqueFd m_root;
    Utils::UniqueFd m_file;
    std::string m_name;
    std::uint64_t m_next = 1;
    std::uint64_t m_open = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_headerSize = 0;
    bool m_failed = false;
};

} // namespace Files
