// libx265 keeps one small allocation per opened encoder that it never frees; it is not ours to fix.
// Compiled into every test program that encodes HEVC, and the screenshot program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
