#!/usr/bin/env bash
# Sources the bash completions of zpxkbd and zpxpos and checks what they offer for a table of
# command lines (the cursor at the end of the last word) in a folder with a few files.
set -u
completions=${1:?folder of the completion files}
. "$completions/zpxkbd"
. "$completions/zpxpos"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch keys.zpx keys.zpf serial.zps notes.txt

failures=0
# expect "COMMAND LINE" "EXPECTED REPLIES, sorted, space-separated"
expect() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${COMP_WORDS[0]}" 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' offers '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

expect 'zpxkbd ' 'diff download header refresh send upload version'
expect 'zpxkbd d' 'diff download'
expect 'zpxkbd -i ' 'AT COM1 COM2 COM3 COM4 USB'
expect 'zpxkbd --interface co' 'COM1 COM2 COM3 COM4'
expect 'zpxkbd -i COM1,C' 'COM1,COM1 COM1,COM2 COM1,COM3 COM1,COM4'
expect 'zpxkbd -i usb do' 'download'
expect 'zpxkbd download ' 'keys.zpf keys.zpx serial.zps sub/'
expect 'zpxkbd -i AT diff k' 'keys.zpf keys.zpx'
expect 'zpxkbd upload ' 'keys.zpx sub/'
expect 'zpxkbd download keys.zpx --b' '--backup'
expect 'zpxkbd download keys.zpx --backup ' 'keys.zpx sub/'
expect 'zpxkbd refresh keys.zpx --fill ' ''
expect 'zpxpos ' 'feed send translate usb'
expect 'zpxpos usb ' 'monitor send'
expect 'zpxpos usb send ' 'fn init_sound keylock led sound version'
expect 'zpxpos usb send led ' 'green off red'
expect 'zpxpos usb monitor --' '--seconds'
expect 'zpxpos send msr_auto' 'msr_autoinput_off msr_autoinput_on'
expect 'zpxpos send --interface ' '2000 AUTO NT USB W95'
expect 'zpxpos feed --lang ' 'FR GR IT SF SG SP UK US'
expect 'zpxpos feed --lang fr b' 'barcode:'
expect 'zpxpos translate --' '--lang'
expect 'zpxpos --' '--help --version'

if ((failures)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "completions of zpxkbd and zpxpos as expected"
