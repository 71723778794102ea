#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus into the folder given: a tiny file of every kind the
# decoder reads (decode_path: one selector byte naming the extension, then the file), a few
# single-instance messages (handoff_message) and, with the seed program given as the second
# argument, plug-in states (state_blob). Made anew by each test run from ffmpeg's output.
# Usage: make-seeds.sh <folder> [<state_blob_seeds program>]
set -euo pipefail
export LC_ALL=C
out="$1"
rm -rf "$out"
mkdir -p "$out/decode_path" "$out/handoff_message"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The order of the extensions in DecodePathFuzz.cpp: the selector byte is the index.
extensions=(wav wave aif aiff aifc mp3 flac m4a mp4 aac ogg caf)
index_of() {
    local i
    for i in "${!extensions[@]}"; do
        [ "${extensions[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    return 1
}

# name, extension, ffmpeg output options: a twentieth of a second of a tone, kept small.
seeds=(
    "pcm16 wav -c:a pcm_s16le"
    "pcm24 wave -f wav -c:a pcm_s24le"
    "float32 wav -c:a pcm_f32le"
    "float64 wav -c:a pcm_f64le"
    "aiff16 aiff -c:a pcm_s16be"
    "aifc16 aifc -f aiff -c:a pcm_s16le"
    "mp3-44k mp3 -ar 44100 -c:a libmp3lame -b:a 32k"
    "mp3-16k mp3 -ar 16000 -c:a libmp3lame -b:a 16k"
    "mp3-8k mp3 -ar 8000 -c:a libmp3lame -b:a 8k"
    "flac flac -c:a flac"
    "aac m4a -c:a aac -b:a 24k"
    "alac mp4 -c:a alac"
    "adts aac -c:a aac -b:a 24k -f adts"
    "vorbis ogg -c:a libvorbis -q:a 0"
    "caf caf -c:a alac"
)

for seed in "${seeds[@]}"; do
    read -r name extension options <<<"$seed"
    # shellcheck disable=SC2086
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "sine=frequency=440:sample_rate=22050:duration=0.05" -ac 2 $options "$work/$name.$extension"
    { printf "\\x$(printf '%02x' "$(index_of "$extension")")"; cat "$work/$name.$extension"; } \
        > "$out/decode_path/$name"
done

# Hand-off messages: "BSo1", the payload length (32-bit little-endian), NUL-terminated paths.
message() {
    local payload="" path
    for path in "$@"; do payload+="$path"$'\x01'; done
    local length=${#payload}
    {
        printf 'BSo1'
        printf "\\x$(printf '%02x' $((length & 255)))\\x$(printf '%02x' $(((length >> 8) & 255)))\\x00\\x00"
        printf '%s' "$payload" | tr '\001' '\000'
    }
}
message "/home/user/Music/song.wav" > "$out/handoff_message/one"
message "/tmp/a.flac" "/tmp/b c.mp3" "/media/x/ünïcode.m4a" > "$out/handoff_message/three"
message > "$out/handoff_message/empty"

if [ -n "${2:-}" ]; then
    "$2" "$out/state_blob" >/dev/null
fi
