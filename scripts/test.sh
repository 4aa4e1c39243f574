#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets with clang and runs each briefly, then builds
# with warnings as errors and AddressSanitizer + UBSan and runs every test (CTest's summary closes
# the output).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-20}"
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON -DVORN_SANITIZE=ON
cmake --build build/test -j "$jobs"
# Leak reports from the system's graphics and font libraries are not ours to fix.  An allocation too
# large for the machine returns null, as the system allocator's does, so the code's own handling of
# it is what the tests see.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
ctest --test-dir build/test --output-on-failure -j "$jobs"
