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

# Every container the board is expected to play, each holding the same steady tone: 1 kHz at half
# scale, 0.4 s, mono 48 kHz (Speex at its wide-band rate).  A tone, not a sweep: these are checked for
# their length, their level and exact loops, not for sample alignment.
sox -q -n -r 48000 -c 1 -b 16 "$tmp/tone.wav" synth 0.4 sine 1000 vol 0.5
aac=(-c:a aac -aac_coder fast -aac_pns 0 -b:a 48k)
ff -i "$tmp/tone.wav" -c:a libvorbis -q:a 0 "$out/tone.oga"
ff -i "$tmp/tone.wav" "${aac[@]}" "$out/tone.aac"  # ADTS: no length in any header
# An audiobook with two chapters (a chapter track beside the sound).
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Two\n' >"$tmp/chapters.txt"
ff -i "$tmp/tone.wav" -i "$tmp/chapters.txt" -map 0 -map_chapters 1 "${aac[@]}" -f ipod "$out/tone.m4b"
# A video with sound (the picture first), and one with none.
ff -f lavfi -i color=c=black:s=16x16:r=5:d=0.4 -i "$tmp/tone.wav" -c:v libx264 -preset ultrafast "${aac[@]}" "$out/tone_video.mp4"
ff -f lavfi -i color=c=black:s=16x16:r=5:d=0.4 -c:v libx264 -preset ultrafast "$out/silent_video.mp4"
ff -f lavfi -i color=c=red:s=8x8 -frames:v 1 "$out/picture.png"
ff -i "$tmp/tone.wav" "${aac[@]}" "$out/tone.mov"
ff -i "$tmp/tone.wav" -c:a mp2 -b:a 64k "$out/tone.mp2"
ff -i "$tmp/tone.wav" -c:a ac3 -b:a 64k "$out/tone.ac3"
ff -i "$tmp/tone.wav" -c:a flac "$out/tone.mka"
ff -i "$tmp/tone.wav" -c:a libvorbis -q:a 0 -f webm "$out/tone.webm"
ff -i "$tmp/tone.wav" -c:a libopus -b:a 24k -f webm "$out/tone.weba"
ff -i "$tmp/tone.wav" -c:a pcm_s16le "$out/tone.w64"
ff -i "$tmp/tone.wav" -c:a pcm_s16le -rf64 always -f wav "$out/tone.rf64"
ff -i "$tmp/tone.wav" -c:a wavpack "$out/tone.wv"
ff -i "$tmp/tone.wav" -ar 16000 -c:a libspeex "$out/tone.spx"
# ALAC in CAF.  FFmpeg's muxer counts whole packets as sound in the packet table; Apple's tools write
# the true count of frames, as it is put here.
ff -i "$tmp/tone.wav" -c:a alac -f caf "$out/tone.caf"
python3 - "$out/tone.caf" 19200 <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'pakt') + 12 + 8  # chunk header, then the packet count
data[at:at + 8] = struct.pack('>Q', int(sys.argv[2]))
open(sys.argv[1], 'wb').write(data)
PY

# AAC in ADTS that starts quietly: a length guessed from the first packets' bit rate is wrong.
sox -q -n -r 48000 -c 1 -b 16 "$tmp/quiet.wav" synth 0.5 sine 1000 vol 0
sox -q "$tmp/quiet.wav" "$tmp/tone.wav" "$tmp/tone.wav" "$tmp/late.wav"
ff -i "$tmp/late.wav" -c:a aac -aac_coder fast -aac_pns 0 -b:a 96k "$out/late_tone.aac"
# Ogg with two logical streams (1 kHz mono 44.1 kHz, then 500 Hz stereo 48 kHz), and the same two
# chained: one after the other, the format changing between them.
sox -q -n -r 44100 -c 1 -b 16 "$tmp/a.wav" synth 0.5 sine 1000 vol 0.5
sox -q -n -r 48000 -c 2 -b 16 "$tmp/b.wav" synth 0.5 sine 500 vol 0.5
ff -i "$tmp/a.wav" -c:a libvorbis -q:a 0 "$tmp/a.ogg"
ff -i "$tmp/b.wav" -c:a libvorbis -q:a 0 "$tmp/b.ogg"
ff -i "$tmp/a.wav" -i "$tmp/b.wav" -map 0 -map 1 -c:a libvorbis -q:a 0 "$out/two_streams.ogg"
cat "$tmp/a.ogg" "$tmp/b.ogg" >"$out/chained.ogg"
# Matroska with the same two streams, the second marked as the default one.
ff -i "$tmp/a.wav" -i "$tmp/b.wav" -map 0 -map 1 -t 0.25 -c:a libvorbis -q:a 0 -disposition:a:0 0 \
    -disposition:a:1 default "$out/second_default.mka"

ls -l "$out"
