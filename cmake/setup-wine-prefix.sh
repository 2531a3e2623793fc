#!/usr/bin/env bash
# Sets up the Wine prefix WINEPREFIX names for the Windows tests, and leaves one wineserver and
# the prefix's services running for the whole run (they are started here, away from the tests'
# output: they would inherit a test's output pipe and hold it open after the test has ended).
#   setup-wine-prefix.sh WINE WINESERVER SETTINGS.reg
# SETTINGS.reg is in UTF-8 and imported as UTF-16, as regedit reads it. Each step that starts a
# Windows program is tried again when it fails (run-under-wine.sh --setup): under load Wine now
# and then fails to start one.
set -euo pipefail
wine=$1
wineserver=$2
settings=$3
step() { bash "$(dirname "$0")/run-under-wine.sh" --setup "$wine" "$@"; }

step wineboot --init
utf16=$(mktemp --suffix=.reg)
trap 'rm -f "$utf16"' EXIT
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$settings"; } >"$utf16"
step regedit /S "$utf16"
"$wineserver" -w

"$wineserver" -p
step cmd.exe /c exit </dev/null >/dev/null
