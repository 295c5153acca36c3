#!/usr/bin/env bash
# Runs the shell blocks of the README and of docs/*.md as a reader pastes them: every fenced block
# whose info string is exactly `sh`, in order, each file in a scratch folder of its own that holds
# the clone's samples/, examples/ and include/, with the programs of the build on the PATH, a home
# folder of its own (so a fresh virtual keyboard and no registry file) and short waits. Stops at
# the first block that fails and names its file and line.
#
# Every fence must say what it holds: `sh` (runs as written), `sh excerpt` (a shell excerpt that
# does not run here: real hardware, placeholders, a long run), or another language (`text`, `ini`,
# `c`, ...), which is not run. In `ini` blocks a `;` after a value is no comment (a value takes the
# rest of its line), so such a line is refused as well.
#
# usage: doc_blocks_test.sh BIN_DIR SOURCE_DIR [FILE.md...]   (default: README.md docs/*.md)
set -uo pipefail
if (($# < 2)); then
  echo "usage: $0 BIN_DIR SOURCE_DIR [FILE.md...]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd) || exit 2
src=$(cd "$2" && pwd) || exit 2
shift 2
files=("$@")
if ((${#files[@]} == 0)); then
  files=("$src/README.md" "$src"/docs/*.md)
fi

scratch_root=$(mktemp -d "${TMPDIR:-/tmp}/zpx-doc-blocks.XXXXXX") || exit 1
namespace="docs$$"
# The shared objects of the USB side live in /dev/shm under the namespace; none may stay.
trap 'rm -rf "$scratch_root"; rm -f /dev/shm/zpx."$namespace".* 2>/dev/null' EXIT
block_timeout=${ZPX_DOC_BLOCK_TIMEOUT:-120}

# Lists the fences of FILE as "LINE<TAB>INFO<TAB>BODYFILE" after writing each block's body into
# DIR/block-LINE; a fence without an info string gives INFO "-".
extract_blocks() {
  local file=$1 dir=$2
  awk -v dir="$dir" '
    function info_of(s) { sub(/^[ \t]*```[ \t]*/, "", s); sub(/[ \t]+$/, "", s); return s }
    !open && /^[ \t]*```/ {
      open = 1; start = NR; info = info_of($0); if (info == "") info = "-"
      indent = $0; sub(/```.*/, "", indent)
      body = dir "/block-" NR; printf "" > body
      next
    }
    open && /^[ \t]*```[ \t]*$/ {
      open = 0; close(body); printf "%d\t%s\t%s\n", start, info, body; next
    }
    open {
      line = $0
      if (indent != "" && index(line, indent) == 1) line = substr(line, length(indent) + 1)
      print line > body
    }
    END { if (open) printf "%d\tunclosed\t%s\n", start, body }
  ' "$file"
}

# The first line of an ini block that puts a comment after a value.
inline_comments() {
  grep -m1 -nE '^[^;#[][^=]*=[^;]*[[:space:]];' "$1"
}

fail_block() {
  local where=$1 why=$2 body=$3 out=${4:-}
  echo "$where: $why" >&2
  echo "--- block:" >&2
  sed 's/^/    /' "$body" >&2
  if [ -n "$out" ] && [ -s "$out" ]; then
    echo "--- its output:" >&2
    tail -n 40 "$out" | sed 's/^/    /' >&2
  fi
  exit 1
}

# A clean environment for one file's blocks: nothing of the caller's keyboard, registry, library
# folders or display, and a namespace of its own for the shared objects of the USB side.
clean_env() {
  local scratch=$1
  block_env=(env -u ZPX_VKBD -u ZPX_VKBD_STATE -u ZPX_REGISTRY -u ZPX_LIBRARY_PATH
    -u ZPX_SYSTEM_VERSION -u APPDATA -u TMP -u TEMP -u DISPLAY -u WAYLAND_DISPLAY
    -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u VISUAL -u EDITOR
    HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp"
    PATH="$bin:$PATH" ZPX_TIME_SCALE="${ZPX_TIME_SCALE:-0.01}" ZPX_NAMESPACE="$namespace"
    QT_QPA_PLATFORM=offscreen)
}

# Runs one block in a session of its own, so that whatever it left running (a server it started
# in the background and did not end) is ended with it. Gives the block's exit code.
run_block() {
  local scratch=$1 body=$2 out=$3 pid rc
  (cd "$scratch/work" && exec setsid --wait "${block_env[@]}" timeout -k 5 "$block_timeout" \
    bash -e -o pipefail "$body") </dev/null >"$out" 2>&1 &
  pid=$!
  wait "$pid"
  rc=$?
  kill -TERM -- "-$pid" 2>/dev/null
  return "$rc"
}

# The README opens with its Set-up: the two commands that take a fresh clone to the main job and
# to a test run. A rewrite of the README must not lose them.
check_setup() {
  local readme=$src/README.md
  [ "$(grep -m1 '^## ' "$readme")" = "## Set-up" ] ||
    { echo "README.md: the first section is not '## Set-up'" >&2; exit 1; }
  local block
  block=$(awk '/^## Set-up/{s=1} s&&/^```/{n++; next} s&&n==1{print}' "$readme")
  [ "$(grep -v '^$' <<<"$block" | sed 's/ *#.*//')" = $'./scripts/demo.sh\n./scripts/test.sh' ] ||
    { echo "README.md: the Set-up block is not './scripts/demo.sh' and './scripts/test.sh'" >&2; exit 1; }
}
check_setup

ran=0
for file in "${files[@]}"; do
  name=${file#"$src"/}
  scratch="$scratch_root/$(basename "$file" .md)"
  mkdir -p "$scratch/work" "$scratch/home" "$scratch/tmp" "$scratch/blocks"
  mkdir -m 0700 "$scratch/run"
  clean_env "$scratch"
  for folder in samples examples include; do
    cp -r "$src/$folder" "$scratch/work/"
  done
  while IFS=$'\t' read -r line info body; do
    where="$name:$line"
    case $info in
      sh) ;;
      "sh excerpt") continue ;;
      -) fail_block "$where" "a fence without an info string (sh, sh excerpt, text, ini, ...)" "$body" ;;
      unclosed) fail_block "$where" "a fence that is never closed" "$body" ;;
      sh* | bash* | console* | zsh*)
        fail_block "$where" "shell blocks are 'sh' (run as written) or 'sh excerpt'" "$body" ;;
      *) continue ;;
    esac
    out="$scratch/blocks/out-$line"
    run_block "$scratch" "$body" "$out"
    rc=$?
    ((rc == 0)) || fail_block "$where" "the block failed (exit code $rc)" "$body" "$out"
    ran=$((ran + 1))
  done < <(extract_blocks "$file" "$scratch/blocks")
  # The ini blocks, checked after the file's runs so that a block that fails is named first.
  while IFS=$'\t' read -r line info body; do
    [ "$info" = ini ] || continue
    if bad=$(inline_comments "$body"); then
      fail_block "$name:$((line + ${bad%%:*}))" \
        "a ';' after a value is part of the value, not a comment: ${bad#*:}" "$body"
    fi
  done < <(extract_blocks "$file" "$scratch/blocks")
done
echo "ran $ran blocks of ${#files[@]} files"
