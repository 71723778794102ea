#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, then ends the display.
# Usage: run-on-virtual-display.sh <width>x<height>x<depth> command [arguments...]
#
# Other test programs, and other users of the machine, start displays at the same time: a number
# that looked free may be taken a moment later (the race of xvfb-run -a). So the server is asked
# for a number at random from a high range (":0", which programs assume when DISPLAY is unset,
# and the usual low numbers stay clear), and says itself through -displayfd once it accepts
# connections; if the number was taken meanwhile it ends, and another is tried.
set -uo pipefail

screen="$1"
shift
folder="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$folder"' EXIT

for attempt in $(seq 20); do
    number=$((200 + RANDOM % 20000))
    [ -e "/tmp/.X$number-lock" ] && continue
    rm -f "$folder/display"
    Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" 2>"$folder/server.log" &
    server=$!

    # The number arrives once the server accepts connections; a server that cannot have it ends.
    for _ in $(seq 600); do
        [ -s "$folder/display" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done

    [ -s "$folder/display" ] && break
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
done

if [ -z "$server" ]; then
    echo "run-on-virtual-display: no virtual display could be started:" >&2
    cat "$folder/server.log" >&2
    exit 1
fi

export DISPLAY=":$(head -n 1 "$folder/display")"
unset WAYLAND_DISPLAY
"$@"
