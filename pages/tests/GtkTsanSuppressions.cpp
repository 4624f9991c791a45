// ThreadSanitizer cannot see inside GLib, GTK and the libraries GTK draws with (GDK,
// gdk-pixbuf, Pango, fontconfig, cairo, Xlib and GLX), which are not built with it: their
// own threads (the GDBus worker, fontconfig's and Pango's loaders) hand data over through
// the libraries' own locks and atomics, which look unsynchronised to it, and Xlib and GLX
// take their display locks in orders it cannot follow. Reports raised from inside those
// libraries are suppressed (by kind: races, mutex misuse and lock orders seen only inside
// them); every access of this program's own code (the copy thread and the GUI thread's
// polling of it) stays checked.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "race:libpango-1.0.so.0\n"
           "mutex:libgdk_pixbuf-2.0.so.0\n"
           "mutex:libgdk-3.so.0\n"
           "deadlock:libX11.so.6\n"
           "deadlock:libGLX.so.0\n"
           // The global controller's disc-recording manager, as in the application's tests.
           "called_from_lib:libburn.so.4\n"
           "called_from_lib:libisofs.so.6\n";
}
#endif
