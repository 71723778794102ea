#!/usr/bin/env bash
# cmake/pch-checksum.sh, the launcher that writes the digest the compiler cache keys every reader of
# a precompiled header on. A digest that stays the same when what the header was made from changes
# would hand out objects compiled against another header; one that changes with the folder would
# make another clone miss.
#
# A stand-in compiler "makes" a header from the files named on its command line: it copies them into
# its output and lists them in its dependency file, as a compiler's -MD does.
#
# Usage: pch-checksum-test.sh <launcher>
set -uo pipefail
launcher="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/cc" <<'COMPILER'
#!/usr/bin/env bash
[ "$1" = --version ] && { echo "stand-in compiler ${CC_VERSION:-1}"; exit 0; }
out="" depfile="" inputs=()
while [ $# -gt 0 ]; do
    case "$1" in
        -o) out="$2"; shift ;;
        -MF) depfile="$2"; shift ;;
        -*) ;;
        *) inputs+=("$1") ;;
    esac
    shift
done
[ -z "${CC_FAIL:-}" ] || exit 1
cat "${inputs[@]}" >"$out"
printf '%s: %s\n' "$out" "${inputs[*]}" >"$depfile"
COMPILER
chmod +x "$scratch/cc"

# make <tree> <output> [compiler arguments...]: the launcher run as the build runs it, in a build
# folder beside the source folder, on a header of the source and one the build generated; prints the
# digest, or "none".
make() {
    local tree="$scratch/$1" output="$2"
    shift 2
    printf '%s\n' "${HEADER:-int juce;}" >"$tree/source/module.h"
    (cd "$tree/build" && bash "$launcher" "$tree/source" "$tree/build" "$scratch/cc" -DFLAVOUR=1 "$@" \
         -MF "$output.d" -o "$output" "$tree/source/module.h" "$tree/build/prefix.hxx") 2>/dev/null
    cat "$tree/build/$output.sum" 2>/dev/null || echo none
}
prepare() {
    mkdir -p "$scratch/$1/source" "$scratch/$1/build" && printf '#pragma once\n' >"$scratch/$1/build/prefix.hxx"
}

failures=0
expect() {  # expect <what> <same|differs> <digest> <other digest>
    local verdict=same
    [ "$3" = "$4" ] || verdict=differs
    if [ "$3" = none ] || [ "$4" = none ] || [ "$verdict" != "$2" ]; then
        echo "FAIL: $1: expected the digests to be $2 ($3, $4)"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

for tree in first second-clone-elsewhere changed-header changed-option changed-compiler; do
    prepare "$tree"
done
base=$(make first h.pch)
expect "another clone in another folder" same "$base" "$(make second-clone-elsewhere h.pch)"
expect "a header read changed" differs "$base" "$(HEADER='int juce2;' make changed-header h.pch)"
expect "a compiler option changed" differs "$base" "$(make changed-option h.pch -DNDEBUG)"
expect "another compiler version" differs "$base" "$(CC_VERSION=2 make changed-compiler h.pch)"
expect "the same header made again" same "$base" "$(make first h.pch)"

if [ "$(make first h.gch)" != none ]; then
    echo "ok: gcc's header gets a digest too"
else
    echo "FAIL: gcc's header got no digest"
    failures=$((failures + 1))
fi

# A failed compile leaves no digest, not even the one of the header made before it.
if [ "$(CC_FAIL=1 make first h.pch)" = none ]; then
    echo "ok: a failed compile leaves no digest"
else
    echo "FAIL: a failed compile left a digest"
    failures=$((failures + 1))
fi
# Other objects: the command runs as it is, nothing is written beside them.
make first object.o >/dev/null
if [ -f "$scratch/first/build/object.o" ] && [ ! -e "$scratch/first/build/object.o.sum" ]; then
    echo "ok: an object is compiled and left alone"
else
    echo "FAIL: an object was not compiled, or got a digest"
    failures=$((failures + 1))
fi
exit $((failures > 0))
