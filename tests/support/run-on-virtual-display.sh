#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, then ends the display.
# Usage: run-on-virtual-display.sh <width>x<height>x<depth> command [arguments...]
#
# Xvfb picks a free display number itself and says which (-displayfd): unlike picking one by
# looking for lock files (xvfb-run -a), this cannot race with other servers starting at the same
# time, from parallel tests or from other users of the machine.
set -uo pipefail

screen="$1"
shift
folder="$(mktemp -d)"

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" 2>"$folder/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$folder"' EXIT

# The number arrives once the server accepts connections.
for _ in $(seq 600); do
    [ -s "$folder/display" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "run-on-virtual-display: Xvfb did not start:" >&2
        cat "$folder/server.log" >&2
        exit 1
    fi
    sleep 0.05
done

if [ ! -s "$folder/display" ]; then
    echo "run-on-virtual-display: Xvfb gave no display number within 30 s" >&2
    exit 1
fi

export DISPLAY=":$(head -n 1 "$folder/display")"
unset WAYLAND_DISPLAY
"$@"
