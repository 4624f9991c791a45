#pragma once

#include "devices/src/DevOp/ATACommand.h"

namespace DevOp {

// IDENTIFY DEVICE (0xEC): 28-bit PIO data-in of one sector. After a successful run the
// buffer holds the 256 little-endian words of the drive's IDENTIFY data.
class ATACommandIdentifyDevice : public ATACommand {
public:
    ATACommandIdentifyDevice();
    bool validate() override { return true; }
};

} // namespace DevOp
