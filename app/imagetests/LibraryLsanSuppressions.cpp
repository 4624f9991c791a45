// The GUI toolkit's GIF decoder drops the buffers of a frame whose data is corrupt when it
// gives up on the file; the hostile GIF tests meet that under AddressSanitizer. Leaks raised
// inside that decoder are suppressed; every allocation of this program's own code stays
// checked.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:wxGIFDecoder::LoadGIF\n";
}
#endif
