#!/usr/bin/env bash
# The real program under Xvfb meeting a fault in the middle of a fade, as an operator would: a sheet
# beside it binds a list of two files (a 300 Hz tone of 1 s, then a file deleted after the start) to
# "F1" and a 20 s 1 kHz tone with fade-out to "F2"; stop style 1, fade length 20 ticks (2 s).
# xdotool presses F2 (the tone starts), F1 (the list starts), then F2 again (the fade-out begins);
# 0.7 s into the fade the list reaches its deleted file.  SDL's disk driver captures the output in
# real time.  Prints the 1 kHz tone's level every 100 ms from the stop request on (a fade that froze
# would hold its level), how long the fade took, and the rows of the notice; keeps a screenshot.
#
# Usage: bench/play/xvfb_fault_check.sh <path of the built vorn program> [display number]
set -euo pipefail
source "$(dirname "$0")/xvfb_board.sh"
program=${1:?usage: $0 <vorn program> [display]}
display=:${2:-59}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true' EXIT

cp "$program" "$work/vorn"
sox -n -r 48000 -c 2 -b 16 "$work/list1.wav" synth 1 sine 300 vol 0.5
sox -n -r 48000 -c 2 -b 16 "$work/list2.wav" synth 3 sine 300 vol 0.5
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 20 sine 1000 vol 0.5
printf '[Player00]\r\nKey=71\r\nFileCount=2\r\nFileName0=%s\r\nFileName1=%s\r\nVolume=0.8\r\n' \
    "$work/list1.wav" "$work/list2.wav" >"$work/vorn.lst"
printf '[Player01]\r\nKey=72\r\nFileCount=1\r\nFileName0=%s\r\nVolume=0.8\r\nisFadeOut=1\r\n' \
    "$work/tone.wav" >>"$work/vorn.lst"
printf '[Setup]\r\nPlayerMax=8\r\nFadeCount=20\r\nStopStyle=1\r\n' >"$work/vorn.ini"

start_board
rm "$work/list2.wav"  # deleted after the sheet was loaded: the list meets it while playing
focus_board
DISPLAY=$display xdotool key F2
sleep 1
DISPLAY=$display xdotool key F1
sleep 0.3
DISPLAY=$display xdotool key F2
sleep 3.5
DISPLAY=$display import -window root "$work/shot.png"
DISPLAY=$display xdotool search --name "Sounds that will not play" >"$work/notice.txt" || true
kill "$app"
wait "$app" 2>/dev/null || true

python3 - "$work/out.raw" <<'EOF'
import array, math, sys
out = array.array('f'); out.frombytes(open(sys.argv[1], 'rb').read())
left = out[0::2]
rate, block = 48000, 4800  # 100 ms
def level(x, freq):  # amplitude of one frequency in a block (Goertzel)
    w = 2 * math.pi * freq / rate; c = 2 * math.cos(w); s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / len(x)
tone = [level(left[k:k + block], 1000) for k in range(0, len(left) - block, block)]
loud = [k for k, v in enumerate(tone) if v > 0.3]
if not loud:
    sys.exit("the 1 kHz tone never sounded")
# The fade starts after the tone's steady part; it ends at the first block without the tone.
begin = next(k for k in range(loud[0], len(tone)) if tone[k] < 0.39)
end = next((k for k in range(begin, len(tone)) if tone[k] < 0.002), None)
print("1 kHz level per 100 ms from the fade's first step:", " ".join("%.3f" % v for v in tone[begin - 1:(end or begin + 25) + 1]))
steps = [tone[k] - tone[k + 1] for k in range(begin, (end or len(tone) - 1) - 1)]
print("largest hold (a step that did not fall): %.4f" % (min(steps) if steps else float('nan')))
print("fade-out took %s" % ("%.1f s (2.0 s asked for)" % ((end - begin + 1) / 10) if end else "forever: it never ended"))
EOF
echo "notice window ids: $(tr '\n' ' ' <"$work/notice.txt")"
echo "screenshot: $work/shot.png"
