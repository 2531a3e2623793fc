#!/usr/bin/env bash
# Runs a Windows program under Wine, trying it again when Wine failed to start it.
#   run-under-wine.sh WINE PROGRAM [ARGUMENT...]          a test: the emulator CTest starts each
#                                                         Windows test with
#   run-under-wine.sh --setup WINE PROGRAM [ARGUMENT...]  a step of a Wine prefix's set-up
#                                                         (wineboot, regedit, the services' start)
# Under load Wine now and then fails to start a program at all. A test is tried again only when
# it ended within moments having printed nothing: a program that printed anything ran, and its
# status stands, so a test that fails, or fails now and then, is seen. A set-up step proves
# nothing and may be repeated, and Wine's failure to start it can print ("ShellExecuteEx failed:
# internal error" from `wine regedit` while the prefix's services settle): it is tried again
# whenever it fails. Up to three attempts in all; the last one's status stands.
set -uo pipefail
setup=false
if [ "${1:-}" = --setup ]; then
  setup=true
  shift
fi
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || { ! $setup && { [ -s "$out" ] || [ -s "$err" ]; }; }; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  if $setup; then
    cat "$out"
    cat "$err" >&2
    echo "run-under-wine: $1 failed (status $status; attempt $attempt of 3)" >&2
    [ "$attempt" = 3 ] || sleep 1
  else
    echo "run-under-wine: $1 did not start (status $status, no output; attempt $attempt of 3)" >&2
  fi
done
exit "$status"
