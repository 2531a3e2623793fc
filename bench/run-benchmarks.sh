#!/usr/bin/env bash
# Installs what the benchmarks need, then runs them: docs/performance.md says how to read
# the results. Arguments go to run-benchmarks.py (--sizes, --repeat, --out, --plot); the
# updates of reordered and reshaped page files follow (run-update-shapes.py, its defaults).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup bench
/usr/bin/python3 bench/run-benchmarks.py "$@"
exec /usr/bin/python3 bench/run-update-shapes.py --no-build
