#!/usr/bin/env bash
# The main job on the embedded default, as a technician does it: compile a sample keytable and
# write it into the keyboard with the download utility in automatic mode, read the keyboard's
# keytable back with zpxkbd, over the keyboard port and over USB, show that the images are
# identical, read the serial number and keylock through the USB device library and print the
# keytable as ZPF text. The keyboard is the virtual keyboard, with its memory in the demo's own folder.
# Ends with a summary of the steps (ok or failed, and the time each took); exits non-zero when
# any step fails, after the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$PWD
BIN=$TOP/build/default/bin
WORK=${ZPX_DEMO_DIR:-$TOP/build/demo}

# Each step runs as a function; its outcome and time go into the summary. The first step that
# fails ends the demo.
summary=()
demo_start=${EPOCHREALTIME/./}
seconds_since() {  # microseconds since $1, as seconds with one decimal
  local tenths=$(((${EPOCHREALTIME/./} - $1 + 50000) / 100000))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}
print_summary() {
  echo
  echo "=== summary"
  local row
  for row in "${summary[@]}"; do echo "$row"; done
  printf '%-7s %7s s  %s\n' total "$(seconds_since "$demo_start")" "(work folder $WORK)"
}
trap print_summary EXIT
step() {
  local title=$1 start=${EPOCHREALTIME/./} rc=0
  shift
  echo
  echo "=== $title"
  "$@" || rc=$?
  local took
  took=$(seconds_since "$start")
  if ((rc == 0)); then
    summary+=("$(printf '%-7s %7s s  %s' ok "$took" "$title")")
  else
    summary+=("$(printf '%-7s %7s s  %s (exit code %d)' failed "$took" "$title" "$rc")")
    echo "=== FAILED: $title" >&2
    exit 1
  fi
}

# (The steps run with `set -e` suspended, so each chains its commands.)
build() {
  cmake --preset default >/dev/null && cmake --build --preset default
}

# A keyboard of the demo's own: a fresh memory, and a transcript of every byte on the port.
prepare() {
  export ZPX_VKBD_STATE=$WORK/keyboard-memory.bin ZPX_VKBD=$WORK/keyboard.ini
  # The same keyboard on USB: the USB device library binds the key-hook component the registry
  # names, whose keyboard is the virtual keyboard with the same memory.
  export ZPX_REGISTRY=$WORK/registry.reg
  rm -rf "$WORK" && mkdir -p "$WORK" && cp "$TOP/samples/demo.zpf" "$WORK/" &&
    printf '[Keyboard]\nTranscript=%s\n' "$WORK/keyboard-transcript.txt" >"$ZPX_VKBD" &&
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Keyboard\\usb]\n"KeyhookPath"="%s"\n' \
      "$BIN/libzpxkeyhook.so" >"$ZPX_REGISTRY" && cd "$WORK"
}

write_with_r4t() {
  local rc=0
  "$BIN/r4t" "\"$WORK/demo.zpf\" /A" || rc=$?
  echo "listing zpxc.out: $(cat zpxc.out 2>/dev/null)"
  if [ ! -f demo.zpx ] || [ "$(cat zpxc.out 2>/dev/null)" != OK ]; then
    echo "the compile failed" >&2
    return 1
  fi
  if ((rc != 0)); then
    echo "the write into the keyboard failed (r4t exit code $rc)" >&2
    return "$rc"
  fi
  echo "r4t exit code 0: written"
}

same_image() {  # FILE: identical to the compiled keytable
  ls -l demo.zpx "$1"
  if ! cmp demo.zpx "$1"; then
    echo "the keyboard's keytable differs from the file" >&2
    return 1
  fi
  echo "identical: $(stat -c %s "$1") bytes"
}

upload_and_compare() {  # FILE [INTERFACE]
  "$BIN/zpxkbd" ${2:+-i "$2"} upload "$1" && same_image "$1"
}

usb_reads() {
  "$BIN/zpxpos" usb send version 9B && "$BIN/zpxpos" usb send keylock
}

step "install the packages the build needs (scripts/deps.sh)" ./scripts/deps.sh
step "build the default preset (cmake --build --preset default)" build
step "a virtual keyboard of the demo's own in $WORK" prepare
step "r4t \"$WORK/demo.zpf\" /A    (compile, then write into the keyboard)" write_with_r4t
step "zpxkbd upload readback.zpx    (read it back over the keyboard port, compare)" \
  upload_and_compare readback.zpx
step "zpxkbd header    (the keyboard's memory header)" "$BIN/zpxkbd" header
step "zpxkbd -i USB upload readback-usb.zpx    (read it back over USB, compare)" \
  upload_and_compare readback-usb.zpx USB
step "zpxpos usb send version 9B; zpxpos usb send keylock    (the USB library's reads)" usb_reads
step "zpxdump readback.zpx    (the keyboard's keytable as ZPF text)" "$BIN/zpxdump" readback.zpx
echo
echo "every byte that crossed the keyboard port or USB is in $WORK/keyboard-transcript.txt"
