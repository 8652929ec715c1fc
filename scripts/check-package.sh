#!/usr/bin/env bash
# check-package.sh [BUILD]: builds the Debian packages from a finished build
# (cpack -G DEB, into BUILD/package), checks them with lintian (any error
# fails), unpacks them into a temporary root and runs the checks of
# packaging/tests/check_installed_tree.sh there: the programs run from the
# unpacked tree on a test mailbox, a C program builds against velka.pc.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/package/*.deb)
echo "packages: ${debs[*]##*/}"
for deb in "${debs[@]}"; do
  echo "${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
done
# Tags of severity warning and below are printed; an error fails the run.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" 2> >(grep -v 'root privileges' >&2)
echo "ok: lintian found no errors"
root=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
bash packaging/tests/check_installed_tree.sh "$root/usr" gui
