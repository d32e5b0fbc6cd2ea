#!/usr/bin/env bash
# Checks each program given for the hardening the build gives it: a position-independent executable, full
# RELRO (a segment made read-only after relocation, and immediate binding) and the stack protector in our
# own code (functions of namespace ravix call __stack_chk_fail: a program linked whole, static-pie, also
# holds the C library's protected functions); with --fortify also calls to glibc's checked functions
# (__memcpy_chk and the like), which neither the C nor the C++ library makes by itself.
set -euo pipefail
fortify=0
if [ "${1:-}" = --fortify ]; then
    fortify=1
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: check-hardening.sh [--fortify] PROGRAM..." >&2
    exit 2
fi
status=0
for program in "$@"; do
    name=${program##*/}
    problems=()
    if ! header=$(readelf -hW "$program" 2>&1); then
        echo "$name: not an ELF file: $header" >&2
        status=1
        continue
    fi
    grep -Eq 'Type: +DYN' <<<"$header" || problems+=("not position-independent (ELF type is not DYN)")
    readelf -lW "$program" | grep -q GNU_RELRO || problems+=("no RELRO segment")
    readelf -dW "$program" | grep -Eq '\((FLAGS|FLAGS_1|BIND_NOW)\).*NOW|\(BIND_NOW\)' ||
        problems+=("no immediate binding (BIND_NOW)")
    # Functions of namespace ravix are mangled _ZN5ravix, _ZNK5ravix, _ZZN5ravix (their locals).
    read -r protected fortified < <(objdump -d --no-show-raw-insn "$program" | awk '
        /^[0-9a-f]+ <.*>:$/ { own = ($2 ~ /^<_Z(N|NK|ZN|ZNK)5ravix/); next }
        own && /call +[0-9a-f]+ <__stack_chk_fail(@plt)?>/ { protected++ }
        /(call|jmp) +[0-9a-f]+ <_*[a-z0-9_]+_chk(@plt)?>/ && !/stack_chk_fail/ { fortified++ }
        END { print protected + 0, fortified + 0 }')
    [ "$protected" -gt 0 ] || problems+=("no function of ours checks its stack (no call to __stack_chk_fail)")
    if [ "$fortify" -eq 1 ] && [ "$fortified" -eq 0 ]; then
        problems+=("no call to a checked function (__*_chk): not built with _FORTIFY_SOURCE")
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        printf "$name: %s\n" "${problems[@]}" >&2
        status=1
    else
        echo "$name: hardened ($protected stack checks, $fortified checked calls)"
    fi
done
exit "$status"
