#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the full build (programs, core and window tests, the install tree), its
# Debian packages (scripts/check-package.sh), then the core tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests that
# run code on several threads under ThreadSanitizer, then the fuzz targets for
# a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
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

# ThreadSanitizer: only the test programs holding tests labelled threads
# (cmake/QuarrowTesting.cmake), at -O1 with line tables to keep the build short.
# GLib's slice allocator recycles memory between threads behind ThreadSanitizer's
# back, so GLib is told to use malloc; scripts/tsan.supp says what else is left out.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DQUARROW_GUI=OFF -DQUARROW_TSAN=ON >/dev/null
cmake --build build-tsan -j"$JOBS" --target thread_tests
(cd build-tsan && G_SLICE=always-malloc TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp halt_on_error=1" \
  ctest -L threads --no-tests=error --output-on-failure -j"$JOBS" --timeout 600)

if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
