#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the default and the sanitizer build
# with warnings as errors, runs every test in both, then a short pass of every fuzz target.
# Exits non-zero when anything fails. PRESETS="default" limits the run to one build;
# FUZZ_SECONDS=0 skips the fuzz pass (default: 15 s per target).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
PRESETS=${PRESETS:-"default asan"}
export QT_QPA_PLATFORM=offscreen
status=0
echo "=== format"
./scripts/format.sh || status=1
for preset in $PRESETS; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  if ! cmake --build --preset "$preset"; then
    echo "BUILD FAILED: $preset"
    exit 1
  fi
  echo "=== test: $preset"
  ctest --preset "$preset" -j2 || status=1
done
if [ "${FUZZ_SECONDS:-15}" != 0 ]; then
  echo "=== fuzz: every target, ${FUZZ_SECONDS:-15} s each"
  FUZZ_SECONDS=${FUZZ_SECONDS:-15} ./scripts/fuzz.sh || status=1
fi
if [ $status = 0 ]; then echo "all tests passed"; else echo "TESTS FAILED"; fi
exit $status
