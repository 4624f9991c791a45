#pragma once

#include "recognition/src/FindVerdict.h"
#include "scratch/src/FindRecord.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace KVApp {

// The file name a find is saved under, wherever it is saved or kept: by the save of the
// scan that found it, or by a later run that keeps what a stopped run found whole. A name
// read from a scanned disk is hostile: it is made one safe file-name component first.
class FindName {
public:
    // The longest file-name component, in bytes.
    static constexpr std::size_t kMaximumBytes = 255;
    // The bytes savedName adds to the name of a find that is not whole.
    static constexpr std::size_t kNotWholeMarkBytes = 8;

    // The file name a find is saved under, wherever it is saved: its name when its bytes
    // are whole, else that name marked as not whole (NAME.partial), so that nobody takes it
    // for a whole file. The one place where what is known of a find's bytes becomes a name.
    static std::string savedName(const std::string& name, bool whole);
    static std::string savedName(const std::string& name, const FileInf::FindVerdict& verdict)
    {
        return savedName(name, verdict.isWhole());
    }
    // Whether a saved name is one marked as not whole.
    static bool isMarkedNotWhole(const std::string& name);

    // A name found on a disk made one safe file-name component: a deleted entry's "?"
    // repaired, every refused character replaced by "_", at most 255 bytes with the
    // extension kept; empty when nothing usable is left.
    static std::string clean(const std::string& name);
    // The name of the number-th find of a run that has no name of its own: "File%03u",
    // then "." and the extension when there is one.
    static std::string counted(std::uint32_t number, const std::string& extension);
    // The name a recorded find of a stopped run is kept under: the name its run gave it
    // when a line says so (the file name its save would have written); else its found name
    // cleaned, else the next counted name of its run (unnamed counts them), either one
    // numbered on, as the run numbers names, past every name in taken (the names the run
    // gave, lower case), with the suffix of a find in doubt. The name given is added to
    // taken.
    static std::string ofRecorded(const FindRecord::Find& find, std::uint32_t& unnamed,
                                  std::set<std::string>& taken);

    // What follows the last "." of a name (empty without one), and what precedes it.
    static std::string extensionOf(const std::string& name);
    static std::string baseOf(const std::string& name);
};

} // namespace KVApp
