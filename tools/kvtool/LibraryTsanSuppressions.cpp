// ThreadSanitizer cannot see inside libburn and libisofs, which are not built with it: their
// worker threads hand data over through their own flags, so the copies and fills they make
// look unsynchronised to it. Reports raised from inside those libraries are suppressed; every
// access of this program's own code stays checked.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libburn.so.4\n"
           "called_from_lib:libisofs.so.6\n";
}
#endif
