#!/usr/bin/env bash
# The Wine prefix's set-up (cmake/setup-wine-prefix.sh) and the tests' wrapper
# (cmake/run-under-wine.sh) against a stand-in for wine that answers each call as a table says:
# a set-up step that Wine fails to start is tried again and the set-up goes on; a Wine that never
# starts anything still fails it; a test that ran and failed is run once and fails.
#   wine-start-retry-test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quimbalet-wine-retry.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The stand-in: call N (from 1) answers as the Nth word of FAKE_WINE_ANSWERS says, calls past
# the list as "ok". Each call is written to the log as its arguments, the program's first.
#   ok          status 0
#   no-start    what Wine says when it cannot start a program (status 1)
#   silent      ends at once with status 1, printing nothing
#   test-fails  a test that ran and failed: prints its failure, status 1
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
calls=$(($(cat "$FAKE_WINE_DIR/calls" 2>/dev/null || echo 0) + 1))
echo "$calls" >"$FAKE_WINE_DIR/calls"
echo "$*" >>"$FAKE_WINE_DIR/log"
if [ "$1" = regedit ] && [ -f "$3" ]; then head -c 2 "$3" | od -An -tx1 | tr -d ' ' >"$FAKE_WINE_DIR/reg-start"; fi
read -ra answers <<<"${FAKE_WINE_ANSWERS:-}"
case ${answers[$((calls - 1))]:-ok} in
  ok) exit 0 ;;
  no-start) echo "ShellExecuteEx が失敗: 内部エラーです" >&2; exit 1 ;;
  silent) exit 1 ;;
  test-fails) echo "[  FAILED  ] Suite.Case"; exit 1 ;;
esac
STANDIN
printf '#!/bin/sh\necho "wineserver $*" >>"$FAKE_WINE_DIR/log"\n' >"$work/wineserver"
chmod +x "$work/wine" "$work/wineserver"
printf 'Windows Registry Editor Version 5.00\n' >"$work/settings.reg"

failures=0
# check NAME ANSWERS EXPECTED_STATUS EXPECTED_CALLS COMMAND...: runs COMMAND with the stand-in
# answering ANSWERS; its status must be EXPECTED_STATUS (0, or "failure" for any other) and the
# programs the stand-in was asked to start, in order, EXPECTED_CALLS.
check() {
  local name=$1 answers=$2 expected_status=$3 expected_calls=$4
  shift 4
  local dir=$work/$name
  mkdir "$dir"
  FAKE_WINE_DIR=$dir FAKE_WINE_ANSWERS=$answers "$@" >"$dir/out" 2>"$dir/err"
  local status=$? problem=""
  local calls
  calls=$(grep -v '^wineserver' "$dir/log" 2>/dev/null | cut -d' ' -f1 | paste -sd' ')
  if [ "$expected_status" = 0 ] && [ "$status" != 0 ]; then problem="status $status, not 0"; fi
  if [ "$expected_status" = failure ] && [ "$status" = 0 ]; then problem="status 0, not a failure"; fi
  if [ "$calls" != "$expected_calls" ]; then problem+="${problem:+; }started '$calls', not '$expected_calls'"; fi
  if [ -n "$problem" ]; then
    echo "FAILED $name: $problem"
    sed 's/^/  out: /' "$dir/out"
    sed 's/^/  err: /' "$dir/err"
    failures=$((failures + 1))
  else
    echo "ok     $name"
  fi
}

setup=("bash" "$source_dir/cmake/setup-wine-prefix.sh" "$work/wine" "$work/wineserver" "$work/settings.reg")
wrapper=("bash" "$source_dir/cmake/run-under-wine.sh" "$work/wine")

check setup-wineboot-fails-once "no-start" 0 "wineboot wineboot regedit cmd.exe" "${setup[@]}"
check setup-regedit-fails-once "ok no-start" 0 "wineboot regedit regedit cmd.exe" "${setup[@]}"
check setup-services-fail-twice "ok ok silent no-start" 0 "wineboot regedit cmd.exe cmd.exe cmd.exe" "${setup[@]}"
check setup-wine-never-starts "no-start no-start no-start no-start" failure "wineboot wineboot wineboot" "${setup[@]}"
check test-that-ran-and-failed "test-fails ok" failure "test.exe" "${wrapper[@]}" test.exe
check test-not-started-once "silent ok" 0 "test.exe test.exe" "${wrapper[@]}" test.exe
check test-never-started "silent silent silent silent" failure "test.exe test.exe test.exe" "${wrapper[@]}" test.exe

# The settings reach regedit as UTF-16 with its byte order mark; the failed test's own output
# is passed on.
[ "$(cat "$work/setup-regedit-fails-once/reg-start")" = fffe ] ||
  { echo "FAILED the settings given to regedit do not start with a UTF-16 mark"; failures=$((failures + 1)); }
grep -q 'FAILED  \] Suite.Case' "$work/test-that-ran-and-failed/out" ||
  { echo "FAILED the failed test's output was not passed on"; failures=$((failures + 1)); }

[ "$failures" = 0 ]
