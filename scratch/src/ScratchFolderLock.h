#pragma once

#include <string>

// An advisory lock (flock) on a scratch folder, shared by every running program that
// keeps scratch files in it. A program that ends deletes the scratch files of others, left
// behind by a program that stopped without cleaning up, only while it holds the folder
// alone; otherwise it deletes its own files and leaves the folder in place.
//
// No call waits for another program for long: anyone who can open a folder can lock it,
// and a lock held on purpose must not hold a run still. A folder held alone by another
// program (one cleaning it up) is tried again for a moment, well under a second, and then
// given up as busy.
class ScratchFolderLock {
public:
    // Why a folder was not taken.
    enum class Refusal {
        none,
        // It cannot be opened (the errno says why): missing, or no folder.
        cannotOpen,
        // A link stands under its name.
        link,
        // It belongs to another user.
        foreignOwner,
        // Its group or other users may write into it.
        sharedWriting,
        // Another program holds it alone and did not let go within the moment.
        busy,
        // Its file system refuses locks (the errno says why): no run could tell another's
        // files from leftovers there.
        cannotLock,
    };

    ScratchFolderLock() = default;
    ~ScratchFolderLock();
    ScratchFolderLock(const ScratchFolderLock&) = delete;
    ScratchFolderLock& operator=(const ScratchFolderLock&) = delete;

    // Opens the folder (never through a link), checks that it is a private folder of this
    // user (owned by the user, written to by nobody else), and takes the shared lock; with
    // waitBriefly, a folder held alone by another program is tried again for a moment, else
    // it is busy at once. False with the reason in getRefusal() otherwise; nothing is held
    // then.
    bool holdShared(const std::string& folder, bool waitBriefly = true);
    // Turns the held lock into an exclusive one if no other program holds the folder. False
    // otherwise, and then the lock may be gone (the system drops the shared lock before it
    // tries for the exclusive one): call it only when done with the folder, or call
    // shareAgain.
    bool tryHoldAlone();
    // Turns the held lock back into a shared one (after tryHoldAlone), on the same open
    // folder; false (and nothing held) when that is refused.
    bool shareAgain();
    // Whether the folder at path is still the one held (not removed and made again).
    bool holds(const std::string& path) const;
    void release();
    // The held folder, wherever it is now; -1 when none is held.
    int descriptor() const { return m_descriptor; }

    Refusal getRefusal() const { return m_refusal; }
    // The errno of a folder that could not be opened; 0 otherwise.
    int getError() const { return m_error; }
    // Why the folder was not taken, in words for a message ("" when it was).
    std::string describeRefusal() const;

private:
    // Takes the lock of this kind, trying again while another program holds the folder
    // alone, for a moment at most.
    bool lockBriefly(int operation);
    bool refuse(Refusal refusal, int error = 0);

    int m_descriptor = -1;
    bool m_alone = false;
    Refusal m_refusal = Refusal::none;
    int m_error = 0;
};
