#!/bin/sh
# Ends the shared Xvfb that start_xvfb.sh started. $1: its folder.
dir=$1
if [ -f "$dir/pid" ]; then
  pid=$(cat "$dir/pid")
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "Xvfb" ]; then kill "$pid"; fi
fi
rm -f "$dir/display" "$dir/pid" "$dir/number"
