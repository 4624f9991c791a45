/*
 * Turns result codes into their names by indexing a table kept in the order of the enumerator
 * values.
 */
#include "core/src/Result.h"

namespace Utils {

namespace {
// An entry's position is its code, so index 3 must stay resCancelled; a name missing at the end
// would leave a null pointer.
constexpr const char* kNames[kResultCount] = {
    "resOK", "resNotImplemented", "resInternalError", "resCancelled", "resUnhandledOSError",
    "resAccessDenied", "resConnectionLost", "resProtocolError", "resTimeout", "resNotFound",
    "resOutOfBounds", "resIncompleteIO", "resIOError", "resSeekError", "resReadOnly",
    "resNotReady", "resUnalignedIO", "resInvalidParameter", "resBusy",
    "resInvalidConfiguration", "resDataViewError", "resActive", "resInactive",
    "resInvalidRequestType", "resUnsupportedLayout", "resNotMounted",
    "resLayoutValidationFailed", "resNotFormatted", "resCorruptedFileSystem", "resOutOfSpace",
    "resDirectoryNotFound", "resSharingViolation", "resLockFailed", "resNotSupported",
    "resEndOfFile", "resAlreadyExists", "resNotEmpty", "resNameTooLong",
};
} // namespace

const char* resultName(Result result)
{
    // The unsigned cast makes negative codes large, so one comparison rejects both ends.
    const auto index = static_cast<std::uint32_t>(result);
    return index < static_cast<std::uint32_t>(kResultCount) ? kNames[index] : "<Unknown>";
}

} // namespace Utils
