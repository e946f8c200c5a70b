#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in build/, once under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")
# The sanitizer tree skips the desktop programs and benchmarks, which the plain tree covers.
./scripts/build.sh build-sanitize -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_DESKTOP=OFF -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$(nproc)")
echo "All tests passed."
