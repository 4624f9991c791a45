/*
 * Translates errno values into results through a fixed table, and into text for messages. A
 * non-zero code outside the table is logged with its system text and gets one common result, so
 * the mapping also relies on the text lookup.
 */
#include "core/src/ErrorMap.h"

#include "core/src/LogEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Utils {

namespace {

struct ErrnoMapping {
    int code;
    Result result;
};

// Searched from the top, and the first match wins. EWOULDBLOCK and ENOTSUP need no rows, because
// on Linux they equal EAGAIN and EOPNOTSUPP.
constexpr ErrnoMapping kMappings[] = {
    {EPERM, resAccessDenied},
    {EACCES, resAccessDenied},
    {EISDIR, resAccessDenied},
    {ELOOP, resAccessDenied},
    {ENOENT, resNotFound},
    {ENOTDIR, resDirectoryNotFound},
    {EINVAL, resInvalidParameter},
    {EBADF, resInvalidParameter},
    {ENOSPC, resOutOfSpace},
    {EDQUOT, resOutOfSpace},
    {EIO, resIOError},
    {ENOSYS, resInvalidRequestType},
    {ENOTTY, resInvalidRequestType},
    {EOPNOTSUPP, resInvalidRequestType},
    {EBUSY, resSharingViolation},
    {ETXTBSY, resSharingViolation},
    {EROFS, resReadOnly},
    {EEXIST, resAlreadyExists},
    {ENOTEMPTY, resNotEmpty},
    {ENAMETOOLONG, resNameTooLong},
    {ENOMEDIUM, resNotReady},
    {ENXIO, resNotReady},
    {ETIMEDOUT, resTimeout},
    {ESPIPE, resSeekError},
    {EAGAIN, resBusy},
    {ECANCELED, resCancelled},
    {EPIPE, resConnectionLost},
    {ECONNRESET, resConnectionLost},
    {EPROTO, resProtocolError},
};

} // namespace

Result ErrorMap::mapOSError(int code)
{
    if (code == 0)
        return resInternalError;
    for (const auto& mapping : kMappings)
        if (mapping.code == code)
            return mapping.result;
    KV_LOG("src/ErrorMap", 5) << "Could not map OS error " << code << " (" << getOSErrorText(code) << ")";
    return resUnhandledOSError;
}

std::string ErrorMap::getOSErrorText(int code)
{
    // glibc answers "Unknown error N" for codes it does not know; the name lookup tells
    // known codes apart, and an unknown code has no text.
    if (strerrorname_np(code) == nullptr)
        return {};
    char buffer[256] = {};
    // The GNU strerror_r may return a fixed string and leave buffer untouched, so only the
    // returned pointer is used.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result = text ? text : "";
    const auto cut = result.find_first_of("\r\n");
    if (cut != std::string::npos)
        result.erase(cut);
    return result;
}

std::string ErrorMap::describeOSError(int code)
{
    char number[16];
    if (code >= 0)
        std::snprintf(number, sizeof number, "%d", code);
    else
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(code));
    // Code 2 gives "No such file or directory (2)" in the C locale, and -2 ends in "(fffffffe)".
    // Without a text the result begins with the space.
    return getOSErrorText(code) + " (" + number + ")";
}

} // namespace Utils
