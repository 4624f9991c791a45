/*
 * Ends the process on a wrong-thread call, flushing the message first because abort() need not do
 * so.
 */
#include "gui/src/GuiThread.h"

#include <wx/thread.h>

#include <cstdio>
#include <cstdlib>

namespace WXUtils {

void requireGuiThread(const char* where)
{
    if (wxThread::IsMain())
        return;
    std::fprintf(stderr, "%s called outside the GUI thread\n", where);
    std::fflush(stderr);
    std::abort();
}

} // namespace WXUtils
