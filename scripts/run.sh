#!/usr/bin/env bash
# Installs what is missing, builds Brevant Sorlin and runs it.
#
#   On a desktop (a usable X display, XWayland included): opens the application, with the audio
#   files given, if any.
#   Without a display: runs the application on a virtual display (Xvfb) with the audio files given,
#   or with a generated demo track, waits until the page has settled on its result (the analysed
#   report, whatever it says, or the sentence that the file cannot be read), saves a screenshot of
#   it, says where and exits 0 (1 when nothing settles within two minutes).
#
# Usage: bash scripts/run.sh [audio files...]
set -euo pipefail

# Files are named relative to where the command was typed; the rest runs from the checkout.
files=()
for f in "$@"; do
    if [ ! -f "$f" ]; then
        echo "run: no such file: $f" >&2
        exit 2
    fi
    files+=("$(realpath -- "$f")")
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brevant_sorlin sorlin_report_probe

app="$root/build/default/native/app/brevant-sorlin"
probe="$root/build/default/tests/e2e/sorlin-report-probe"

x_display_usable() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

wayland_display_usable() {
    [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
    case "$WAYLAND_DISPLAY" in
        /*) [ -S "$WAYLAND_DISPLAY" ] ;;
        *) [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] ;;
    esac
}

if x_display_usable; then
    echo "run: opening Brevant Sorlin on display $DISPLAY"
    exec "$app" "${files[@]}"
fi

# The application and its page need X11 (the page is embedded through XEmbed).
if wayland_display_usable; then
    echo "run: this Wayland session offers no X display (XWayland), which Brevant Sorlin needs;"
    echo "run: showing it on a virtual display instead."
fi

# A demo track: a kick on a 120 bpm grid, a bass line, a chord, hats and a short lead, 12 seconds.
make_demo() {
    local out="$1" beat='mod(t,0.5)'
    local kick="0.55*sin(2*PI*(45*$beat+40*(1-exp(-25*$beat))))*exp(-7*$beat)"
    local bass="0.22*sin(2*PI*55*t+0.6*sin(2*PI*110*t))*(0.6+0.4*lt(mod(t,1),0.75))"
    local chord="0.07*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t)+0.5*sin(2*PI*440*t))*(0.7+0.3*sin(2*PI*0.25*t))"
    local hat="0.06*(2*random(0)-1)*exp(-35*mod(t,0.25))"
    local lead="0.05*sin(2*PI*(660+8*sin(2*PI*5*t))*t)*gt(mod(t,4),2)"
    mkdir -p "$(dirname "$out")"
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i "aevalsrc=exprs='$kick+$bass+1.2*$chord+1.3*$hat+0.6*$lead|$kick+$bass+0.8*$chord+0.7*$hat+1.4*$lead':s=44100:d=12" \
        -af "volume=0.5,afade=t=in:d=0.05,afade=t=out:st=11.7:d=0.3" -c:a pcm_s16le "$out"
}

if [ ${#files[@]} -eq 0 ]; then
    demo="$root/build/default/demo/Sorlin demo.wav"
    [ -f "$demo" ] || make_demo "$demo"
    files=("$demo")
fi

shot="$root/build/default/screenshots/brevant-sorlin-report.png"
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
echo "run: no display here; running Brevant Sorlin on a virtual display with ${files[0]##*/}"

# A display and a D-Bus session of their own (the probe reads the page through its accessibility
# bus); everything ends within two minutes. What the display, the bus daemons and the application
# say goes to a log, shown only when something fails.
log="$root/build/default/run-virtual-display.log"
summary="$root/build/default/screenshots/brevant-sorlin-report.txt"
rm -f "$summary"
status=0
timeout --kill-after=10 120 \
    bash scripts/with-virtual-display.sh \
    dbus-run-session -- bash scripts/show-report.sh "$app" "$probe" "$shot" "$summary" "${files[@]}" >"$log" 2>&1 || status=$?

if [ "$status" -ne 0 ] || [ ! -s "$shot" ]; then
    [ "$status" -eq 124 ] && echo "run: gave up after two minutes." >&2
    tail -n 20 "$log" >&2
    echo "run: no screenshot of the result was made (display and bus messages: $log)." >&2
    exit 1
fi

echo "run: the page shows:"
sed 's/^/    /' "$summary"
echo "run: screenshot: $shot"
