#pragma once

// What the tests of the work folders share: work directories whose volumes are test
// folders, and a folder's listing.

#include "scratch/src/WorkDirectories.h"
#include "testsupport/FileBytes.h"

#include <set>
#include <string>
#include <vector>

namespace KvTest {

// Work directories whose volumes are test folders: a path's volume root is the longest
// fake root above it; the temporary folder is a folder below one of them.
class TestWorkDirectories : public WorkDirectories {
public:
    std::string tempFolder;
    std::set<std::string> roots;

    std::string getTempFolder() const override { return tempFolder; }
    std::string getVolumeRoot(const std::string& path) const override
    {
        std::string best;
        for (const std::string& root : roots)
            if ((path == root || path.rfind(root + "/", 0) == 0) && root.size() > best.size())
                best = root;
        return best.empty() ? WorkDirectories::getVolumeRoot(path) : best;
    }
};

} // namespace KvTest
