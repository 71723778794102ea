#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and ends the display with it.
#
# Display numbers are taken by the X server itself, which refuses one that is in use (its lock
# file), so runs started at the same moment on one machine, by one person or several, never share
# one: on a refusal the next number is tried. Numbers start at a random place from 100 up; never 0,
# where JUCE looks for a display when $DISPLAY is unset, so tests meant to run without one never
# find this one.
#
# Usage: run-with-xvfb.sh [-s "<Xvfb options>"] <command> [arguments...]
#        (default options: -screen 0 1920x1080x24 -nolisten tcp)
set -uo pipefail

options="-screen 0 1920x1080x24 -nolisten tcp"
if [ "${1:-}" = "-s" ]; then
    options="$2"
    shift 2
fi

ready="$(mktemp)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -f "$ready"' EXIT

number=$((100 + RANDOM % 800))
for _ in $(seq 1 50); do
    : >"$ready"
    # shellcheck disable=SC2086
    Xvfb ":$number" -displayfd 3 $options 3>"$ready" 2>/dev/null &
    server=$!
    for _ in $(seq 1 200); do
        [ -s "$ready" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$ready" ] && break
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
    number=$((number + 1))
done

if [ -z "$server" ]; then
    echo "run-with-xvfb: no virtual display could be started" >&2
    exit 1
fi

DISPLAY=":$(head -n 1 "$ready")" "$@"
