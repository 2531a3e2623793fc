#!/usr/bin/env bash
# The release check's test of a manual's history (scripts/check-release --history): its newest
# entry must be the programs' version. The repository's two manuals against the project's
# version, and small manuals whose history is wrong in each way.
#   release-history-test.sh SOURCE_DIR PROJECT_VERSION
set -uo pipefail
source_dir=$1
project_version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quimbalet-history.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# check NAME MANUAL VERSION EXPECTED: EXPECTED is "passes" or "fails".
check() {
  local name=$1 manual=$2 version=$3 expected=$4 outcome=passes
  bash "$source_dir/scripts/check-release" --history "$manual" "$version" >"$work/out" 2>&1 || outcome=fails
  if [ "$outcome" = "$expected" ]; then
    echo "ok     $name"
  else
    echo "FAILED $name: the check $outcome"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
}
# manual NAME LINE...: a manual whose lines after the title are LINE...
manual() {
  local name=$1
  shift
  { printf 'Quimbalet @VERSION@\n\n■ 使い方\n\n1.1.0（2027-01-05）はまだです。\n\n'; printf '%s\n' "$@"; printf '\n■ 使用許諾\n\nMIT\n'; } >"$work/$name"
  echo "$work/$name"
}

history=("■ 更新履歴" "" "1.1.0（2027-01-05）" "　・zuv.ini を選んだときのメッセージ。" "1.0.0（2026-12-15）" "　・最初の公開。")
check "the Windows manual names the project's version" "$source_dir/packaging/readme.ja.txt" "$project_version" passes
check "the Linux manual names the project's version" "$source_dir/packaging/readme.linux.txt" "$project_version" passes
check "newest entry is the version" "$(manual good "${history[@]}")" 1.1.0 passes
sed 's/$/\r/' "$work/good" >"$work/good-crlf"
check "newest entry is the version, CRLF line ends" "$work/good-crlf" 1.1.0 passes
check "an older entry is the version" "$work/good" 1.0.0 fails
check "newest entry is an older version" "$(manual stale "■ 更新履歴" "" "1.0.0（2026-12-15）" "　・最初の公開。")" 1.1.0 fails
check "the version only begins like the newest entry" "$work/good" 1.1 fails
check "no history" "$(manual none)" 1.1.0 fails
check "history starting with no entry" "$(manual text "■ 更新履歴" "" "　・最初の公開。" "1.1.0（2027-01-05）")" 1.1.0 fails
check "newest entry without its date" "$(manual undated "■ 更新履歴" "1.1.0" "1.0.0（2026-12-15）")" 1.1.0 fails

[ "$failures" = 0 ]
