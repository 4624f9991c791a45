#pragma once

#include "scratch/src/FindRecord.h"

#include <functional>
#include <string>
#include <vector>

// The one clean-up of a scratch folder's files, for the work directories (at start-up and
// when a run ends) and for a run's own folder: of the scratch files named, those a record
// of a stopped run vouches for as found whole stay (the caller has kept them for the user,
// or leaves them to the run that keeps them); the rest go, each only where it is a regular
// file not kept for the user, and never through a link; then, when asked, the records no
// file answers to any more.
class ScratchCleanUp {
public:
    using StopRequest = FindRecord::StopRequest;
    // Told of a scratch file that stays because a record vouches for it: its name and the
    // record's.
    using Left = std::function<void(const std::string& name, const std::string& record)>;
    // Told of a scratch file that was removed.
    using Removed = std::function<void(const std::string& name)>;

    // folder: open; reading: its records, read whole. A stop request, asked before each file
    // that may go and each record, ends it at once: false then, and what it has not looked
    // at stays, records and all, for the next clean-up.
    static bool removeLeftovers(int folder, const std::vector<std::string>& names, const FindRecord::Reading& reading,
                                bool spentRecords, const Left& left, const Removed& removed,
                                const StopRequest& stop = {});
};
