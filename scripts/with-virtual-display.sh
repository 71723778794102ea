#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and ends the display with it.
#
# The X server claims its display number atomically and says it through -displayfd, so several
# of these, and other servers that start at the same moment, never race for one number (as a
# number chosen by looking first, xvfb-run -a, can). The display takes only connections that
# know its cookie, and only on its local socket.
#
# Usage: with-virtual-display.sh [--screen WIDTHxHEIGHTxDEPTH] command [args...]
# Exit status: the command's; 125 when the display did not start.
set -euo pipefail

screen=1920x1080x24
if [ "${1:-}" = "--screen" ]; then
    screen="$2"
    shift 2
fi

scratch="$(mktemp -d)"
xvfb_pid=""
finish() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap finish EXIT

# The server accepts every cookie in its file; the client's entry names the display once known.
cookie="$(mcookie)"
auth="$scratch/Xauthority"
: >"$auth"
xauth -q -f "$auth" add ":0" . "$cookie"

# Numbers start at a random place from 100 up, never 0, where JUCE and GTK look for a display when
# $DISPLAY is unset, so programs meant to run without one never find this one. A number in use is
# refused by the server itself (its lock file); then the next is tried.
number=$((100 + RANDOM % 20000))
for _ in $(seq 50); do
    : >"$scratch/display"
    Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$auth" 3>"$scratch/display" \
        >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
        [ -s "$scratch/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$scratch/display" ] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    number=$((number + 1))
done

number="$(head -n 1 "$scratch/display" 2>/dev/null || true)"
if [ -z "$number" ]; then
    echo "with-virtual-display: Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 125
fi

xauth -q -f "$auth" add ":$number" . "$cookie"
status=0
DISPLAY=":$number" XAUTHORITY="$auth" "$@" || status=$?
exit "$status"
