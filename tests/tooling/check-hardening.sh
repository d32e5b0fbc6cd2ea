#!/usr/bin/env bash
# Checks each program or shared library given for the hardening the build gives it: a position-independent
# executable (a shared library is one by its kind), full RELRO (a segment made read-only after relocation,
# and immediate binding) and the stack protector in our own code (functions of namespace ravix call
# __stack_chk_fail: a program linked whole, static-pie, also holds the C library's protected functions).
# With --fortify also glibc's checked functions (__memcpy_chk and the like, which neither the C nor the C++
# library makes by itself): a program with none of them fails where our code calls one of the functions
# they check into a buffer on its stack with a length known only at run time, a call _FORTIFY_SOURCE
# would have checked. Other calls may stay unchecked in a fortified program (into the heap, whose size
# the compiler cannot know, or of a length it proved safe), so a program that makes only those passes.
#
#   check-hardening.sh [--fortify] FILE...
#   check-hardening.sh [--fortify] --installed BUILD_DIR NAME...
#       every ELF file that `cmake --install BUILD_DIR` installs (into a folder of its own, with DESTDIR),
#       which must hold each NAME
set -euo pipefail
fortify=0
if [ "${1:-}" = --fortify ]; then
    fortify=1
    shift
fi
staged=
trap '[ -z "$staged" ] || rm -rf "$staged"' EXIT
files=()
if [ "${1:-}" = --installed ]; then
    [ $# -ge 2 ] || { echo "check-hardening.sh: --installed needs the build folder" >&2; exit 2; }
    build_dir=$2
    shift 2
    staged=$(mktemp -d "$build_dir/hardening-install.XXXXXX")
    if ! DESTDIR=$staged "${CMAKE:-cmake}" --install "$build_dir" >"$staged.log" 2>&1; then
        cat "$staged.log" >&2
        rm -f "$staged.log"
        echo "check-hardening.sh: cmake --install $build_dir failed" >&2
        exit 1
    fi
    rm -f "$staged.log"
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && files+=("$file")
    done < <(find "$staged" -type f -print0 | sort -z)
    status=0
    for name in "$@"; do
        found=0
        for file in "${files[@]}"; do [ "${file##*/}" != "$name" ] || found=1; done
        if [ "$found" -eq 0 ]; then
            echo "$name: not installed as an ELF file" >&2
            status=1
        fi
    done
    [ "$status" -eq 0 ] || exit 1
    echo "installed ELF files: ${#files[@]}"
else
    files=("$@")
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "usage: check-hardening.sh [--fortify] FILE... | [--fortify] --installed BUILD_DIR NAME..." >&2
    exit 2
fi

# glibc's functions that _FORTIFY_SOURCE checks where the compiler knows the size of the buffer they
# write and cannot prove the call safe, each with the registers of that buffer and of its length (none:
# the length is the data's).
checkable='memcpy=rdi:rdx memmove=rdi:rdx mempcpy=rdi:rdx memset=rdi:rdx strncpy=rdi:rdx stpncpy=rdi:rdx '
checkable+='strncat=rdi:rdx strcpy=rdi: stpcpy=rdi: strcat=rdi: sprintf=rdi: vsprintf=rdi: snprintf=rdi:rsi '
checkable+='vsnprintf=rdi:rsi read=rsi:rdx pread=rsi:rdx pread64=rsi:rdx recv=rsi:rdx recvfrom=rsi:rdx '
checkable+='readlink=rsi:rdx getcwd=rdi:rsi gethostname=rdi:rsi fgets=rdi:rsi fread=rdi:'

status=0
for program in "${files[@]}"; do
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
    # Functions of namespace ravix are mangled _ZN5ravix, _ZNK5ravix, _ZZN5ravix (their locals). A call of
    # ours that fortification would have checked: one of the functions above into a buffer on the stack
    # (its address made from %rsp or %rbp in the instructions before the call), with a length that is not
    # a constant.
    read -r protected fortified unchecked < <(objdump -d --no-show-raw-insn "$program" | awk -v checkable="$checkable" '
        function source(register, before,    i, line) {
            for (i = count - 1; i >= count - 12 && i >= 0; i--) {
                line = recent[i % 12]
                if (line !~ ("," "%(" register "|e" substr(register, 2) ")$"))
                    continue
                if (line ~ /lea +-?(0x[0-9a-f]+)?\(%r[sb]p\),/ || line ~ /mov +%r[sb]p,/)
                    return "stack"
                if (line ~ /mov +\$/)
                    return "constant"
                if (line ~ /mov +%r[a-z0-9]+,/ && before > 0) {
                    sub(/.*mov +%/, "", line)
                    sub(/,.*/, "", line)
                    return source(line, before - 1)
                }
                return "other"
            }
            return "other"
        }
        BEGIN {
            n = split(checkable, pairs, " ")
            for (i = 1; i <= n; i++) {
                split(pairs[i], parts, "[=:]")
                buffer[parts[1]] = parts[2]
                length_of[parts[1]] = parts[3]
            }
        }
        /^[0-9a-f]+ <.*>:$/ { own = ($2 ~ /^<_Z(N|NK|ZN|ZNK)5ravix/); count = 0; next }
        !/^ +[0-9a-f]+:/ { next }
        {
            recent[count % 12] = $0
            count++
        }
        !/(call|jmp) +[0-9a-f]+ </ { next }
        {
            callee = $0
            sub(/.*</, "", callee)
            sub(/(@plt)?>.*/, "", callee)
        }
        callee == "__stack_chk_fail" { if (own) protected++; next }
        callee ~ /^_*[a-z0-9_]+_chk$/ { fortified++; next }
        own && (callee in buffer) && source(buffer[callee], 3) == "stack" \
            && (length_of[callee] == "" || source(length_of[callee], 3) != "constant") \
            && !(callee in seen) { seen[callee] = 1; calls = calls (calls ? "," : "") callee }
        END { print protected + 0, fortified + 0, (calls ? calls : "-") }')
    [ "$protected" -gt 0 ] || problems+=("no function of ours checks its stack (no call to __stack_chk_fail)")
    checked="$fortified checked calls"
    if [ "$fortified" -eq 0 ] && [ "$unchecked" = - ]; then
        checked="no call of ours that fortification checks"
    elif [ "$fortify" -eq 1 ] && [ "$fortified" -eq 0 ]; then
        problems+=("no call to a checked function (__*_chk), though it calls ${unchecked//,/, } into a buffer on its stack: not built with _FORTIFY_SOURCE")
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        printf "$name: %s\n" "${problems[@]}" >&2
        status=1
    else
        echo "$name: hardened ($protected stack checks, $checked)"
    fi
done
exit "$status"
