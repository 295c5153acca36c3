#!/usr/bin/env bash
# Screenshots of r4t in a virtual X server, with the in-process virtual keyboard:
#   r4t-main.png  the main window with a compiled sample keytable named in it
#   r4t-info.png  the information window after "Refresh": versions, file and keyboard information
#                 and the version text the keyboard typed
#   r4t-both.png  the two side by side
# Usage: scripts/screenshot.sh [FOLDER]   (default build/screenshots)
# The information window is opened by ZPX_R4T_ABOUT=refresh, a switch for screenshots and checks
# only. Builds what is missing with the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${1:-$ROOT/build/screenshots}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
BIN=${BIN:-$ROOT/build/default/bin}
need=()
for f in r4t libzpxc32.so libzpxi32.so libzpxfunc.so libzpxvkbd.so; do
  [ -e "$BIN/$f" ] || need+=("${f%.so}")
done
if ((${#need[@]})); then
  targets=()
  for t in "${need[@]}"; do targets+=("${t#lib}"); done
  cmake --preset default >/dev/null
  cmake --build --preset default --target "${targets[@]}"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cp "$ROOT/samples/lang-fr.zpf" keys.zpf
printf '[Keyboard]\nVersion = Zelk virtual keyboard V1.00\n' >vkbd.ini
export ZPX_VKBD=$WORK/vkbd.ini ZPX_VKBD_STATE=$WORK/vkbd.bin ZPX_REGISTRY=$WORK/none.reg
export XDG_CONFIG_HOME=$WORK ZPX_TIME_SCALE=0.3
# Compile the sample and write it into the virtual keyboard, unattended.
QT_QPA_PLATFORM=offscreen "$BIN/r4t" keys.zpf /A 2>r4t-auto.txt || true
[ -e keys.zpx ] || { echo "screenshot: the sample did not compile" >&2; exit 1; }

# One window per server: without a window manager a dialog lies over its main window.
shoot() {  # NAME SECONDS [ENV=VALUE...]
  local name=$1 wait=$2
  shift 2
  xvfb-run -a -s "-screen 0 640x480x24 -br" env "$@" bash -c "
    unset QT_QPA_PLATFORM
    '$BIN/r4t' keys.zpx & pid=\$!
    sleep $wait
    import -window root -trim +repage '$OUT/$name'
    kill \$pid"
  echo "$OUT/$name"
}
shoot r4t-main.png 3 ZPX_R4T_ABOUT=
shoot r4t-info.png 9 ZPX_R4T_ABOUT=refresh
convert "$OUT/r4t-main.png" "$OUT/r4t-info.png" -background white -gravity north -splice 0x0 \
  +append "$OUT/r4t-both.png"
echo "$OUT/r4t-both.png"
