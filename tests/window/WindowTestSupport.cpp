// Leaks of the system's font configuration library, which Qt's font database
// loads on first use and never frees: not ours, and not fixable here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
