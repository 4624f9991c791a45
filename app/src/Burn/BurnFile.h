#pragma once

#include <cstdint>
#include <string>

// One file to burn: a saved file and whether the burn thread put it into the current disc.
struct BurnFile {
    std::string path;
    std::uint64_t size = 0;
    bool burned = false;
};
