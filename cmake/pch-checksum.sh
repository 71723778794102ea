#!/usr/bin/env bash
# Compiler launcher for the targets that make the precompiled JUCE headers
# (cmake/BrevantJucePch.cmake).
# Usage: pch-checksum.sh <source folder> <build folder> <compile command...>
#
# Beside each precompiled header it makes, writes "<header>.sum": a digest of what the header was
# made from (the compiler, the command, and the content of every file the compiler read, with the
# source and build folders' paths left out). The compiler cache hashes this small file, instead of
# the header itself, for every source that reads the header: gcc's header is some 290 MB to hash
# each time, and clang's records the build folder's paths, so that it differs between two clones of
# one commit and would make every reader miss the cache in a fresh clone.
set -euo pipefail
source="$1"
build="$2"
shift 2
out=""
depfile=""
previous=""
for arg in "$@"; do
    case "$previous" in
        -o) out="$arg" ;;
        -MF) depfile="$arg" ;;
    esac
    previous="$arg"
done
case "$out" in
    *.pch | *.gch) ;;
    *) exec "$@" ;;
esac

rm -f "$out.sum"
"$@"
[ -n "$depfile" ] || exit 0

# Any failure here leaves no digest, and the cache hashes the header itself.
write_digest() {
    local program compiler="" command contents files
    for program in "$1" "${2:-}"; do
        [ "$(basename "$program")" = ccache ] && continue
        compiler="$("$program" --version)" || return 1
        break
    done
    command="$(printf '%s\n' "$@")"
    # The dependency file: "target: file file \" lines.
    mapfile -t files < <(sed -e '1s/^[^:]*:[[:space:]]*//' -e 's/[[:space:]]*\\$//' "$depfile" \
                         | tr -s ' \t' '\n\n' | sed '/^$/d')
    [ "${#files[@]}" -gt 0 ] || return 1
    contents="$(sha256sum -- "${files[@]}")" || return 1
    command="${command//"$build"/<build>}"
    contents="${contents//"$build"/<build>}"
    printf '%s\n' "$compiler" "${command//"$source"/<source>}" "${contents//"$source"/<source>}" \
        | sha256sum | cut -d' ' -f1 >"$out.sum.tmp" || return 1
    mv "$out.sum.tmp" "$out.sum"
}
write_digest "$@" || rm -f "$out.sum.tmp"
