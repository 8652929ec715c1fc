#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the programs and the tests need.
# Idempotent: asks apt only when something is missing. Run as root.
# Without arguments: what building and running the programs needs. --tests
# also installs what the tests need (a mail server among them), which the test
# command (scripts/test.sh) asks for and a user's install never gets.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  # mold links several times faster than the default linker (used when present)
  mold
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # Qt's own texts (standard buttons, file dialogs) in the languages quarrow offers
  qt6-translations-l10n
  libpff-dev libbfio-dev libgmime-3.0-dev libzip-dev libgsf-1-dev
  # the full-text index of all mail
  libxapian-dev
  # IMAP accounts: the IMAP client, certificate checks and digests, the desktop's secret store
  libetpan-dev libgnutls28-dev qtkeychain-qt6-dev
  # installation: icons in every size and the manual pages
  librsvg2-bin help2man
)
# What only the tests, the benchmarks and the package checks need: the test
# frameworks, clang for the fuzz targets, a display and a window manager for
# window tests, the package checks, the peers that tests and benchmarks compare
# with, an IMAP server the IMAP tests start on 127.0.0.1 (never as a service)
# with its certificate maker. A user's install never gets these.
TEST_PKGS=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth openbox xdotool
  file desktop-file-utils appstream shared-mime-info lintian
  pff-tools pst-utils undbx procmail unzip ripgrep
  libemail-outlook-message-perl python3-olefile
  dovecot-imapd openssl isync
  notmuch maildir-utils xapian-tools poppler-utils
)
if [ "${1:-}" = "--tests" ]; then
  PKGS+=("${TEST_PKGS[@]}")
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
