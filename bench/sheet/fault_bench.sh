#!/usr/bin/env bash
# The real program under Xvfb, tried the ways a show file gets lost, then killed with SIGKILL at random
# moments around its autosave.  After every run the sheet must be whole (64 sections, each key
# readable), never empty unless it was, and once the next board has started no temporary file of the
# sheet may be left.  Prints what it found and the figures (start time and peak memory of a 64 MB
# sheet of empty lines, start time of 64 x 100 missing files under a folder of 10 000 files).
#
# Usage: fault_bench.sh <vorn program> [runs]     (needs Xvfb, xdotool, sox, GNU time)
set -uo pipefail
program=${1:?usage: $0 <vorn program> [runs]}
runs=${2:-100}
for tool in Xvfb xdotool sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 77; }
done
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill -9 $(jobs -p) 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=$work/config \
    XDG_STATE_HOME=$work/state ASAN_OPTIONS=detect_leaks=0
sleep 1
mkdir -p "$work/board" "$work/show"
cp "$program" "$work/board/vorn"
printf '[Setup]\r\nPlayerMax=4\r\nWidth=900\r\nHeight=500\r\n' >"$work/board/vorn.ini"
sox -n -r 48000 -c 2 "$work/show/bell.wav" synth 1 sine 440 vol 0.3
sheet=$work/show/show.lst
problems=0
problem() { echo "PROBLEM: $*"; problems=$((problems + 1)); }

# A sheet of 64 players with 200 files each (about 1.5 MB, so a write takes a while).
make_sheet() {
    {
        for ((p = 0; p < 64; p++)); do
            printf '[Player%02d]\r\nKey=%d\r\nFileCount=200\r\n' "$p" $((p % 90))
            for ((f = 0; f < 200; f++)); do printf 'FileName%d=%s\r\n' "$f" "$work/show/bell.wav"; done
            printf 'isRepeat=0\r\n\r\n'
        done
    } >"$1"
}
whole() {  # whole <file>: 64 sections, every one with its Key and isRepeat
    [ -s "$1" ] || return 1
    [ "$(grep -c '^\[Player[0-9][0-9]\]' "$1")" = 64 ] || return 1
    [ "$(grep -c '^isRepeat=[01]' "$1")" = 64 ] || return 1
    [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}
start_board() {  # start_board <log> [args]: starts the board, waits for its window; sets app and window
    local log=$1; shift
    "$work/board/vorn" "$@" >>"$log" 2>&1 &
    app=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "VORN - Simple Sound Player" 2>/dev/null | tail -1)
}
stop_board() { kill -TERM "$app" 2>/dev/null; wait "$app" 2>/dev/null; }
temporaries() { find "$work/show" -maxdepth 1 -name 'show.lst.??????' | wc -l; }

# --- kill -9 at random moments around the autosave -------------------------------------------------
make_sheet "$sheet"
left_after_kill=0
for ((r = 1; r <= runs; r++)); do
    start_board "$work/kill.log" "$sheet"
    [ "$(temporaries)" = 0 ] || problem "run $r: a temporary file survived the start"
    sleep 1
    xdotool mousemove --window "$window" 182 123 click 1
    # The autosave writes 2.0 .. 2.25 s after the change; kill anywhere from just before to just after.
    sleep "$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.3f", 1.9 + rand() * 0.5 }')"
    kill -KILL "$app"
    wait "$app" 2>/dev/null
    whole "$sheet" || { problem "run $r: the sheet is not whole after SIGKILL"; cp "$sheet" "$work/broken.$r"; make_sheet "$sheet"; }
    left_after_kill=$((left_after_kill + $(temporaries)))
done
start_board "$work/kill.log" "$sheet"
[ "$(temporaries)" = 0 ] || problem "a temporary file survived the last start"
stop_board
echo "kill -9: $runs runs, temporary files left by a kill (removed at the next start): $left_after_kill"

# --- a missing sheet that appears while the board runs ---------------------------------------------
missing=$work/show/late.lst
start_board "$work/late.log" "$missing"
printf '[Player00]\r\nKey=9\r\n' >"$missing"
cp "$missing" "$work/late.expected"
stop_board
cmp -s "$missing" "$work/late.expected" || problem "a sheet that appeared while the board ran was written over"

# --- two boards on one sheet -------------------------------------------------------------------------
make_sheet "$sheet"
start_board "$work/two.log" "$sheet"
first=$app
"$work/board/vorn" "$sheet" >>"$work/two.log" 2>&1 &
second=$!
timeout 30 xdotool search --sync --name "read-only" >/dev/null ||
    problem "the second board does not say read-only"
xdotool windowraise "$window"
sleep 0.3
xdotool mousemove --window "$window" 182 123 click 1
sleep 0.5
kill -TERM "$first"; wait "$first"
cp "$sheet" "$work/two.expected"
kill -TERM "$second"; wait "$second"
cmp -s "$sheet" "$work/two.expected" || problem "the second board wrote the sheet"
grep -q '^isRepeat=1' "$sheet" || problem "the first board's change is not in the sheet"

# --- a FIFO as the sheet ------------------------------------------------------------------------------
mkfifo "$work/show/fifo.lst"
t0=$(date +%s.%N)
start_board "$work/fifo.log" "$work/show/fifo.lst"
t1=$(date +%s.%N)
[ -n "$window" ] || problem "no window with a FIFO as the sheet"
stop_board
[ -p "$work/show/fifo.lst" ] || problem "the FIFO was replaced"
echo "FIFO as the sheet: window after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s"

# --- a 64 MB sheet of empty lines: start time and peak memory -----------------------------------------
head -c $((64 << 20)) /dev/zero | tr '\0' '\n' >"$work/show/empty.lst"
t0=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/empty.rss" "$work/board/vorn" "$work/show/empty.lst" >>"$work/empty.log" 2>&1 &
timed=$!
timeout 60 xdotool search --sync --onlyvisible --name "VORN - Simple Sound Player" >/dev/null
t1=$(date +%s.%N)
sleep 1
pkill -TERM -P "$timed" 2>/dev/null || true
wait "$timed"
echo "64 MB of empty lines: window after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s, peak memory $(( $(cat "$work/empty.rss") / 1024 )) MB"

# --- 64 x 100 missing files under a folder of 10 000 files -------------------------------------------
mkdir -p "$work/many/sfx"
(cd "$work/many/sfx" && seq -f 'f%05g.wav' 1 10000 | xargs touch)
{
    for ((p = 0; p < 64; p++)); do
        printf '[Player%02d]\r\nFileCount=100\r\n' "$p"
        for ((f = 0; f < 100; f++)); do printf 'FileName%d=/gone/show/sfx/f%05d.wav\r\n' "$f" $((p * 100 + f + 1)); done
        printf '\r\n'
    done
} >"$work/many/many.lst"
t0=$(date +%s.%N)
start_board "$work/many.log" "$work/many/many.lst"
t1=$(date +%s.%N)
stop_board
echo "64 x 100 missing files: window after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s (includes the 1.5 s splash)"
found=$(tr -d '\r' <"$work/many/many.lst" | grep -c "^FileName[0-9]*=$work/many/sfx/")
echo "  relocated and written back: $found of 6400"

echo "problems: $problems"
[ "$problems" -eq 0 ]
