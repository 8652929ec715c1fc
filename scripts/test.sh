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
# Each step says how long it took, so a slow one shows in CI's output.
step() { echo "== $(date +%T) +${SECONDS}s: $*"; }
# Tests need line tables for their reports, not a debugger's full information
# (-g1 compiles about a third faster than -g), and -O1 is enough to run them;
# undefined behaviour that only optimisation would show is the sanitizer
# build's to find.
CI_FLAGS="-O1 -g1 -DNDEBUG"
# configure DIR ARGS...: a build folder made by another generator is configured anew.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DQUARROW_TESTS=ON "$@" >/dev/null
}
export QTWEBENGINE_DISABLE_SANDBOX=1   # tests run as root; the programs never set this themselves

step "full build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$CI_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$CI_FLAGS"
cmake --build build -j"$JOBS"
step "tests"
(cd build && ctest --output-on-failure -j"$JOBS" --timeout 600)
# The Debian packages of that same build: lintian, then the programs run from the unpacked tree.
step "packages"
bash scripts/check-package.sh build

step "AddressSanitizer build"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DCMAKE_C_FLAGS_DEBUG="-g1" -DQUARROW_GUI=OFF -DQUARROW_SANITIZE=ON
cmake --build build-asan -j"$JOBS"
step "AddressSanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/../scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$JOBS" --timeout 900)

# ThreadSanitizer: only the test programs holding tests labelled threads
# (cmake/QuarrowTesting.cmake), at -O1 with line tables to keep the build short.
# GLib's slice allocator recycles memory between threads behind ThreadSanitizer's
# back, so GLib is told to use malloc; scripts/tsan.supp says what else is left out.
step "ThreadSanitizer build"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DQUARROW_GUI=OFF -DQUARROW_TSAN=ON
cmake --build build-tsan -j"$JOBS" --target thread_tests
step "ThreadSanitizer tests"
(cd build-tsan && G_SLICE=always-malloc TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp halt_on_error=1" \
  ctest -L threads --no-tests=error --output-on-failure -j"$JOBS" --timeout 600)

step "fuzz targets"
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
step "done"
