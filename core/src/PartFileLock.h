#pragma once

#include "core/src/UniqueFd.h"

#include <string>

namespace Files {

// The proof that a file being written is alive: its writer holds a lock (flock) on it from
// the moment it is made until it takes its final name or is removed, and a clean-up removes
// only a file whose lock it can take itself. A process id in a file's name proves nothing:
// a writer in another pid namespace (a sandboxed or container copy of the program) or on
// another host of a network file system looks gone to kill(pid, 0); its lock does not.
//
// The writer's lock is shared, so that a File object opened on the same descriptor (which
// takes a shared lock of its own) keeps it unbroken; a clean-up asks for an exclusive lock,
// which any holder refuses, and never waits for it. The lock belongs to the open file
// description: it lasts while any duplicate of the descriptor stays open (keep), so a
// writer may close its own descriptor, and see the close's error, before the file is named.
//
// A file made exclusively may be locked by a clean-up in the moment before its writer locks
// it: the writer then gives that file up (lockNew answers false) and makes another, and
// both sides check that the name still leads to the file they locked, so neither acts on a
// file that took its place.
//
// On a file system that keeps no locks the writer goes on unlocked, and a clean-up keeps
// every file, as it cannot prove any of them dead.
class PartFileLock {
public:
    // Locks a file just made exclusively as name in the folder (a descriptor, or AT_FDCWD
    // for a path), without waiting, through fd, its descriptor. False when another process
    // holds its lock (a clean-up that is removing it) or the name no longer leads to it:
    // the caller closes fd, leaves the name alone and makes another file.
    static bool lockNew(int folder, const std::string& name, int fd);
    // Locks an existing file through fd, its descriptor, without waiting. False (errno
    // EWOULDBLOCK) when another open of it holds the lock: its writer is alive.
    static bool lockExisting(int fd);
    // A second descriptor of fd's open file, which keeps its lock while fd is closed;
    // invalid (errno set) when none can be made.
    static Utils::UniqueFd keep(int fd);
    // Removes name in the folder when it is a regular file whose lock nobody holds, taking
    // the lock without waiting and keeping it until the name is gone; links and anything
    // else stay. 0 when removed; else why not: EWOULDBLOCK (its writer is alive), ENOLCK
    // (no lock could be taken, so nothing proves it dead), ENOENT, EINVAL (not a regular
    // file), or the errno of the open or the removal.
    static int removeIfUnheld(int folder, const std::string& name);
};

} // namespace Files
