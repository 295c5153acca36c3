#!/usr/bin/env bash
# The main job on the embedded default, as a technician does it: compile a sample keytable and
# write it into the keyboard with the download utility in automatic mode, read the keyboard's
# keytable back with zpxkbd, over the keyboard port and over USB, show that the images are
# identical, read the serial number and keylock through the USB device library and print the
# keytable as ZPF text. The keyboard is the virtual keyboard, with its memory in the demo's own folder.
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

# The same keyboard on USB: the USB device library binds the key-hook component the registry
# names, whose keyboard is the virtual keyboard with the same memory.
export ZPX_REGISTRY=$WORK/registry.reg
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"KeyhookPath"="%s"\n' \
  "$BIN/libzpxkeyhook.so" >"$ZPX_REGISTRY"

step "zpxkbd -i USB upload readback-usb.zpx    (read it back again, over USB)"
"$BIN/zpxkbd" -i USB upload readback-usb.zpx || fail "the read-back over USB (zpxkbd exit code $?)"
cmp demo.zpx readback-usb.zpx || fail "the keytable read over USB differs from the file"
echo "identical: $(stat -c %s readback-usb.zpx) bytes"

step "zpxpos usb send version 9B; zpxpos usb send keylock    (the USB library's device reads)"
"$BIN/zpxpos" usb send version 9B || fail "the serial number read over USB"
"$BIN/zpxpos" usb send keylock || fail "the keylock read over USB"

step "the keyboard's keytable as ZPF text (zpxdump readback.zpx)"
"$BIN/zpxdump" readback.zpx || fail "the rendering"

step "done: every byte that crossed the keyboard port or USB is in $WORK/keyboard-transcript.txt"
