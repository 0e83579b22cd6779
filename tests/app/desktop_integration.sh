#!/bin/sh
# Installs the build into a temporary prefix with the CMake install rules, checks the layout and the
# desktop entry, registers it as the handler of the URL schemes in a temporary XDG_DATA_HOME and
# checks that xdg-open hands a URL command to the running installed program.
# Usage: desktop_integration.sh <build folder>
set -u
build=$1
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$tmp/log" ] && cat "$tmp/log"; exit 1; }
# Waits up to 30 s for a line of the program's log holding $1; fails with $2.
wait_for_log() {
  tries=0
  until grep -q "$1" "$tmp/log"; do
    tries=$((tries + 1))
    [ $tries -gt 300 ] && fail "$2"
    sleep 0.1
  done
}

prefix="$tmp/prefix"
DESTDIR= cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"

program="$prefix/bin/velmora-web-extensions"
desktop="$prefix/share/applications/velmora-web-extensions.desktop"
[ -x "$program" ] || fail "no program in bin/"
# The launch keeper, found beside the program that runs.
[ -x "$prefix/bin/velmora-launch" ] || fail "no launch keeper velmora-launch beside the program"
[ -f "$prefix/share/icons/hicolor/scalable/apps/velmora-web-extensions.svg" ] || fail "no scalable icon"
[ -f "$prefix/share/icons/hicolor/48x48/apps/velmora-web-extensions.png" ] || fail "no 48x48 icon"
runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
  '$ORIGIN/'*) ;;
  *) fail "run path is not relative to the program: $runpath" ;;
esac
libdir=$(cd "$prefix/bin/${runpath#\$ORIGIN/}" 2>/dev/null && pwd) || fail "run path names no folder"
[ -L "$libdir/liborvane.so.1" ] && [ -f "$libdir/liborvane.so.1" ] || fail "no liborvane.so.1 link in $libdir"
[ -e "$libdir/liborvane.so" ] && fail "the development link liborvane.so was installed"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx "Exec=$program %U" "$desktop" || fail "Exec does not name the installed program: $(grep ^Exec "$desktop")"
# Only the program's own type of site configuration files, never every JSON file.
grep -qx 'MimeType=x-scheme-handler/velmora-extensions;x-scheme-handler/velmora;application/x-velmora-site+json;' "$desktop" \
  || fail "MimeType: $(grep ^MimeType "$desktop")"
mimepackage="$prefix/share/mime/packages/velmora-web-extensions.xml"
[ -f "$mimepackage" ] || fail "no MIME package"

# A packager's staged install writes the same layout under DESTDIR, naming the final path.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr/local >/dev/null || fail "DESTDIR install"
grep -qx 'Exec=/usr/local/bin/velmora-web-extensions %U' "$tmp/stage/usr/local/share/applications/velmora-web-extensions.desktop" \
  || fail "the staged desktop entry names the staging folder"

export XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share"
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"
update-desktop-database "$XDG_DATA_HOME/applications" || fail "update-desktop-database"
# What a desktop (here one whose file manager asks GIO) makes of a site file and of another JSON file,
# with the system's types beside ours.
echo '{"WebsiteUrl": "https://crm.example.test/"}' >"$tmp/Velmora--u=https%3a%2f%2fcrm.example.test--.json"
echo '{"name": "some-package"}' >"$tmp/package.json"
filetype() { XDG_CURRENT_DESKTOP=GNOME XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query filetype "$1"; }
[ "$(filetype "$tmp/Velmora--u=https%3a%2f%2fcrm.example.test--.json")" = application/x-velmora-site+json ] \
  || fail "a site file is $(filetype "$tmp/Velmora--u=https%3a%2f%2fcrm.example.test--.json")"
[ "$(filetype "$tmp/package.json")" = application/json ] || fail "another JSON file is $(filetype "$tmp/package.json")"
xdg-mime default velmora-web-extensions.desktop application/x-velmora-site+json
[ "$(XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query default application/json)" != velmora-web-extensions.desktop ] \
  || fail "the program became the handler of every JSON file"
xdg-mime default velmora-web-extensions.desktop x-scheme-handler/velmora-extensions x-scheme-handler/velmora
[ "$(xdg-mime query default x-scheme-handler/velmora-extensions)" = velmora-web-extensions.desktop ] \
  || fail "xdg-mime names $(xdg-mime query default x-scheme-handler/velmora-extensions)"

QT_QPA_PLATFORM=offscreen "$program" 2>"$tmp/log" &
pid=$!
tries=0
until grep -q "started" "$tmp/log"; do
  tries=$((tries + 1))
  [ $tries -gt 300 ] && fail "the installed program did not start"
  kill -0 $pid 2>/dev/null || fail "the installed program ended"
  sleep 0.1
done
# xdg-open hands URLs to scheme handlers only when it sees a display.
WAYLAND_DISPLAY=velmora-test-none QT_QPA_PLATFORM=offscreen xdg-open "velmora-extensions:http://127.0.0.1:9/?Ticket=7Tprivate" || fail "xdg-open"
wait_for_log "Handling a start request with 1 argument" "xdg-open did not reach the running program"
# 127.0.0.1:9 is no configured site: the command waits for the user's consent.
wait_for_log "waits for the user's consent" "the command for an unknown site was not held for the user's consent"
grep -q 7Tprivate "$tmp/log" && fail "the ticket reached the log"
kill -TERM $pid
wait $pid
status=$?
pid=
[ $status -eq 0 ] || fail "exit status $status after SIGTERM"
echo "desktop integration ok"
