#!/bin/sh
# Runs the program's headless test pattern and checks the report's first line and the exit code.
# $1: the program, $2: a data folder for the run.
out=$("$1" --headless 60 --test-pattern --data "$2") || exit 1
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -Eq '^(Completed|Exited|Faulted) after [0-9]+ frames in '
