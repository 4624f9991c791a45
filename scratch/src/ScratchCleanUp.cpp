/*
 * Decides by the records first and by the file's own state second. A name that a record vouches
 * for is at most reported; another is unlinked if it is still a writable regular file. Spent
 * records go last, since a record is spent only once its files are gone.
 */
#include "scratch/src/ScratchCleanUp.h"

#include "scratch/src/ScratchFileRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

bool ScratchCleanUp::removeLeftovers(int folder, const std::vector<std::string>& names,
                                     const FindRecord::Reading& reading, bool spentRecords, const Left& left,
                                     const Removed& removed, const StopRequest& stop)
{
    const auto stopped = [&stop] { return stop && stop(); };
    // Each scratch name vouched for, with the first record that does.
    std::map<std::string, std::string, std::less<>> vouched;
    // emplace keeps the first entry, so a name in two records is reported with the earlier one.
    for (const FindRecord::Vouched& find : reading.vouched)
        vouched.emplace(find.find.scratchName, find.record);
    for (const std::string& name : names) {
        if (const auto found = vouched.find(name); found != vouched.end()) {
            if (left)
                left(name, found->second);
            continue;
        }
        if (stopped())
            return false;
        struct stat file {};
        // A link, a file marked read-only or one already gone is passed over without a call to
        // removed.
        if (::fstatat(folder, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            !ScratchFileRules::isRemovableLeftover(file) || ::unlinkat(folder, name.c_str(), 0) != 0)
            continue;
        if (removed)
            removed(name);
    }
    // A stopped run's record goes once no file it vouches for is left.
    if (spentRecords)
        for (const auto& [record, named] : reading.named) {
            if (stopped())
                return false;
            FindRecord::removeIfSpent(folder, record, named);
        }
    return true;
}
