#pragma once

#include "app/src/Burn/BurnState.h"

#include <cstdint>

// What the burn controller tells its window (or a console), on the thread that drives it.
class BurnUI {
public:
    virtual ~BurnUI() = default;
    virtual void stateChanged(BurnState state) = 0;
    virtual void progressChanged(std::int32_t percent) = 0;
    // No pending file fits on the loaded disc; the smallest pending size in bytes.
    virtual void mediaTooSmall(std::uint64_t smallestSize) = 0;
};
