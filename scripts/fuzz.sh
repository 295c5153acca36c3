#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer, sanitized) and runs each for SECONDS_TO_RUN seconds
# (default 600; the test command runs a short pass with FUZZ_SECONDS). The targets, their seed
# files and dictionaries come from build/fuzz/bin/fuzz_targets.txt, which the build writes.
# Exits non-zero when a target finds a crash, a leak or a hang, or cannot be built.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-${FUZZ_SECONDS:-600}}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
status=0
while IFS='|' read -r target dict generator seeds; do
  [ -n "$target" ] || continue
  corpus=build/fuzz/corpus-$target
  mkdir -p "$corpus"
  # shellcheck disable=SC2086
  [ -z "$seeds" ] || cp $seeds "$corpus/"
  [ -z "$generator" ] || build/fuzz/bin/"$generator" "$corpus"
  echo "--- $target, $SECONDS_TO_RUN s"
  log=build/fuzz/$target.log
  if build/fuzz/bin/"$target" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=30 \
      -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1 ${dict:+-dict="$dict"} "$corpus" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|Done)' "$log" || true
  else
    tail -40 "$log"
    echo "FUZZ FAILED: $target (log: $log)"
    status=1
  fi
done < build/fuzz/bin/fuzz_targets.txt
exit $status
