#pragma once

// Test data that several tests make the same way is made once per build folder and then
// reused, by every test process of every run that uses that build folder. A fixture is keyed
// by what made it: its recipe text (the commands and parameters) and the size and time of each
// tool it runs, so a changed recipe or an updated tool makes it anew. The folder lives under
// <build>/test-fixtures (or $KV_TEST_FIXTURES); a lock file lets one process make it while
// the others wait. Callers only read what is in the folder.

#include <functional>
#include <string>
#include <vector>

namespace KvTest {

struct CachedFixture {
    std::string folder;  // holds the fixture's files when problem is empty
    std::string problem; // why it could not be made
};

// `make` fills the empty folder it is given and answers an empty text on success, else what
// went wrong (then nothing is kept and the next caller tries again).
CachedFixture cachedFixture(const std::string& name, const std::string& recipe, const std::vector<std::string>& tools,
                            const std::function<std::string(const std::string& folder)>& make);

// A stable 64-bit digest (FNV-1a) as 16 hex digits, for keys made of file contents.
std::string digestOf(const void* data, std::size_t size, std::string seed = {});

} // namespace KvTest
