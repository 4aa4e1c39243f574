#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user see of it.
# Usage: installed_board.sh <cmake> <build folder> <app id> <version> <test data folder>
set -uo pipefail
cmake=$1 build=$2 id=$3 version=$4 data=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {  # check <what> <command...>
    local what=$1; shift
    if "$@"; then ok; else bad "$what"; fi
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# --- layout ----------------------------------------------------------------------------------
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
icons=$prefix/share/icons/hicolor
check "bin/vorn is an executable" test -x "$prefix/bin/vorn"
check "desktop entry" test -f "$desktop"
check "AppStream metadata" test -f "$metainfo"
check "scalable icon" test -f "$icons/scalable/apps/$id.svg"
for size in 16 22 24 32 48 64 128 256; do
    png=$icons/${size}x$size/apps/$id.png
    dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png" 2>&1)
    check "icon $png is ${size}x$size (is $dims)" test "$dims" = "${size}x$size"
done
check "the SVG icon is well-formed XML with a view box" python3 - "$icons/scalable/apps/$id.svg" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag.endswith("svg") and root.get("viewBox") == "0 0 256 256" else 1)
PY
extra=$(cd "$prefix" && find . -type f | grep -v -e '^./bin/vorn$' -e '^./share/applications/' -e '^./share/metainfo/' \
    -e '^./share/icons/hicolor/' -e "^./share/mime/packages/$id.xml\$")
check "nothing else is installed (found: $extra)" test -z "$extra"

# --- desktop entry and metadata --------------------------------------------------------------
out=$(desktop-file-validate "$desktop" 2>&1); rc=$?
check "desktop-file-validate passes without remarks: $out" test "$rc" -eq 0 -a -z "$out"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1); rc=$?
check "appstreamcli validate --no-net passes: $out" test "$rc" -eq 0
check "desktop entry runs vorn with a file" grep -qx 'Exec=vorn %f' "$desktop"
check "desktop entry names its icon" grep -qx "Icon=$id" "$desktop"
check "desktop entry is in Audio and AudioVideo" \
    bash -c "grep '^Categories=' '$desktop' | tr ';=' '\n\n' | grep -qx Audio && grep '^Categories=' '$desktop' | tr ';=' '\n\n' | grep -qx AudioVideo"
check "metadata has a description" grep -q '<description>' "$metainfo"
check "metadata has a screenshot" grep -q '<screenshot type="default">' "$metainfo"
check "metadata launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "metadata carries the version" grep -q "<release version=\"$version\"" "$metainfo"
check "desktop entry opens sound lists" grep -qx 'MimeType=application/x-vorn-sound-list;' "$desktop"
# The sound list type, as the desktop's MIME database compiles it.
mkdir -p "$work/mime/packages"
cp "$prefix/share/mime/packages/$id.xml" "$work/mime/packages/"
out=$(XDG_DATA_HOME=$work update-mime-database "$work/mime" 2>&1); rc=$?  # in the search path: no note
check "update-mime-database takes the sound list type: $out" test "$rc" -eq 0 -a -z "$out"
check "*.lst files are sound lists" grep -qx '50:application/x-vorn-sound-list:\*\.lst' "$work/mime/globs2"

# --- command line ----------------------------------------------------------------------------
vorn=$prefix/bin/vorn
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$vorn" --version 2>&1); rc=$?
check "--version works without a display and prints 'VORN $version' (got '$out', $rc)" test "$rc" -eq 0 -a "$out" = "VORN $version"
out=$("$vorn" --help 2>&1); rc=$?
check "--help prints the usage" test "$rc" -eq 0 -a "${out#Usage: vorn }" != "$out"
for args in "--bogus" "-x show.lst" "a.lst b.lst" "song.mp3"; do
    # shellcheck disable=SC2086
    err=$("$vorn" $args 2>&1 >/dev/null); rc=$?
    check "'vorn $args' is a usage error with status 2 (got $rc: $err)" test "$rc" -eq 2 -a -n "$err"
done

# --- running the installed board ---------------------------------------------------------------
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
config=$XDG_CONFIG_HOME/vorn

