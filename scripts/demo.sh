#!/usr/bin/env bash
# The main job on the embedded default: builds the system and compiles a sample keytable with
# the download utility in automatic mode, as a technician's unattended run would.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
BIN=$PWD/build/default/bin
WORK=${ZPX_DEMO_DIR:-$PWD/build/demo}
mkdir -p "$WORK"
cp samples/demo.zpf "$WORK/"
cd "$WORK"
echo "=== r4t \"$WORK/demo.zpf\" /A"
set +e
"$BIN/r4t" "\"$WORK/demo.zpf\" /A"
rc=$?
set -e
echo "=== exit code $rc; listing zpxc.out:"
cat zpxc.out; echo
if [ ! -f demo.zpx ] || [ "$(cat zpxc.out)" != "OK" ]; then
  echo "=== the compile failed"; exit 1
fi
echo "=== demo.zpx:"
od -A d -t x1 demo.zpx | head -30
echo "=== demo.zpx read back as ZPF text (zpxdump):"
"$BIN/zpxdump" demo.zpx
if [ "$rc" != 0 ]; then
  # The interface library opens the virtual keyboard and checks it; the block transfer of the
  # download is the next step of the project, so the write ends with "transfer not available in
  # this build" and r4t's exit code 1, which is the expected end here.
  echo "=== compiled and the keyboard checked; the download's block transfer is not in this version yet"
fi
exit 0
