#!/usr/bin/env bash
# The README's run command on a machine without a display, for files whose page settles on a
# result that is no score over six filled cards: digital silence (the silent file's sentence, no
# score), a file under 0.4 s (too short for a loudness, so "—" on several cards) and a file that
# cannot be read. Each must give its screenshot and what the page shows, as any other file does.
#
# Usage: run-command-results.sh <application> <report probe> <output folder>
set -euo pipefail
app="$1" probe="$2" out="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "anullsrc=r=44100:cl=stereo" -t 3 -c:a pcm_s16le "$scratch/Silence.wav"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.3" \
    -af "volume=0.5" -ac 2 -c:a pcm_s16le "$scratch/Blip.wav"

printf 'not audio at all\n' >"$scratch/Notes.wav"

failed=0
check() {
    local name="$1" expected="$2"
    local shot="$out/run-command-$name.png" summary="$out/run-command-$name.txt"
    rm -f "$shot" "$summary"
    local status=0
    # As run.sh runs it without a display (a display and a D-Bus session of its own).
    timeout --kill-after=10 150 bash "$root/scripts/with-virtual-display.sh" \
        dbus-run-session -- bash "$root/scripts/show-report.sh" "$app" "$probe" "$shot" "$summary" "$scratch/$name.wav" \
        >"$scratch/$name.log" 2>&1 || status=$?

    if [ "$status" -ne 0 ] || [ ! -s "$shot" ] || ! grep -qF -- "$expected" "$summary"; then
        echo "FAILED $name (status $status): expected the page to show \"$expected\""
        cat "$summary" 2>/dev/null || true
        tail -n 30 "$scratch/$name.log"
        failed=1
    else
        echo "ok $name: $(tr '\n' ' ' <"$summary")"
    fi
}

check Silence "release score: — - No audio signal in this file"
check Blip "button: Analyze again"
check Notes "button: Analyze (disabled)"
exit "$failed"
