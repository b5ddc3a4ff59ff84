// Linked into the test programs that start Qt's GUI: the system's font
// configuration library, which Qt's font database loads on first use, and the
// D-Bus library, which the X11 platform connects through, keep their caches
// until the process ends. Not ours, and not fixable here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
