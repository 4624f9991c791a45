#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why the last scratch file asked for could not be made: each candidate folder, in the
// order it was looked at, and what it answered, so that the user is told which folders were
// tried and why each one refused, and of a full one how much room it has and how much the
// find needs.
struct ScratchRefusal {
    struct Tried {
        // The scratch folder.
        std::string folder;
        // The errno it refused with (ENOSPC, EDQUOT: full); 0 when one of the flags says why.
        int error = 0;
        // It lies on the device being scanned: nothing is written there.
        bool onScannedDevice = false;
        // It is not used unless the user chooses it (a disk that may be taken away, or the
        // root of a system disk).
        bool disabled = false;
        // Of a full one: the room left for the user, and what the find needed.
        bool freeKnown = false;
        std::uint64_t freeBytes = 0;
        std::uint64_t neededBytes = 0;

        bool isFull() const;
    };
    std::vector<Tried> tried;
    // There is no candidate at all (no cache folder is known, and no volume is listed).
    bool noCandidates = false;

    // Whether every folder that could take files refused for lack of room.
    bool isFull() const;
};
