#!/usr/bin/env bash
# The real program under Xvfb, killed with SIGKILL a few seconds after a change, keeps that change:
# a copy of the program with its own sheet and settings starts, xdotool clicks tile 1's repeat
# toggle, the program is killed 3 s later (no exit save), and the sheet on disk must hold the
# change.  The program then starts again from that sheet; the same toggle clicked once more and a
# normal close must give repeat off, which only happens when the second start loaded it on.
#
# Usage: autosave_kill_check.sh <path of the built vorn program>
set -uo pipefail
program=${1:?usage: $0 <vorn program>}
for tool in xvfb-run xdotool sox; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'kill -9 "${app:-}" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/board" "$work/config"
cp "$program" "$work/board/vorn"
sox -n -r 48000 -c 2 "$work/bell.wav" synth 3 sine 440 vol 0.3
# 900 wide: three columns of 299 x 73.75, so tile 1's repeat toggle (design 172..194 x 42..64 of
# 300 x 74) is at (183, 53) x 299/300 below the 70-high menu bar.
printf '[Setup]\r\nPlayerMax=4\r\nWidth=900\r\nHeight=500\r\n' >"$work/board/vorn.ini"
printf '[Player00]\r\nFileCount=1\r\nFileName0=%s\r\nisRepeat=0\r\n' "$work/bell.wav" >"$work/board/vorn.lst"

cat >"$work/run.sh" <<'RUN'
#!/usr/bin/env bash
# Inside Xvfb: start, click the toggle, and end the program as $2 says (KILL or TERM).
set -u
cd "$1"
board/vorn >>vorn.log 2>&1 &
app=$!
window=$(xdotool search --sync --onlyvisible --name "VORN - Simple Sound Player" | head -1)
sleep 2.5  # the splash is gone and the sheet is loaded
xdotool mousemove --window "$window" 182 123 click 1
if [ "$2" = KILL ]; then
    sleep 3
    kill -KILL "$app"
else
    sleep 0.5
    kill -TERM "$app"
fi
wait "$app"
echo "status $?"
RUN
export SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
repeat() { tr -d '\r' <"$work/board/vorn.lst" | awk '/^\[Player00\]/{p=1;next} /^\[/{p=0} p && /^isRepeat=/{print substr($0,10)}'; }

failed=0
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run.sh" "$work" KILL >"$work/first.log" 2>&1
grep -q "status 137" "$work/first.log" || { echo "FAILED: the first run did not end by SIGKILL"; cat "$work/first.log"; failed=1; }
[ "$(repeat)" = 1 ] || { echo "FAILED: 3 s after the toggle the sheet holds isRepeat=$(repeat)"; failed=1; }
ls "$work/board" | grep -q '^vorn\.lst\.' && { echo "FAILED: a temporary file was left"; failed=1; }

timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run.sh" "$work" TERM >"$work/second.log" 2>&1
grep -q "status 0" "$work/second.log" || { echo "FAILED: the second run did not close normally"; cat "$work/second.log"; failed=1; }
[ "$(repeat)" = 0 ] || { echo "FAILED: the second start did not load the change (isRepeat=$(repeat) after one more toggle)"; failed=1; }
if [ $failed -ne 0 ]; then
    cat "$work/vorn.log"
    exit 1
fi
echo "passed: the change made 3 s before SIGKILL was on disk and loaded by the next start"
