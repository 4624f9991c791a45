#pragma once

#include <cstdint>
#include <string>

namespace Utils {

// The program-wide result code. Every operation that can fail reports one of these
// instead of throwing. The enumerator names are also the text form shown in logs and
// in translated messages, so they must not be renamed.
enum Result : std::int32_t {
    resOK = 0,
    resNotImplemented,
    resInternalError,
    resCancelled,
    resUnhandledOSError,
    resAccessDenied,
    resConnectionLost,
    resProtocolError,
    resTimeout,
    resNotFound,
    resOutOfBounds,
    resIncompleteIO,
    resIOError,
    resSeekError,
    resReadOnly,
    resNotReady,
    resUnalignedIO,
    resInvalidParameter,
    resBusy,
    resInvalidConfiguration,
    resDataViewError,
    resActive,
    resInactive,
    resInvalidRequestType,
    resUnsupportedLayout,
    resNotMounted,
    resLayoutValidationFailed,
    resNotFormatted,
    resCorruptedFileSystem,
    resOutOfSpace,
    resDirectoryNotFound,
    resSharingViolation,
    resLockFailed,
    resNotSupported,
    resEndOfFile,
    resAlreadyExists,
    resNotEmpty,
    resNameTooLong,
};

inline constexpr std::int32_t kResultCount = 38;

// The enumerator's name ("resOK" .. "resNameTooLong"); "<Unknown>" for any other value.
// Never fails, allocates nothing.
const char* resultName(Result result);

// Inserts (key, name of result) into a translation variable set. It is an insertion, not
// an assignment: an entry already present under the key keeps its text. Any map-like set
// with emplace(key, text) semantics works, so the core does not depend on the
// translation subsystem.
template <class VariableMap>
void setResultVariable(VariableMap& variables, const std::string& key, Result result)
{
    variables.emplace(key, std::string(resultName(result)));
}

} // namespace Utils
