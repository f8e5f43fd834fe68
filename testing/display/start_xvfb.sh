#!/bin/sh
# Starts the one Xvfb the window tests share (1920x1080x24) on a free display number and writes
# the display name to <dir>/display and the server's PID to <dir>/pid. Backing store is on, so a
# window that asks for it keeps its contents where the windows of other tests cover it.
# $1: the folder for those files.
set -eu
dir=$1
mkdir -p "$dir"
# A server left behind by an interrupted run is ended first.
if [ -f "$dir/pid" ]; then
  old=$(cat "$dir/pid")
  if [ -n "$old" ] && [ "$(cat "/proc/$old/comm" 2>/dev/null)" = "Xvfb" ]; then kill "$old" || true; fi
fi
rm -f "$dir/display" "$dir/pid" "$dir/number"
# Servers that choose their display number at the same time can take each other's sockets: every
# start on this machine (the tests' own displays too) holds this lock until its server answers.
exec 4>>/tmp/.velmor-xvfb-start.lock
flock 4
# Xvfb writes the number it chose to the descriptor; the server runs on in its own session, its
# output in a log, so the test that started it can end.
exec 3>"$dir/number"
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 +bs -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 4>&- &
echo $! >"$dir/pid"
exec 3>&-
tries=0
until [ -s "$dir/number" ] && grep -q '^[0-9][0-9]*$' "$dir/number"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display=":$(cat "$dir/number")"
tries=0
until xdpyinfo -display "$display" >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then
    echo "Xvfb's display $display does not answer:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
exec 4>&-
echo "$display" >"$dir/display"
echo "Xvfb $(cat "$dir/display") (pid $(cat "$dir/pid"))"
