#!/usr/bin/env bash
# install_tree_test.sh BUILD [gui]: `cmake --install` of the build into a
# temporary prefix, then the checks of check_installed_tree.sh on it.
set -euo pipefail
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
bash "$(dirname "$0")/check_installed_tree.sh" "$root/usr" "${2:-}"
