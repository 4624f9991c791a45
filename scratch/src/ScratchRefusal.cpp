/*
 * Tells whether lack of room alone kept a scratch file from being made.
 */
#include "scratch/src/ScratchRefusal.h"

#include <cerrno>

bool ScratchRefusal::Tried::isFull() const
{
    return error == ENOSPC || error == EDQUOT;
}

bool ScratchRefusal::isFull() const
{
    // Stays false when every folder is skipped.
    bool full = false;
    for (const Tried& folder : tried) {
        if (folder.onScannedDevice || folder.disabled)
            continue;
        if (!folder.isFull())
            return false;
        full = true;
    }
    return full;
}
