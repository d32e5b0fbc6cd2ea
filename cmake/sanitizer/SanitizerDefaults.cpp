// Sanitizer defaults built into every executable of the sanitizer build. They hold even where a
// parent clears the environment (ravix-netd starts its provider with a clean one); ASAN_OPTIONS and
// the like still override them.

#define RAVIX_SANITIZER_HOOK                                                                                 \
    extern "C" __attribute__((visibility("default"), used, no_sanitize("address", "undefined")))

// Reports go to <prefix>.<pid>; halt at the first error; leaks at exit count as errors in the programs
// built to check them (RAVIX_SANITIZER_DETECT_LEAKS).
RAVIX_SANITIZER_HOOK const char* __asan_default_options()
{
    return "log_path=" RAVIX_SANITIZER_REPORT_PREFIX ":external_symbolizer_path=" RAVIX_LLVM_SYMBOLIZER
           ":halt_on_error=1:detect_leaks=" RAVIX_SANITIZER_DETECT_LEAKS
           ":check_initialization_order=1:strict_init_order=1"
           ":detect_stack_use_after_return=0:print_summary=1" RAVIX_SANITIZER_EXTRA_ASAN_OPTIONS;
}

RAVIX_SANITIZER_HOOK const char* __ubsan_default_options()
{
    return "log_path=" RAVIX_SANITIZER_REPORT_PREFIX ":external_symbolizer_path=" RAVIX_LLVM_SYMBOLIZER
           ":halt_on_error=1:print_stacktrace=1"
           ":suppressions=" RAVIX_SANITIZER_SUPPRESSIONS_DIR "/ubsan.supp";
}

RAVIX_SANITIZER_HOOK const char* __lsan_default_options()
{
    return "suppressions=" RAVIX_SANITIZER_SUPPRESSIONS_DIR "/lsan.supp:print_suppressions=0";
}
