#!/usr/bin/env bash
# The real program under Xvfb with sounds nobody here made: seven of the desktop sound theme (Ogg
# Vorbis, .oga) and ALSA's nine speaker-test voices (WAV) on 16 tiles, bound to the keys A to P at
# full volume.  xdotool starts each tile alone and waits until it has ended; SDL's disk driver captures
# the output in real time.  Prints, per tile, the peak the board played against the peak FFmpeg decodes
# the file to (in dB) and whether it sounded at all, and keeps a screenshot (a tile that would not play
# shows struck through in red, with the load notice over the window).
#
# Needs the packages sound-theme-freedesktop and alsa-utils.
# Usage: bench/play/xvfb_theme_check.sh <path of the built vorn program> [display number]
set -euo pipefail
source "$(dirname "$0")/xvfb_board.sh"
program=${1:?usage: $0 <vorn program> [display]}
display=:${2:-59}
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true' EXIT

theme=/usr/share/sounds/freedesktop/stereo
files=()
for name in bell complete dialog-error dialog-information message phone-incoming-call service-login; do
    files+=("$theme/$name.oga")
done
files+=(/usr/share/sounds/alsa/*.wav)
[ "${#files[@]}" -eq 16 ] || { echo "expected 16 sound files, found ${#files[@]}" >&2; exit 1; }

cp "$program" "$work/vorn"
: >"$work/vorn.lst"
for i in "${!files[@]}"; do
    printf '[Player%02d]\r\nKey=%d\r\nFileCount=1\r\nFileName0=%s\r\nVolume=1\r\n' "$i" $((11 + i)) "${files[$i]}" >>"$work/vorn.lst"
done
printf '[Setup]\r\nPlayerMax=16\r\n' >"$work/vorn.ini"

start_board
DISPLAY=$display import -window root "$work/shot.png"
window=$(DISPLAY=$display xdotool search --name "VORN - Simple Sound Player" | head -1)
DISPLAY=$display xdotool windowactivate --sync "$window" 2>/dev/null || DISPLAY=$display xdotool windowfocus --sync "$window"
sleep 0.5
keys=(a b c d e f g h i j k l m n o p)
: >"$work/marks"
for i in "${!files[@]}"; do
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "${files[$i]}")
    stat -c %s "$work/out.raw" >>"$work/marks"
    DISPLAY=$display xdotool key "${keys[$i]}"
    sleep "$(python3 -c "print($length + 0.8)")"
done
stat -c %s "$work/out.raw" >>"$work/marks"
kill "$app"
wait "$app" 2>/dev/null || true

for i in "${!files[@]}"; do
    # The file's own channels: a mono sound plays on both sides at its level (FFmpeg's own upmix
    # would put a mono file's centre 3 dB down on each side).
    ffmpeg -nostdin -loglevel error -y -i "${files[$i]}" -f f32le -ar 48000 "$work/ref$i.raw"
done
python3 - "$work" "${files[@]}" <<'EOF'
import array, math, os, sys
work, files = sys.argv[1], sys.argv[2:]
def load(path, start=0, end=None):
    with open(path, 'rb') as f:
        f.seek(start)
        data = f.read() if end is None else f.read(end - start)
    a = array.array('f'); a.frombytes(data[:len(data) // 4 * 4]); return a
marks = [int(x) for x in open(os.path.join(work, 'marks'))]
worst = 0.0
silent = 0
print("%-34s %9s %9s %7s" % ("file", "played", "ffmpeg", "dB"))
for i, path in enumerate(files):
    played = max((abs(x) for x in load(os.path.join(work, 'out.raw'), marks[i], marks[i + 1])), default=0.0)
    ref = max(abs(x) for x in load(os.path.join(work, 'ref%d.raw' % i)))
    db = 20 * math.log10(played / ref) if played > 0 else float('-inf')
    if played == 0:
        silent += 1
    worst = max(worst, abs(db))
    print("%-34s %9.4f %9.4f %+7.2f" % (os.path.basename(path), played, ref, db))
print("tiles that did not sound: %d of %d; largest peak difference %.2f dB" % (silent, len(files), worst))
EOF
echo "screenshot after start-up: $work/shot.png"
