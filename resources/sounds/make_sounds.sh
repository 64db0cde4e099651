#!/usr/bin/env bash
# Makes the three built-in notification loops (sox synthesises, lame encodes). The MP3 files are
# committed; run this again only to change them. Needs: sox, lame.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ambient: a soft low chord that swells and fades, 2.4 s.
sox -n -r 44100 -c 1 "$work/ambient.wav" synth 2.4 sine 220 sine 277.18 sine 329.63 \
  remix - fade q 0.8 2.4 0.9 gain -9
# bright: two short high bell tones and a rest, 1.6 s.
sox -n -r 44100 -c 1 "$work/b1.wav" synth 0.25 sine 1318.5 fade q 0.005 0.25 0.2 gain -8
sox -n -r 44100 -c 1 "$work/b2.wav" synth 0.35 sine 1760 fade q 0.005 0.35 0.3 gain -8
sox -n -r 44100 -c 1 "$work/rest.wav" trim 0 1.0
sox "$work/b1.wav" "$work/b2.wav" "$work/rest.wav" "$work/bright.wav"
# japanese: a pentatonic phrase (miyako-bushi steps), plucked, 2.0 s.
parts=()
for note in E4 F4 A4 B4 C5; do
  sox -n -r 44100 -c 1 "$work/$note.wav" synth 0.3 pluck "$note" fade q 0.005 0.3 0.25 gain -6
  parts+=("$work/$note.wav")
done
sox -n -r 44100 -c 1 "$work/tail.wav" trim 0 0.5
sox "${parts[@]}" "$work/tail.wav" "$work/japanese.wav"

for name in ambient bright japanese; do
  lame --quiet --noreplaygain -m m -b 64 "$work/$name.wav" "notify-$name-loop.mp3"
done
