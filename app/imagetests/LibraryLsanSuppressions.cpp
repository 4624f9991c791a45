// The GUI toolkit's GIF decoder drops the buffers of a frame whose data is corrupt when it
// gives up on the file; the hostile GIF tests and the image-kit fuzzer meet that under
// AddressSanitizer (GCC's or clang's). Leaks raised inside that decoder are suppressed;
// every allocation of this program's own code stays checked.

#if defined(__SANITIZE_ADDRESS__)
#define KV_LSAN_SUPPRESSIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LSAN_SUPPRESSIONS 1
#endif
#endif

#if defined(KV_LSAN_SUPPRESSIONS)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:wxGIFDecoder::LoadGIF\n";
}
#endif
