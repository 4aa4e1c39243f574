#!/usr/bin/env bash
# Makes the Debian package with CPack into a temporary folder and checks its files and its declared
# dependencies.  Usage: debian_package.sh <cpack> <build folder> <app id>
set -uo pipefail
cpack=$1 build=$2 id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

"$cpack" -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/vorn_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "no package was made"; cat "$work/cpack.log"; exit 1; }
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/vorn ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/icons/hicolor/256x256/apps/$id.png \
         ./usr/share/icons/hicolor/16x16/apps/$id.png ./usr/share/mime/packages/$id.xml; do
    check "the package holds $f" grep -qx -- "$f" <<<"$files"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libsdl2-2.0-0 libavformat59 libavcodec59 libswresample4 \
           libavutil57 libtag1v5 libc6 libstdc++6 qt6-qpa-plugins; do
    check "the package depends on $lib (Depends: $depends)" grep -q "\b$lib\b" <<<"$depends"
done
check "the package is in section sound" test "$(dpkg-deb -f "$deb" Section)" = sound
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
