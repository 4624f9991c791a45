#pragma once

#include "core/src/Result.h"

#include <string>

namespace Utils {

// The one place where operating-system error codes (errno values) become results.
class ErrorMap {
public:
    // The result for an errno value. 0 gives resInternalError (the map is consulted only
    // after a call failed, so a failure without a code is internal). An unknown value is
    // logged at error level and gives resUnhandledOSError.
    static Result mapOSError(int code);

    // The system's message text for the code, cut to its first line; empty when the
    // system has no text for it.
    static std::string getOSErrorText(int code);

    // The message text, " (", the code, ")". Negative codes are written as eight
    // lower-case hexadecimal digits of their unsigned 32-bit form.
    static std::string describeOSError(int code);
};

} // namespace Utils
