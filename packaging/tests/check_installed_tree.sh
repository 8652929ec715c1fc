#!/usr/bin/env bash
# check_installed_tree.sh PREFIX [gui]
#
# Checks a suite installed under PREFIX (a `cmake --install --prefix` tree or
# an unpacked package's usr/), the way a user and a packager meet it:
#   - the files are where GNUInstallDirs puts them (programs, libvelka with its
#     SONAME link, velka.h, velka.pc, shipped files; with "gui" also desktop
#     entries, icons, metainfo, MIME types and manual pages);
#   - desktop-file-validate, appstreamcli validate --no-net and
#     update-mime-database accept the desktop files;
#   - the programs run from there in the installed folder mode, with libvelka
#     loaded from PREFIX: quarrow-cli folders, quarrow-cli extract and
#     velka-dump on a small mailbox written here; with "gui" also quarrow
#     itself, and quarrow-cli web loading the browser module from lib/quarrow/
#     for one result page of a server started here on 127.0.0.1;
#   - a small C program builds against velka.pc (pkg-config --cflags --libs
#     velka) and reads the same mailbox through the installed library.
# Prints "ok: ..." per check; exits non-zero at the first failure.
set -euo pipefail
prefix=$(cd "$1" && pwd)
gui=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }
# expect TEXT PATTERN WHAT: a fixed-string search in TEXT.
expect() { grep -qF -- "$2" <<<"$1" || fail "$3: '$2' not in:"$'\n'"$1"; }

