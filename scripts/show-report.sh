#!/usr/bin/env bash
# Part of run.sh, run inside a virtual display and a D-Bus session: starts Brevant Sorlin on the
# audio files, waits until its page has settled on its result, and saves a screenshot of the display.
#
# Usage: show-report.sh <application> <report probe> <screenshot.png> <summary.txt> <audio file>...
# The summary receives what the page shows; everything else goes to standard output and error.
set -euo pipefail
app="$1" probe="$2" shot="$3" summary="$4"
shift 4

# Its own runtime folder (so no instance elsewhere takes the files over) and its own browser profile;
# GTK's accessibility bridge on, through which the probe reads the page.
scratch="$(mktemp -d)"
mkdir -m 700 "$scratch/runtime"
app_pid=""
probe_pid=""

finish() {
    for pid in $probe_pid $app_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # The browser's processes may still be closing files in the scratch folder for a moment.
    rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch" 2>/dev/null || true; }
}
trap finish EXIT

# A virtual display has no GPU to share buffers with: WebKit's DMA-BUF renderer there may leave the
# page unpainted, so the page is drawn the plain way.
WEBKIT_DISABLE_DMABUF_RENDERER=1 XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" NO_AT_BRIDGE=0 "$app" "$@" >"$scratch/app.log" 2>&1 &
app_pid=$!

"$probe" --timeout 90 >"$scratch/probe.log" 2>&1 &
probe_pid=$!

# Whichever ends first: the probe (report shown, or given up) or the application (it failed).
ended=""
status=0
wait -n -p ended "$app_pid" "$probe_pid" || status=$?

if [ "$ended" = "$app_pid" ]; then
    app_pid=""
    echo "run: Brevant Sorlin ended before showing a result (status $status):"
    tail -n 20 "$scratch/app.log"
    exit 1
fi

probe_pid=""

if [ "$status" -ne 0 ]; then
    echo "run: the page did not settle on a result."
    cat "$scratch/probe.log"
    tail -n 20 "$scratch/app.log"
    exit 1
fi

cp "$scratch/probe.log" "$summary"

# The probe reads the page; the screen may be a frame behind it. The display around the window
# (no desktop, so black) is trimmed off.
sleep 1
import -window root -trim +repage "$shot"
