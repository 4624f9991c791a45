/*
 * Maps a burn state's number to its name by array position, so the names must keep the enum's
 * order.
 */
#include "app/src/Burn/BurnState.h"

const char* getBurnStateName(std::int32_t state)
{
    static constexpr const char* names[] = {"Idle",    "WaitingForMedia", "CheckingMedia", "BuildingImage", "InitializingWrite",
                                            "Writing", "FinalizingWrite", "CompletedOK",   "Failed"};
    return state >= 0 && state < 9 ? names[state] : "<Unknown>";
}
