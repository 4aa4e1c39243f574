#!/usr/bin/env bash
# The real program under Xvfb playing a looping cue as an operator sets one up: a sheet beside it binds
# a sweep (200 Hz to 2 kHz over 3 s, half scale) to "F1" with a play range of 0.5 .. 1.7 s (not on a
# frame of any buffer) and repeat on.  xdotool presses F1, waits about four passes and presses F1
# again (a stop); SDL's disk driver captures the output in real time.  Prints how exact the loop is
# (largest |x[t + period] - x[t]| away from the joins), the largest second difference at the joins, the
# start and the stop against the material's own, and whether anything sounds after the stop.
#
# With the format "wma" the sweep is encoded as WMA 2 (ffmpeg) and the cue plays that file; the
# material's own second difference is then read from ffmpeg's decoding of it.
#
# Usage: bench/play/xvfb_loop_check.sh <path of the built vorn program> [display number] [wav|wma]
set -euo pipefail
source "$(dirname "$0")/xvfb_board.sh"
program=${1:?usage: $0 <vorn program> [display]}
display=:${2:-58}
format=${3:-wav}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true' EXIT

cp "$program" "$work/vorn"
sox -n -r 48000 -c 2 -b 16 "$work/sweep.wav" synth 3 sine 200-2000 vol 0.5
cue="$work/sweep.wav"
if [ "$format" = wma ]; then
    cue="$work/sweep.wma"
    ffmpeg -nostdin -loglevel error -y -i "$work/sweep.wav" -c:a wmav2 -b:a 192k "$cue"
fi
start=5001234  # 100 ns ticks
end=17007777
printf '[Player00]\r\nKey=71\r\nFileCount=1\r\nFileName0=%s\r\nVolume=0.8\r\nisRepeat=1\r\nStart=%s\r\nEnd=%s\r\n' \
    "$cue" "$start" "$end" >"$work/vorn.lst"

start_board
focus_board
DISPLAY=$display xdotool key F1
sleep 5.2
DISPLAY=$display xdotool key F1
sleep 1
DISPLAY=$display import -window root "$work/shot.png"
kill "$app"
wait "$app" 2>/dev/null || true
if [ "$format" = wma ]; then
    ffmpeg -nostdin -loglevel error -y -i "$cue" -f f32le -ar 48000 -ac 2 "$work/material.raw"
else
    sox "$work/sweep.wav" -t f32 -r 48000 -c 2 "$work/material.raw"
fi

python3 - "$work/out.raw" "$work/material.raw" "$start" "$end" <<'EOF'
import array, sys
def load(path):
    d = array.array('f'); d.frombytes(open(path, 'rb').read()); return d
out, mat = load(sys.argv[1]), load(sys.argv[2])
start = (int(sys.argv[3]) * 3 + 312) // 625          # frames, as the board rounds a start
end = (int(sys.argv[4]) * 3 + 624) // 625            # and an end
period = end - start
frames = len(out) // 2
def d2(x, t, c): return abs(x[2*(t+1)+c] - 2*x[2*t+c] + x[2*(t-1)+c])
loud = [t for t in range(frames) if abs(out[2*t]) > 1e-6 or abs(out[2*t+1]) > 1e-6]
if not loud:
    sys.exit("no sound")
a, b = loud[0], loud[-1]
material = max(d2(mat, t, c) for t in range(1, len(mat)//2 - 1) for c in (0, 1))
passes = (b - a) // period
worst_periodic = max(abs(out[2*(t+period)+c] - out[2*t+c])
                     for t in range(a + 400, b - period - 400) for c in (0, 1))
joins = [a + k * period for k in range(1, passes + 1)]
worst_join = max(d2(out, t, c) for j in joins for t in range(j - 300, min(j + 300, frames - 1)) for c in (0, 1))
worst_all = max(d2(out, t, c) for t in range(max(a - 10, 1), min(b + 10, frames - 1)) for c in (0, 1))
after = max((abs(x) for x in out[2*(b+1):]), default=0.0)
print("sound: %.3f s from its first to its last frame, %d whole passes of %d frames" % ((b - a) / 48000, passes, period))
print("loop exactness: largest |x[t + period] - x[t]| away from the start and stop = %.2e" % worst_periodic)
print("largest second difference: at the joins %.5f, anywhere (start and stop included) %.5f, "
      "the material's own %.5f" % (worst_join, worst_all, material))
print("after the stop: %d frames recorded, largest level %.2e (nothing restarts)" % (frames - b - 1, after))
EOF
echo "screenshot: $work/shot.png"
