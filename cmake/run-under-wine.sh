#!/usr/bin/env bash
# Runs a Windows test program under Wine: the emulator CTest starts each Windows test with.
#   run-under-wine.sh WINE PROGRAM [ARGUMENT...]
# Under load Wine now and then fails to start a program at all: it ends within moments, having
# printed nothing. Only that is tried again, up to three times in all; a program that printed
# anything ran, and its status stands, so a test that fails, or fails now and then, is seen.
set -uo pipefail
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "run-under-wine: $1 did not start (status $status, no output; attempt $attempt of 3)" >&2
done
exit "$status"
