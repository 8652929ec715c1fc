#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the programs and the tests need.
# Idempotent: asks apt only when something is missing. Run as root.
# --tests also installs the test peers (a mail server among them), which the
# test command (scripts/test.sh) asks for and a user's install never gets.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # Qt's own texts (standard buttons, file dialogs) in the languages quarrow offers
  qt6-translations-l10n
  libpff-dev libbfio-dev libgmime-3.0-dev libzip-dev libgsf-1-dev
  # IMAP accounts: the IMAP client, certificate checks and digests, the desktop's secret store
  libetpan-dev libgnutls28-dev qtkeychain-qt6-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth
  # installation and packaging: icons, manual pages, the package and its checks
  librsvg2-bin help2man file desktop-file-utils appstream shared-mime-info lintian
  # peers for differential tests and benchmarks
  pff-tools pst-utils undbx procmail unzip ripgrep
  # readers of Outlook message files the tests check ours against
  libemail-outlook-message-perl python3-olefile
)
# test peers: an IMAP server the IMAP tests start on 127.0.0.1 (never as a
# service), its certificate maker, and the mirror the benchmark measures against
TEST_PKGS=(
  dovecot-imapd openssl isync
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
