// ThreadSanitizer cannot see inside GLib and GTK, which are not built with it: their own
// threads (the GDBus worker, the GIO thread pool) hand data over through the libraries'
// own locks and atomics, which look unsynchronised to it. Reports raised from inside those
// libraries are suppressed; every access of this program's own code stays checked.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgtk-3.so.0\n"
           "called_from_lib:libgdk-3.so.0\n";
}
#endif
