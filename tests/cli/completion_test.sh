#!/usr/bin/env bash
# The bash completion of zel-flash: the script is sourced and its function called with command
# lines split as bash splits them, against the stand-in build with two bootloaders.
# Usage: completion_test.sh ZEL_FLASH_STANDIN COMPLETION_SCRIPT
set -u
bin=$(realpath "$1")
script=$(realpath "$2")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion is not installed"; exit 1; }
# shellcheck disable=SC1090
source "$script"
[ "$(complete -p zel-flash)" = "complete -F _zel_flash zel-flash" ] || fail "complete -p zel-flash: $(complete -p zel-flash 2>&1)"

# Completes LINE (the cursor at its end) with the stand-in named as the command; prints one
# reply a line, sorted. Like bash, "=" and ":" are words of their own.
completions() {
    local line="$bin $1"
    local split=${line//=/ = }
    split=${split//:/ : }
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$split"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zel_flash "$bin" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}

# ZEL_STANDIN, line, expected replies (one a line)
expect() {
    local got
    got=$(ZEL_STANDIN=$1 completions "$2")
    [ "$got" = "$3" ] || fail "'zel-flash $2' (ZEL_STANDIN=$1) completes to [${got//$'\n'/ }], expected [${3//$'\n'/ }]"
}

mkdir "$tmp/images"
touch "$tmp/images/fw.hex" "$tmp/images/OLD.HEX" "$tmp/images/notes.txt"
mkdir "$tmp/images/more"
cd "$tmp/images" || exit 1

expect devices:2 "--ser" "--serial"
expect devices:2 "--serial " $'ZELSIM0\nZELSIM1'
expect devices:2 "--serial ZELSIM1" "ZELSIM1"
expect devices:2 "--serial=" $'ZELSIM0\nZELSIM1'
expect devices:2 "--device " $'devicesim:zel-bootloader/0\ndevicesim:zel-bootloader/1'
expect devices:2 "--port " $'sim-1\nsim-2'
expect devices:2,device-port:1:1-2.3 "--port 1-" "1-2.3"
# After a colon bash replaces only what follows it.
expect devices:2 "--device devicesim:zel-bootloader/1" "zel-bootloader/1"
expect absent "--device " ""
expect devices:2 "--image " $'OLD.HEX\nfw.hex\nmore'
expect devices:2 "--check-image f" "fw.hex"
expect devices:2 "--log n" "notes.txt"
expect devices:2 "--wait " ""
expect devices:2 "--wait --al" "--all"
expect devices:2 "--list " ""
expect devices:2 "--all --wait --settle " $'0\n3'

# Every option --help prints is offered, long forms only.
options=$(completions "-")
for option in --wait --settle --device --serial --port --all --image --check-image --verbose --log --json --list --list-tsv --help --version; do
    grep -qxF -- "$option" <<< "$options" || fail "'zel-flash -' does not offer $option: ${options//$'\n'/ }"
done
grep -qx -- "-v" <<< "$options" && fail "'zel-flash -' offers the short -v beside --verbose"
[ "$(completions "")" = "$options" ] || fail "'zel-flash ' does not offer the options"

[ "$failures" -eq 0 ] && echo "PASS: zel-flash completion"
[ "$failures" -eq 0 ]
