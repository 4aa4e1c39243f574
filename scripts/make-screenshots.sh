#!/usr/bin/env bash
# Makes the README's screenshots, docs/board.png and docs/property.png: the real program under Xvfb
# with a small show sheet, two cues started with their keys, then one tile's property dialog.
# Needs xvfb, xdotool, imagemagick and sox (scripts/install-deps.sh installs them).
#
# Usage: scripts/make-screenshots.sh [path of the built vorn program]
#        (default: build/release/src/app/vorn, built as scripts/run.sh builds it when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
program=${1:-build/release/src/app/vorn}
if [ ! -x "$program" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_BENCH=OFF
  cmake --build build/release --target vorn
fi
work=$(mktemp -d)

# A portable copy, so the sheet and settings beside it are the ones it uses.  The sounds lie in a
# folder of a fixed, plain name, since the property dialog shows their full paths.
cp "$program" "$work/vorn"
show="${TMPDIR:-/tmp}/vorn-demo/Spring play"
rm -rf "${TMPDIR:-/tmp}/vorn-demo"
mkdir -p "$show"
trap 'rm -rf "$work" "${TMPDIR:-/tmp}/vorn-demo"' EXIT
make_sound() {  # make_sound <name> <seconds> <sox synth arguments...>
  local name=$1 seconds=$2; shift 2
  sox -q -n -r 48000 -c 2 -b 16 "$show/$name.wav" synth "$seconds" "$@" vol 0.3
}
make_sound "01 Overture" 40 sine 220-440
make_sound "02 Doorbell" 3 sine 660
make_sound "03 Rain (loop)" 30 pinknoise
make_sound "04 Thunder" 8 brownnoise
make_sound "05 Phone rings" 6 sine 880
make_sound "06 Car arrives" 7 brownnoise
make_sound "07 Clock strikes nine" 12 sine 440
make_sound "08 Applause" 10 whitenoise
make_sound "09 Interval music" 60 sine 330-550
make_sound "10 Blackout hit" 2 sine 110
make_sound "11 Walk-in music" 90 sine 262-392
make_sound "12 Final bow" 20 sine 392-262

# name | key index (71 = F1) | colour | fade in | fade out | solo | repeat | start | end (media time)
sheet=(
  "01 Overture|71|FFCDE8A0|1|1|1|0|-1|-1"
  "02 Doorbell|72|FFFFFFFF|0|0|0|0|-1|-1"
  "03 Rain (loop)|73|FFA8D8F0|1|1|0|1|-1|-1"
  "04 Thunder|74|FFA8D8F0|0|0|0|0|-1|-1"
  "05 Phone rings|75|FFFFFFFF|0|0|0|0|-1|-1"
  "06 Car arrives|76|FFFFFFFF|0|1|0|0|-1|-1"
  "07 Clock strikes nine|77|FFFFD08A|0|1|0|0|20000000|90000000"
  "08 Applause|78|FFF4B6B0|0|1|0|0|-1|-1"
  "09 Interval music|79|FFCDE8A0|1|1|1|1|-1|-1"
  "10 Blackout hit|80|FFF4B6B0|0|0|0|0|-1|-1"
  "11 Walk-in music|81|FFCDE8A0|1|1|1|0|-1|-1"
  "12 Final bow|82|FFFFD08A|1|1|1|0|-1|-1"
)
{
  for i in "${!sheet[@]}"; do
    IFS='|' read -r name key colour fin fout solo rep start end <<<"${sheet[$i]}"
    printf '[Player%02d]\r\nKey=%s\r\nFileCount=1\r\nFileName0=%s\r\nVolume=0.8\r\n' "$i" "$key" "$show/$name.wav"
    printf 'isFadeIn=%s\r\nisFadeOut=%s\r\nisSolo=%s\r\nisRepeat=%s\r\nStart=%s\r\nEnd=%s\r\nColor=%s\r\n\r\n' \
      "$fin" "$fout" "$solo" "$rep" "$start" "$end" "$colour"
  done
} >"$work/vorn.lst"
printf '[Setup]\r\nPlayerMax=12\r\nFadeCount=20\r\nStopStyle=1\r\nWidth=960\r\nHeight=560\r\n' >"$work/vorn.ini"

cat >"$work/shoot.sh" <<'SHOOT'
set -euo pipefail
work=$1 out=$2
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$work/vorn" >"$work/vorn.log" 2>&1 &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^VORN - Simple Sound Player$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the board did not show up"; cat "$work/vorn.log"; exit 1; }
sleep 2.5  # the splash has gone and the grid has settled
xdotool windowfocus --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $(( WIDTH / 2 )) $(( HEIGHT - 100 ))  # over no control
sleep 0.3
xdotool key F3      # the rain (fades in, repeats)
sleep 1.2
xdotool key F9      # the interval music (stops other sounds: the rain fades out)
sleep 1.6
import -window "$window" "$out/board.png"

# The property dialog of tile 7 ("Clock strikes nine", with a play range): its button is at
# (279, 53) of the tile's 300 x 74 design, scaled to the grid's item size.
cols=$(( WIDTH / 300 ))
item=$(python3 -c "print($WIDTH / $cols - 1)")
read -r x y < <(python3 -c "i=6; c=$cols; w=$item; s=w/300; print(int((i%c)*w + 279*s), int(70 + (i//c)*74*s + 53*s))")
xdotool mousemove --window "$window" "$x" "$y" click 1
dialog=
for _ in $(seq 50); do
  dialog=$(xdotool search --onlyvisible --name '^Property$' 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || { echo "the property dialog did not open"; exit 1; }
sleep 1
import -window "$dialog" "$out/property.png"
xdotool key Escape
sleep 0.5
kill -TERM "$app"
wait "$app" || true
SHOOT

mkdir -p "$work/out"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$work/shoot.sh" "$work" "$work/out"
# Saved again by Pillow, which writes no dates: a run that sees the same picture changes no file.
/usr/bin/python3 - "$work/out" "$root/docs" <<'PY'
import os, sys
from PIL import Image
for shot in ("board", "property"):
    img = Image.open(os.path.join(sys.argv[1], shot + ".png")).convert("RGB")
    img.save(os.path.join(sys.argv[2], shot + ".png"), optimize=True)
    print("docs/%s.png: %dx%d" % (shot, img.width, img.height))
PY
