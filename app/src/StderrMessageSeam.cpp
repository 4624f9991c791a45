/*
 * Answers message boxes without a display: the text goes to standard error and the reply is chosen
 * from the flags.
 */
#include "app/src/MessageSeam.h"

#include "core/src/TextUtils.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Application {

int StderrMessageSeam::showMessage(const std::u16string& message, const std::u16string& caption, int flags, void*)
{
    std::cerr << Utils::wideToUtf8(caption) << ": " << Utils::wideToUtf8(message) << '\n' << std::flush;
    // No comes before Cancel when both are offered; OK is the answer when neither flag is set.
    if (flags & mbNo)
        return mbNo;
    if (flags & mbCancel)
        return mbCancel;
    return mbOk;
}

void StderrMessageSeam::showFatalError(const std::u16string& message, const std::u16string& caption)
{
    std::cerr << Utils::wideToUtf8(caption) << ": " << Utils::wideToUtf8(message) << '\n' << std::flush;
}

void StderrMessageSeam::endProcess(int exitCode)
{
    // _Exit runs no atexit handlers or static destructors, so the stdio buffers are flushed by
    // hand first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace Application
