#pragma once

#include "devices/src/DevOp/Operation.h"

namespace DevOp {

// An operation that reaches the device through device control requests.
class IOCTLOperation : public Operation {
public:
    using Operation::Operation;
};

} // namespace DevOp
