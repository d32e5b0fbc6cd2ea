// ThreadSanitizer defaults built into every executable of the ThreadSanitizer build. They hold even
// where a parent clears the environment (ravix-netd starts its provider with a clean one); TSAN_OPTIONS
// still overrides them.

// Reports go to <prefix>.<pid>, with the second stack of a lock-order report; a run with a report fails
// (exit code 66) but goes on to its end, so that one run lists every race.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options()
{
    return "log_path=" RAVIX_SANITIZER_REPORT_PREFIX ":external_symbolizer_path=" RAVIX_LLVM_SYMBOLIZER
           ":second_deadlock_stack=1:history_size=4:exitcode=66"
           ":suppressions=" RAVIX_SANITIZER_SUPPRESSIONS_DIR "/tsan.supp";
}
