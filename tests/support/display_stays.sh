#!/usr/bin/env bash
# The virtual display of with-xvfb lives for the whole command. Each time the last client has left
# (and the server has closed its connection), the next client still connects and finds what the
# earlier ones left: here the pointer where they moved it. A server that resets when its last client
# leaves refuses clients while it resets and puts the pointer back in the middle of the screen.
# Usage: display_stays.sh WITH_XVFB
set -euo pipefail

if [ "${1:-}" != "--on-the-display" ]; then
  [ $# -eq 1 ] || { echo "usage: display_stays.sh WITH_XVFB" >&2; exit 2; }
  exec "$1" -s "-screen 0 640x480x24" "$0" --on-the-display
fi

fail() { echo "display_stays: $*" >&2; exit 1; }

# The server: the process that listens on the display's socket.
number=${DISPLAY#:}
inode=$(awk -v path="/tmp/.X11-unix/X$number" '$8 == path { print $7; exit }' /proc/net/unix)
[ -n "$inode" ] || fail "no socket for the display $DISPLAY"
server=
for process in /proc/[0-9]*; do
  { read -r name <"$process/comm"; } 2>/dev/null || continue
  [ "$name" = Xvfb ] || continue
  if [ -n "$(find "$process/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ]; then
    server=${process#/proc/}
    break
  fi
done
[ -n "$server" ] || fail "no process listens on the display $DISPLAY"
sockets() { find "/proc/$server/fd" -lname 'socket:*' 2>/dev/null | wc -l; }
# No client is connected yet.
idle=$(sockets)

for round in 1 2 3; do
  x=$((100 + round))
  y=$((200 + round))
  xdotool mousemove "$x" "$y" || fail "round $round: could not connect to move the pointer"
  # The server has let the client go once its sockets are back to the idle count (a server that resets
  # has begun its reset by then). Waited for by the state, with a bound for a stuck server.
  polls=0
  while [ "$(sockets)" -gt "$idle" ]; do
    polls=$((polls + 1))
    [ "$polls" -le 1200 ] || fail "round $round: the server never closed the client's connection"
    sleep 0.05
  done
  location=$(xdotool getmouselocation) || fail "round $round: the next client was refused"
  case "$location" in
    "x:$x y:$y "*) ;;
    *) fail "round $round: the pointer is at \"$location\", not at $x,$y: the display was reset" ;;
  esac
done
echo "display_stays: the display lived through 3 rounds of its last client leaving"
