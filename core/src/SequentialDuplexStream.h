#pragma once

#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"

namespace Utils {

// A stream that is read and written in order (a pipe pair, for instance).
class SequentialDuplexStream : public SequentialInStream, public SequentialOutStream {
public:
    ~SequentialDuplexStream() override = default;
    bool isWritable() override = 0;
};

} // namespace Utils
