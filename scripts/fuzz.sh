#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (-DQUARROW_FUZZ=ON) and runs each for
# a bounded time (FUZZ_SECONDS, 30 by default) on a scratch copy of its corpus,
# so the committed corpus never changes. A crash, leak or hang fails the run and
# leaves the input that caused it in the scratch folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARROW_GUI=OFF -DQUARROW_FUZZ=ON >/dev/null

# fuzz TARGET CORPUS-FOLDER [libFuzzer options...]
fuzz() {
  local target=$1 corpus=$2
  shift 2
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target "$target" >/dev/null
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/$target.XXXXXX")
  if [ -d "$corpus" ]; then cp -r "$corpus"/. "$work"/; fi
  echo "fuzzing $target for ${FUZZ_SECONDS}s (scratch corpus $work)"
  "$BUILD/bin/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" "$@" "$work" >"$work.log" 2>&1 || {
    tail -40 "$work.log"
    echo "fuzz target $target failed; input and log kept in $work"
    return 1
  }
  grep -E '^Done [0-9]+ runs' "$work.log" || true
  rm -rf "$work" "$work.log"
}

fuzz velka_dbx_fuzz velka/tests/dbx_fuzz_corpus -max_len=65536
FUZZ_SECONDS=${MAIL_FUZZ_SECONDS:-60} fuzz velka_mail_fuzz velka/tests/mail_fuzz_corpus -max_len=65536
FUZZ_SECONDS=${PST_FUZZ_SECONDS:-20} fuzz velka_pst_fuzz velka/tests/pst_fuzz_corpus -max_len=65536
# The text and list files the programs read from the user's folders; their
# checks are cheap, so a few seconds each find what they can find.
FUZZ_SECONDS=${QUARROW_FUZZ_SECONDS:-10} fuzz quarrow_keyvalue_fuzz quarrow/shell/tests/keyvalue_fuzz_corpus -max_len=16384
FUZZ_SECONDS=${QUARROW_FUZZ_SECONDS:-10} fuzz quarrow_catalog_fuzz quarrow/mailbox/tests/catalog_fuzz_corpus -max_len=16384
FUZZ_SECONDS=${QUARROW_FUZZ_SECONDS:-10} fuzz quarrow_scanner_fuzz quarrow/extract/tests/scanner_fuzz_corpus -max_len=16384
FUZZ_SECONDS=${QUARROW_FUZZ_SECONDS:-10} fuzz imap_names_fuzz quarrow/accounts/tests/imap_names_fuzz_corpus -max_len=4096