# Starts the board, waits until it has its quit-signal handler (SIGTERM is bit 15 of SigCgt), lets
# it start up and ends it with SIGTERM, the way a session ends it.  It must save and exit with 0.
run_board() {
    local name=$1; shift
    "$@" >"$work/$name.log" 2>&1 &
    local pid=$! caught=0
    for _ in $(seq 600); do
        local mask
        mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
        if [ -n "$mask" ] && (( (16#$mask >> 14) & 1 )); then caught=1; break; fi
        sleep 0.05
    done
    sleep 1
    # Where the board keeps its sheet shows while it runs: the sheet's lock lies beside it.
    board_locks=$(find "$work" -name '.*.lst.lock' 2>/dev/null | sort | tr '\n' ' ')
    kill -TERM "$pid" 2>/dev/null
    local rc=0
    wait "$pid" || rc=$?
    check "$name: the board caught SIGTERM" test "$caught" -eq 1
    check "$name: the board ended normally after SIGTERM (status $rc; log: $(head -c 2000 "$work/$name.log"))" test "$rc" -eq 0
}
sections() { grep -c '^\[Player[0-9][0-9]\]' "$1" 2>/dev/null; }
value() {  # value <file> <section> <key>
    awk -v s="[$2]" -v k="$3" '{sub(/\r$/, "")} /^\[/ {in_s = ($0 == s)} in_s && index($0, k "=") == 1 {print substr($0, length(k) + 2); exit}' "$1"
}

run_board first-start "$vorn"
check "the sheet is in the configuration folder (locks: $board_locks)" test "$board_locks" = "$config/.vorn.lst.lock "
# Nothing was there and nothing changed: a board writes no sheet it did not load unless it was changed.
check "an unchanged first start writes no sheet" test ! -e "$config/vorn.lst"
check "nothing is written beside the installed program" test -z "$(ls "$prefix/bin" | grep -v '^vorn$')"

# The next start reads both from there: values it would not write from its defaults survive.
printf '[Setup]\r\nPlayerMax=5\r\nFadeCount=0x20\r\n' >"$config/vorn.ini"
printf '[Player02]\r\nKey=0x0C\r\nColor=FF1BA1E2\r\n' >"$config/vorn.lst"
run_board second-start "$vorn"
check "the settings were read from the configuration folder" \
    test "$(value "$config/vorn.ini" Setup PlayerMax)/$(value "$config/vorn.ini" Setup FadeCount)" = 5/32
check "the sheet was read from the configuration folder" \
    test "$(value "$config/vorn.lst" Player02 Key)/$(value "$config/vorn.lst" Player02 Color)/$(sections "$config/vorn.lst")" = 12/FF1BA1E2/64
cp "$config/vorn.lst" "$work/config-sheet.lst"

# A sheet named on the command line is the one loaded and written back.
mkdir -p "$work/shows"
cp "$data/audio/sweep_m48.wav" "$work/shows/intro.wav"
printf '[Player05]\r\nKey=0x0B\r\nFileCount=1\r\nFileName0=%s\r\nColor=80FF0000\r\nisRepeat=1\r\n' \
    "$work/shows/intro.wav" >"$work/shows/show.lst"
run_board command-line-sheet "$vorn" "$work/shows/show.lst"
show=$work/shows/show.lst
check "the named sheet was loaded and written back" \
    test "$(value "$show" Player05 Key)|$(value "$show" Player05 FileName0)|$(value "$show" Player05 Color)|$(value "$show" Player05 isRepeat)|$(sections "$show")" \
    = "11|$work/shows/intro.wav|80FF0000|1|64"
check "the board's own sheet is left alone" cmp -s "$config/vorn.lst" "$work/config-sheet.lst"

# A portable copy keeps its files beside itself.
mkdir -p "$work/stick"
cp "$vorn" "$work/stick/vorn"
run_board portable "$work/stick/vorn"
check "a portable copy keeps its sheet beside itself (locks: $board_locks)" test "$board_locks" = "$work/stick/.vorn.lst.lock "
check "the portable copy left the configuration folder alone" cmp -s "$config/vorn.lst" "$work/config-sheet.lst"

# An installed program that finds its settings beside itself keeps both files there.
printf '[Setup]\r\nPlayerMax=7\r\n' >"$prefix/bin/vorn.ini"
run_board files-beside-installed "$vorn"
check "files already beside the program stay there (locks: $board_locks)" \
    test "$board_locks/$(value "$prefix/bin/vorn.ini" Setup PlayerMax)" = "$prefix/bin/.vorn.lst.lock /7"
check "and the configuration folder is left alone" cmp -s "$config/vorn.lst" "$work/config-sheet.lst"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
