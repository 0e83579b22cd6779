# The part that tests/support/with-xvfb and tests/support/with-wayland share, sourced by both: the
# clean-up of what they started and the run of the command beside the display server.
#
# The sourcing script sets `server_pid` (the server it started, ended by its process id), `work` (its
# temporary folder, removed at the end) and `server_name`/`server_log` (for the message when the server
# goes away), then calls session_run "$@".

server_pid=
# A process of the session's own beside the server (with-wayland: the compositor's bus), ended with it.
helper_pid=
command_pid=
work=
server_name=
server_log=

session_finish() {
  if [ -n "$command_pid" ]; then kill -TERM "$command_pid" 2>/dev/null; wait "$command_pid" 2>/dev/null; fi
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  if [ -n "$helper_pid" ]; then kill -TERM "$helper_pid" 2>/dev/null; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap session_finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Runs the command in the background, so that the server's end is seen while it runs, with the
# standard input and the signal dispositions it would have in the foreground, and without descriptor
# 4 (the session's own); exits with its status.
# When the server is gone before the command ends, that is said plainly: a test that fails because its
# display went away does not look like a fault of the program under test.
session_run() {
  ( trap - INT QUIT; exec "$@" 4>&- ) <&0 &
  command_pid=$!
  local status= ended= code
  while [ -z "$status" ]; do
    ended=
    if [ -n "$server_pid" ]; then
      wait -n -p ended "$server_pid" "$command_pid"
    else
      wait -n -p ended "$command_pid"
    fi
    code=$?
    if [ "$ended" = "$command_pid" ]; then
      status=$code
      command_pid=
    elif [ -n "$ended" ] && [ "$ended" = "$server_pid" ]; then
      server_pid=
      echo "$server_name went away while the command ran (server status $code):" >&2
      cat "$server_log" >&2
    else
      status=$code
    fi
  done
  exit "$status"
}
