#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the full build (programs, core and window tests, the install tree), its
# Debian packages (scripts/check-package.sh), then the core tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export QTWEBENGINE_DISABLE_SANDBOX=1   # tests run as root; the programs never set this themselves

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 600)
# The Debian packages of that same build: lintian, then the programs run from the unpacked tree.
bash scripts/check-package.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARROW_GUI=OFF -DQUARROW_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$JOBS" --timeout 900)

if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
