// The options a sanitizer build's programs start with: the suppression files beside this one and
// the settings the tests rely on. Options in ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS or
// TSAN_OPTIONS still come on top. Compiled into every program of such a build
// (velmora_sanitizer_defaults in the top CMakeLists.txt).

#define VELMORA_SUPPRESSIONS(file) "suppressions=" VELMORA_SANITIZER_DIR "/" file

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1";
}

extern "C" const char *__lsan_default_options()
{
    return VELMORA_SUPPRESSIONS("lsan.supp") ":print_suppressions=0";
}

// Undefined behaviour stops the program (-fno-sanitize-recover) with the stack that led to it.
extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
#if defined(VELMORA_NO_DEADLOCK_DETECTION)
    // A program that runs the database engine: the engine nests its own locks in orders the
    // deadlock detector reports, though it never waits on them in a cycle. Races are still reported.
    return VELMORA_SUPPRESSIONS("tsan.supp") ":halt_on_error=1:second_deadlock_stack=1:detect_deadlocks=0";
#else
    return VELMORA_SUPPRESSIONS("tsan.supp") ":halt_on_error=1:second_deadlock_stack=1";
#endif
}
#endif
