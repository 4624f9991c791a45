#pragma once

#include "core/src/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Files {

class HeldFolder;

// A new file written then named: made as a hidden part file in a held folder (exclusively,
// never through a link, private while written), locked for as long as it lives so that no
// clean-up takes it for a leftover, and either kept, by one rename that never replaces
// anything, or discarded. One that is neither kept nor discarded when it goes is removed:
// a file that is not whole never carries a final name.
//
// create hands the caller a descriptor to write through, which the caller closes when it
// likes (to see the error a file system reports only at close); the part stays locked
// through a descriptor of its own until it is named or removed. Once whole, the file takes
// the mode it was made for (the user's mode for a new file, normally), before its name.
//
// The folder must outlive the part. One object is used by one thread at a time; it may be
// moved, which hands the part over.
class PartFile {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Makes the part file in the folder (discarding one this object held), to take mode
    // once whole: the descriptor to write through, open for reading and writing; an invalid
    // one with errno set when none could be made (HeldFolder::kMovedAway when the folder is
    // no longer at its path).
    Utils::UniqueFd create(const HeldFolder& folder, mode_t mode);
    // Made, and neither kept nor discarded yet.
    bool isMade() const { return m_held.valid(); }
    // The part's own descriptor (its open file, the same as the one written through), valid
    // while it is made: for a sync after the writing descriptor was closed.
    int descriptor() const { return m_held.get(); }
    // The file is whole: it takes its mode now, so that a sync of it makes the mode durable
    // with its bytes (keep does it otherwise). A file system that keeps no modes refuses,
    // which changes nothing.
    void giveMode();
    // Gives the part its final name in its folder without replacing anything: 0, or the
    // errno (EEXIST when the name is taken, HeldFolder::kMovedAway when the folder was
    // moved away); the part is removed on a failure. A name given is synced with the
    // folder's other names (HeldFolder::syncNames), by the caller.
    int keep(const std::string& name);
    // Removes the part (while still locked); one not made or already kept: nothing.
    void discard();

    // Writes size bytes whole as the new file name in the folder, with the mode of a new
    // file of the user: part file, bytes, sync, name, sync of the folder's names. 0, or the
    // errno (EINVAL: not one name of the folder's; EEXIST: the name is taken and stays as
    // it was).
    static int writeWhole(const HeldFolder& folder, const std::string& name, const void* data, std::size_t size);

private:
    const HeldFolder* m_folder = nullptr;
    std::string m_name;
    // Its number in the folder's record of parts (0: not noted).
    std::uint64_t m_recorded = 0;
    Utils::UniqueFd m_held;
    mode_t m_mode = 0600;
    bool m_modeGiven = false;
};

} // namespace Files
