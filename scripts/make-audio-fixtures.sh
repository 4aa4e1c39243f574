#!/usr/bin/env bash
# Makes the tiny audio fixtures of tests/data/audio with Debian's sox and ffmpeg.  The files are
# committed; run this again only to change them.  Every file holds a sine sweep (not a steady tone), so
# a position that is off by whole periods still shows in a comparison of samples.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/data/audio
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources: 1 s sweeps at half scale, mono and stereo, 44.1 and 48 kHz, faded out over their last
# 100 ms (an abrupt end makes the AAC encoder ring far above full scale).
sox -q -n -r 48000 -c 1 -b 16 "$tmp/m48.wav" synth 1 sine 300-3000 vol 0.5 fade h 0 1 0.1
sox -q -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 1 sine 300-3000 sine 600-1200 vol 0.5 fade h 0 1 0.1
sox -q -n -r 48000 -c 2 -b 16 "$tmp/s48.wav" synth 1 sine 300-3000 sine 600-1200 vol 0.5 fade h 0 1 0.1
sox -q -n -r 44100 -c 1 -b 16 "$tmp/m44.wav" synth 1 sine 300-3000 vol 0.5 fade h 0 1 0.1

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
meta=(-metadata "artist=Fixture Artist" -metadata "title=Fixture Title")

# WAV: kept short, they are not compressed.
sox -q "$tmp/m48.wav" "$out/sweep_m48.wav" trim 0 0.25
sox -q "$tmp/s44.wav" "$out/sweep_s44.wav" trim 0 0.25

# MP3: constant and variable bit rate; the encoder writes its delay and padding in the info frame.
ff -i "$tmp/s44.wav" -c:a libmp3lame -b:a 64k -id3v2_version 3 "${meta[@]}" "$out/sweep_s44_cbr.mp3"
ff -i "$tmp/m48.wav" -c:a libmp3lame -q:a 6 "$out/sweep_m48_vbr.mp3"

# M4A with the native AAC encoder (its priming and padding are in the edit list); its default coder
# smears a pure sweep badly, the fast one does not.  Without noise
# substitution: its noise is random, so two decodes of the same frames would differ.
ff -i "$tmp/s44.wav" -c:a aac -aac_coder fast -aac_pns 0 -b:a 96k "${meta[@]}" "$out/sweep_s44.m4a"
ff -i "$tmp/m48.wav" -c:a aac -aac_coder fast -aac_pns 0 -b:a 64k "$out/sweep_m48.m4a"

# WMA (version 2).
ff -i "$tmp/s44.wav" -c:a wmav2 -b:a 64k "$out/sweep_s44.wma"

# The other formats the player opens, short.
sox -q "$tmp/m48.wav" "$out/sweep_m48.flac" trim 0 0.25
sox -q "$tmp/m44.wav" "$out/sweep_m44.aiff" trim 0 0.25
ff -i "$tmp/s48.wav" -t 0.5 -c:a libvorbis -q:a 0 "$out/sweep_s48.ogg"
ff -i "$tmp/s48.wav" -t 0.5 -c:a libopus -b:a 32k "$out/sweep_s48.opus"

# Two MP3s joined byte for byte, as a badly cut file is: mono at 22.05 kHz, then stereo at 44.1 kHz;
# the format changes in the middle of the stream.
sox -q -n -r 22050 -c 1 -b 16 "$tmp/m22.wav" synth 0.5 sine 440 vol 0.5
ff -i "$tmp/m22.wav" -c:a libmp3lame -b:a 32k -write_xing 0 "$tmp/a.mp3"
ff -i "$tmp/s44.wav" -t 0.5 -c:a libmp3lame -b:a 64k -write_xing 0 "$tmp/b.mp3"
cat "$tmp/a.mp3" "$tmp/b.mp3" > "$out/joined_m22_s44.mp3"

ls -l "$out"
