#!/usr/bin/env bash
# The main job on the embedded default, as a technician does it: compile a sample keytable and
# write it into the keyboard with the download utility in automatic mode, read the keyboard's
# keytable back with zpxkbd, show that the two images are identical and print the keytable as
# ZPF text. The keyboard is the virtual keyboard, with its memory in the demo's own folder.
# Exits non-zero when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
BIN=$PWD/build/default/bin
WORK=${ZPX_DEMO_DIR:-$PWD/build/demo}
rm -rf "$WORK"
mkdir -p "$WORK"
cp samples/demo.zpf "$WORK/"
cd "$WORK"

# A keyboard of the demo's own: a fresh memory, and a transcript of every byte on the port.
export ZPX_VKBD_STATE=$WORK/keyboard-memory.bin
export ZPX_VKBD=$WORK/keyboard.ini
printf '[Keyboard]\nTranscript=%s\n' "$WORK/keyboard-transcript.txt" >"$ZPX_VKBD"

step() { echo; echo "=== $*"; }
fail() { echo "=== FAILED: $*" >&2; exit 1; }

step "r4t \"$WORK/demo.zpf\" /A    (compile, then write into the keyboard)"
set +e
"$BIN/r4t" "\"$WORK/demo.zpf\" /A"
rc=$?
set -e
echo "listing zpxc.out: $(cat zpxc.out 2>/dev/null)"
[ -f demo.zpx ] && [ "$(cat zpxc.out)" = "OK" ] || fail "the compile"
[ "$rc" = 0 ] || fail "the write into the keyboard (r4t exit code $rc)"
echo "r4t exit code 0: written"

step "zpxkbd upload readback.zpx    (read the keyboard's keytable back)"
"$BIN/zpxkbd" upload readback.zpx || fail "the read-back (zpxkbd exit code $?)"

step "compare demo.zpx (compiled) with readback.zpx (read from the keyboard)"
ls -l demo.zpx readback.zpx
cmp demo.zpx readback.zpx || fail "the keyboard's keytable differs from the file"
echo "identical: $(stat -c %s demo.zpx) bytes"

step "zpxkbd header"
"$BIN/zpxkbd" header || fail "the header read"

step "the keyboard's keytable as ZPF text (zpxdump readback.zpx)"
"$BIN/zpxdump" readback.zpx || fail "the rendering"

step "done: every byte that crossed the keyboard port is in $WORK/keyboard-transcript.txt"
