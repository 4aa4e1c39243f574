#!/usr/bin/env bash
# The real program under Xvfb: a sheet beside it binds a 1 kHz tone to "F1"; xdotool presses F1,
# waits a second and presses it again; SDL's disk driver captures the output (at the real-time rate,
# so the capture's length tells the time).  Prints where the sound starts relative to the first key
# press, how long it lasts, its peak and its frequency, and keeps a screenshot.
#
# Usage: bench/play/xvfb_key_check.sh <path of the built vorn program> [display number]
set -euo pipefail
source "$(dirname "$0")/xvfb_board.sh"
program=${1:?usage: $0 <vorn program> [display]}
display=:${2:-57}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true' EXIT

cp "$program" "$work/vorn"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 3 sine 1000 vol 0.5
printf '[Player00]\r\nKey=71\r\nFileCount=1\r\nFileName0=%s\r\nVolume=0.8\r\n' "$work/tone.wav" >"$work/vorn.lst"

start_board
focus_board
before=$(stat -c %s "$work/out.raw")
DISPLAY=$display xdotool key F1
sleep 1
DISPLAY=$display xdotool key F1
sleep 0.5
DISPLAY=$display import -window root "$work/shot.png"
kill "$app"
wait "$app" 2>/dev/null || true

python3 - "$work/out.raw" "$before" <<'EOF'
import array, sys
data = array.array('f')
data.frombytes(open(sys.argv[1], 'rb').read())
left = data[0::2]
press = int(sys.argv[2]) // 8  # frames written when F1 was pressed (float stereo)
loud = [i for i in range(press, len(left)) if abs(left[i]) > 1e-4]
if not loud:
    sys.exit("no sound after the key press")
a, b = loud[0], loud[-1]
seg = left[a:b]
crossings = sum(1 for i in range(1, len(seg)) if (seg[i - 1] < 0) != (seg[i] < 0))
print("onset after the key press (xdotool start-up included): %.1f ms" % ((a - press) / 48.0))
print("sound length: %.3f s (second press 1 s after the first)" % ((b - a) / 48000))
print("peak %.4f (tone 0.5 x volume 0.8), frequency %.1f Hz" % (max(abs(x) for x in seg), crossings / 2 / ((b - a) / 48000)))
EOF
echo "screenshot: $work/shot.png"
