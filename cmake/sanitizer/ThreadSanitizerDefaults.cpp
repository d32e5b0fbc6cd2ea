// ThreadSanitizer defaults built into every executable of the ThreadSanitizer build. They hold even
// where a parent clears the environment (ravix-netd starts its provider with a clean one); TSAN_OPTIONS
// still overrides them.

#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

// Reports go to <prefix>.<pid>, with the second stack of a lock-order report; a run with a report fails
// (exit code 66) but goes on to its end, so that one run lists every race.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options()
{
    return "log_path=" RAVIX_SANITIZER_REPORT_PREFIX ":external_symbolizer_path=" RAVIX_LLVM_SYMBOLIZER
           ":second_deadlock_stack=1:history_size=4:exitcode=66"
           ":suppressions=" RAVIX_SANITIZER_SUPPRESSIONS_DIR "/tsan.supp";
}

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child borrows the parent's memory
// until it execs. The runtime's clone interceptor (clang 14, and 16 alike) treats every clone as a fork
// and attaches the child to the runtime's state in that shared memory, so the parent's own re-attach
// then fails a CHECK and the process dies, with one thread or many. The runtime turns vfork() into
// fork() for the same reason; this does so for a vfork-like clone and hands it on to the interceptor.
// The runtime's `clone` is weak, so this definition takes its place.
extern "C" int __interceptor_clone(int (*function)(void*), void* stack, int flags, void* argument,
        int* parentTid, void* tls, pid_t* childTid);

extern "C" __attribute__((visibility("default"), used)) int clone(int (*function)(void*), void* stack,
        int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    int* const parentTid = va_arg(rest, int*);
    void* const tls = va_arg(rest, void*);
    pid_t* const childTid = va_arg(rest, pid_t*);
    va_end(rest);
    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkLike) == vforkLike)
        flags &= ~vforkLike;
    return __interceptor_clone(function, stack, flags, argument, parentTid, tls, childTid);
}
