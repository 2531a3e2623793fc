#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) and fuzzes each for a bounded time.
# Fails on any crash, broken check, leak, timeout or sanitizer report, and leaves the input
# that caused it in build/fuzz/artifacts/.
#
#   bash fuzz/run-fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Default: 60 seconds for each of the four targets. The corpus each run grows is kept in
# build/fuzz/corpus/TARGET and used again by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(page_data_reader profile_store profile_integer convert_pages)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

build=build/fuzz
rm -rf "$build/seeds" "$build/artifacts"
mkdir -p "$build/artifacts"
"$build/fuzz/make-fuzz-seeds" "$build/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "=== fuzzing $target for ${seconds}s"
  if ! "$build/fuzz/fuzz-$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict=fuzz/quimbalet.dict -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$build/seeds/$target" "fuzz/corpus/$target" 2>"$build/fuzz-$target.log"; then
    failed+=("$target")
    tail -n 60 "$build/fuzz-$target.log"
  else
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|Done )" "$build/fuzz-$target.log" || true
  fi
done

passed=$((${#targets[@]} - ${#failed[@]}))
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing FAILED for: ${failed[*]}"
  echo "The inputs are in $build/artifacts/. Copy each into fuzz/corpus/TARGET/ once fixed, so the"
  echo "replay tests keep checking it."
  echo "fuzzing: $passed passed, ${#failed[@]} failed"
  exit 1
fi
echo "fuzzed ${targets[*]} for ${seconds}s each"
echo "fuzzing: $passed passed, 0 failed"
