#pragma once

#include <cstdint>

enum BurnState : std::int32_t {
    bsIdle = 0,
    bsWaitingForMedia = 1,
    bsCheckingMedia = 2,
    bsBuildingImage = 3,
    bsInitializingWrite = 4,
    bsWriting = 5,
    bsFinalizingWrite = 6,
    bsCompletedOK = 7,
    bsFailed = 8,
};

// "Idle" .. "Failed"; "<Unknown>" for any other value.
const char* getBurnStateName(std::int32_t state);