# ---- files
libdir=$(dirname "$(find "$prefix/lib" -name 'libvelka.so.*.*' -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "no libvelka.so.X.Y.Z under $prefix/lib"
soname=$(readelf -d "$libdir"/libvelka.so.*.* | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvelka.so.1 ] || fail "SONAME is '$soname'"
[ -L "$libdir/$soname" ] || fail "$libdir/$soname is not a link"
files=(bin/quarrow-cli bin/velka-dump include/velka.h share/quarrow/Settings/main.ini
       share/quarrow/Settings/English/language.ini share/quarrow/Help.html share/quarrow/RindleStart.html
       share/quarrow/help/English/index.html share/quarrow/help/Russian/index.html
       share/quarrow/help/English/rindle.html share/quarrow/help/Russian/boxseek.html share/quarrow/help/help.css)
if [ "$gui" = gui ]; then
  files+=(bin/quarrow bin/boxseek bin/rindle share/mime/packages/quarrow.xml
          "${libdir#"$prefix/"}/quarrow/libquarrow-web.so")
  for app in quarrow boxseek rindle; do
    files+=("share/applications/$app.desktop" "share/metainfo/org.example.$app.metainfo.xml"
            "share/icons/hicolor/scalable/apps/$app.svg" "share/man/man1/$app.1.gz")
    for size in 16 22 24 32 48 64 128 256; do files+=("share/icons/hicolor/${size}x${size}/apps/$app.png"); done
  done
  files+=(share/man/man1/quarrow-cli.1.gz share/man/man1/velka-dump.1.gz)
fi
for f in "${files[@]}"; do [ -s "$prefix/$f" ] || fail "missing or empty: $prefix/$f"; done
[ -s "$libdir/pkgconfig/velka.pc" ] || fail "missing $libdir/pkgconfig/velka.pc"
ok "${#files[@]} installed files present, $soname links to $(readlink "$libdir/$soname")"

if [ "$gui" = gui ]; then
  # Each PNG is a PNG of its folder's size (width and height in the IHDR chunk).
  for png in "$prefix"/share/icons/hicolor/*x*/apps/*.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{printf "%dx%d", $3*256+$4, $7*256+$8}')
    [ "$(head -c4 "$png" | od -An -c | tr -d ' ')" = '211PNG' ] || fail "$png is no PNG"
    [ "$dims" = "$size" ] || fail "$png is $dims, not $size"
  done
  desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate"
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$work/as.log" 2>&1 ||
    { cat "$work/as.log"; fail "appstreamcli validate"; }
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
  # The MIME types reach the shared database: build one from our package alone.
  mkdir -p "$work/mime/packages"
  cp "$prefix/share/mime/packages/quarrow.xml" "$work/mime/packages/"
  update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database rejects quarrow.xml"
  for glob in 'application/vnd.ms-outlook-pst:*.pst' 'application/vnd.ms-outlook-ost:*.ost' \
              'application/x-dbx-mailbox:*.dbx' 'application/mbox:*.mbx'; do
    grep -qF ":$glob" "$work/mime/globs2" || fail "MIME glob $glob missing"
  done
  mimes=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/quarrow.desktop")
  for type in application/vnd.ms-outlook-pst application/vnd.ms-outlook-ost application/x-dbx-mailbox \
              application/mbox message/rfc822; do
    expect "$mimes" "$type;" "quarrow.desktop MimeType"
  done
  ok "icons, desktop entries, metainfo, manual pages and MIME types valid"
fi

# ---- a small mailbox, and the programs run from the tree in the installed mode
mbox="$work/mail/Test Inbox.mbox"
mkdir -p "$work/mail"
printf '%s\n' 'From alice@example.test Mon Jan  1 10:00:00 2024' 'From: Alice Example <alice@example.test>' \
  'To: bob@example.test' 'Subject: Hello from the installed tree' 'Date: Mon, 01 Jan 2024 10:00:00 +0000' '' \
  'Write to carol@example.test.' '' 'From bob@example.test Tue Jan  2 10:00:00 2024' 'From: Bob <bob@example.test>' \
  'To: alice@example.test' 'Subject: Second' 'Date: Tue, 02 Jan 2024 10:00:00 +0000' '' 'Thanks.' >"$mbox"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
unset LD_LIBRARY_PATH
mkdir -p "$HOME"
folders=$("$prefix/bin/quarrow-cli" folders)
expect "$folders" $'mode\tinstalled' "quarrow-cli folders"
expect "$folders" $'settings\t'"$work/config/quarrow/" "quarrow-cli folders"
expect "$folders" $'data\t'"$work/data/quarrow" "quarrow-cli folders"
expect "$folders" $'temporary\t'"$work/cache/quarrow" "quarrow-cli folders"
expect "$folders" $'shipped\t'"$prefix/share/quarrow" "quarrow-cli folders"
for program in quarrow-cli velka-dump; do
  loaded=$(ldd "$prefix/bin/$program" | sed -n 's/.*libvelka.so.1 => \([^ ]*\).*/\1/p')
  [ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/$soname")" ] || fail "$program loads libvelka from '$loaded'"
done
expect "$("$prefix/bin/velka-dump" "$mbox")" "Subject: Hello from the installed tree" "velka-dump"
[ "$("$prefix/bin/quarrow-cli" extract "$mbox")" = $'alice@example.test\nbob@example.test\ncarol@example.test' ] ||
  fail "quarrow-cli extract: $("$prefix/bin/quarrow-cli" extract "$mbox" 2>&1)"
expect "$("$prefix/bin/quarrow-cli" --version)" "quarrow-cli " "quarrow-cli --version"
ok "quarrow-cli and velka-dump run from $prefix/bin in the installed mode"

if [ "$gui" = gui ]; then
  # quarrow itself, as "Open with" starts it: the user's own main.ini (the
  # update check off, so nothing leaves the machine) is kept, the missing
  # language files are copied beside it, and the mailbox joins the catalog in the data
  # folder. The window stays open; it is ended once the catalog is written.
  cfg="$XDG_CONFIG_HOME/quarrow"
  mkdir -p "$cfg"
  own=$'SelectedLanguage\t0\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\nCheckForUpdate\tFalse\r\n'
  printf '%s' "$own" >"$cfg/main.ini"
  (cd "$work/mail" && QT_QPA_PLATFORM=offscreen exec "$prefix/bin/quarrow" "Test Inbox.mbox") >"$work/quarrow.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s "$XDG_DATA_HOME/quarrow/mailboxlist.txt" ] && break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s "$XDG_DATA_HOME/quarrow/mailboxlist.txt" ] || { cat "$work/quarrow.log"; fail "quarrow wrote no catalog"; }
  grep -qF "$mbox" "$XDG_DATA_HOME/quarrow/mailboxlist.txt" || fail "the catalog lacks $mbox"
  # Keys quarrow looks up and misses are appended; the user's lines stay first and as written.
  cmp -s <(head -c ${#own} "$cfg/main.ini") <(printf '%s' "$own") || fail "quarrow replaced the user's main.ini"
  ! grep -q $'^CheckForUpdate\tTrue' "$cfg/main.ini" || fail "the shipped main.ini was copied over the user's"
  cmp -s "$cfg/English/language.ini" "$prefix/share/quarrow/Settings/English/language.ini" ||
    fail "English/language.ini was not copied from the shipped settings"
  [ "$(stat -c %a "$XDG_DATA_HOME/quarrow")" = 700 ] || fail "the data folder is not private"
  ok "quarrow from $prefix/bin seeds the user's settings and adds a mailbox named on its command line"

  # The web extraction's browser module, loaded from lib/quarrow/ by the
  # installed quarrow-cli: one result page of a server of our own.
  python3 -c '
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<html><body><p>Write to dora@mail.test today.</p></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
' "$work/port" &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || fail "the test web server did not start"
  printf 'SearchEngine1BaseAddress\thttp://127.0.0.1:%s\r\n' "$(cat "$work/port")" >>"$cfg/main.ini"
  # As root the browser engine runs only with its sandbox off, which the
  # program never does by itself.
  sandbox=()
  [ "$(id -u)" != 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
  web=$(env "${sandbox[@]}" QT_QPA_PLATFORM=offscreen \
        QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update" \
        "$prefix/bin/quarrow-cli" web --engines 1 --host mail.test 2>"$work/web.log") || { cat "$work/web.log"; fail "quarrow-cli web"; }
  [ "$web" = dora@mail.test ] || { cat "$work/web.log"; fail "quarrow-cli web printed '$web'"; }
  kill "$server" 2>/dev/null || true
  ok "quarrow-cli web loads $libdir/quarrow/libquarrow-web.so and reads a page of a local server"
fi

# ---- a program of someone else's, built with pkg-config against the tree
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion velka)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/velka.pc")" ] ||
  fail "pkg-config --modversion velka"
cflags=$(pkg-config --cflags velka)
libs=$(pkg-config --libs velka)
rpath=$(pkg-config --variable=libdir velka)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror -o "$work/client" "$here/velka_client.c" $cflags $libs -Wl,-rpath,"$rpath" ||
  fail "the C program does not build with: $cflags $libs"
out=$("$work/client" "$mbox")
loaded=$(sed -n 's/^library //p' <<<"$out")
[ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/$soname")" ] || fail "the C program loaded '$loaded'"
expect "$out" "folder Test Inbox: 2 message(s)" "the C program"
expect "$out" "message Alice Example <alice@example.test>: Hello from the installed tree" "the C program"
ok "a C program builds with 'pkg-config --cflags --libs velka' ($cflags $libs) and reads through $loaded"
