#pragma once

namespace WXUtils {

// Windows, bitmaps, fonts and device contexts belong to the GUI thread. The entry points
// of the widget kit call this first: on any other thread it writes the caller's name to
// standard error and aborts, before the toolkit is touched from the wrong thread.
void requireGuiThread(const char* where);

} // namespace WXUtils
