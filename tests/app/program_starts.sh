#!/bin/sh
# Starts the program in a private runtime folder, waits until it is up, stops it with SIGTERM and
# expects exit status 0.
set -u
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run" "$tmp/data" "$tmp/config"
chmod 700 "$tmp/run"
XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" QT_QPA_PLATFORM=offscreen \
  "$program" 2>"$tmp/log" &
pid=$!
tries=0
until grep -q "started" "$tmp/log"; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ] || ! kill -0 $pid 2>/dev/null; then
    echo "the program did not come up"; cat "$tmp/log"; kill -9 $pid 2>/dev/null; exit 1
  fi
  sleep 0.1
done
kill -TERM $pid
wait $pid
status=$?
cat "$tmp/log"
exit $status
