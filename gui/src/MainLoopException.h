#pragma once

#include <functional>

namespace WXUtils {

// For wxApp::OnExceptionInMainLoop, inside the toolkit's handler of the exception in
// flight: the running global controller's report of it (a missing branding value becomes
// the fatal-error report naming its path). True when it was reported and the loop should
// end; false when there is no controller or the exception is of another kind.
bool reportMainLoopException();

// Runs work that the toolkit calls without catching exceptions itself (deferred calls,
// the application's idle handler): an exception out of it takes the path of one out of an
// event handler (wxApp::OnExceptionInMainLoop, so the report above), never the C code of
// the toolkit below.
void runReported(const std::function<void()>& work);

} // namespace WXUtils
