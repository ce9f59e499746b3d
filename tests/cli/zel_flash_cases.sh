#!/usr/bin/env bash
# zel-flash (stand-in build) run as a child process, one case per ctest entry.
# Usage: zel_flash_cases.sh CASE ZEL_FLASH_STANDIN IMAGE_HEX
set -u
case_name=$1
bin=$2
image=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/out
err=$tmp/err
flash=$tmp/flash
export ZEL_STANDIN_FLASH_FILE=$flash
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
between() { awk -v x="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(x >= lo && x <= hi) }'; }

# Runs zel-flash with ZEL_STANDIN=$1 and the remaining arguments, stdout on a pipe.
# Sets status and seconds.
run() {
    local scenario=$1; shift
    local t0; t0=$(now)
    ZEL_STANDIN=$scenario timeout 60 "$bin" "$@" 2> "$err" | cat > "$out"
    status=${PIPESTATUS[0]}
    seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
    drop_debug_banner
}

# JUCE's debug builds print their version on stderr at start-up.
drop_debug_banner() { sed -i '/^JUCE v[0-9.]*$/d' "$err"; }

expect_status() { [ "$status" -eq "$1" ] || fail "exit $status, expected $1 (stderr: $(head -c 400 "$err"))"; }
expect_in() { grep -qF -- "$2" "$1" || fail "'$2' not in $(basename "$1"): $(head -c 400 "$1")"; }
expect_seconds() { between "$seconds" "$1" "$2" || fail "took ${seconds}s, expected $1..$2"; }

# No carriage returns or escape sequences when the output is not a terminal.
expect_plain() {
    for f in "$out" "$err"; do
        if LC_ALL=C grep -q $'[\r\033]' "$f"; then
            fail "control codes in $(basename "$f")"
        fi
    done
}

# The image's data bytes, parsed here without the project's code: "AAAAAAAA BB" per byte.
image_bytes() {
    awk '
        function hex(s,   i, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
        /^:/ {
            n = hex(substr($0, 2, 2)); offset = hex(substr($0, 4, 4)); type = hex(substr($0, 8, 2))
            if (type == 1) exit
            if (type == 4) upper = hex(substr($0, 10, 4))
            if (type == 0) for (i = 0; i < n; i++) mem[upper * 65536 + offset + i] = hex(substr($0, 10 + 2 * i, 2))
        }
        END { for (a in mem) printf "%08X %02X\n", a, mem[a] }
    ' "$image" | tr -d '\r' | sort
}

case $case_name in
update)
    run present
    expect_status 0
    expect_plain
    expect_in "$out" "Programming..."
    expect_in "$out" "Progress: 100% (2593 of 2593 records"
    expect_in "$out" "up-to-date"
    [ -s "$err" ] && fail "stderr not empty: $(cat "$err")"
    image_bytes > "$tmp/expected"
    [ "$(wc -l < "$tmp/expected")" -gt 1000 ] || fail "image parse found too few bytes"
    cmp -s "$tmp/expected" "$flash" || fail "the stand-in's flash differs from the image ($(wc -l < "$flash") bytes written)"
    # A reader that leaves early does not cut the write short.
    rm -f "$flash"
    ZEL_STANDIN=present timeout 60 "$bin" 2> "$err" | head -n 1 > /dev/null
    status=${PIPESTATUS[0]}
    drop_debug_banner
    expect_status 0
    cmp -s "$tmp/expected" "$flash" || fail "closed pipe: the stand-in's flash differs from the image"
    ;;

no_device)
    run absent
    expect_status 1
    expect_in "$err" "zel-flash: no device found"
    expect_seconds 1.5 6
    expect_plain
    # Plugged in after the one attempt looked: missing, not a permission problem.
    run appear-after:1000
    expect_status 1
    expect_in "$err" "zel-flash: no device found"
    grep -q "could not be opened" "$err" && fail "a device that came late was taken for a permission problem"
    ;;

wait_appear)
    run appear-after:1000 --wait 5
    expect_status 0
    expect_in "$out" "up-to-date"
    image_bytes > "$tmp/expected"
    cmp -s "$tmp/expected" "$flash" || fail "the stand-in's flash differs from the image"
    ;;

wait_timeout)
    # Gives up at the limit, even in the middle of an attempt.
    run absent --wait 3
    expect_status 1
    expect_in "$err" "no device found"
    expect_seconds 2.8 6
    ;;

wrong_boot)
    run wrong-boot
    expect_status 1
    expect_in "$err" "update failed: Checking device..."
    grep -q "Programming" "$out" && fail "programming started on a wrong device"
    ;;

silent)
    # Every program command unanswered: after three transmissions 5 s apart the engine goes idle
    # on this text without reporting a failure, so zel-flash must end by itself.
    run silent-code:3
    expect_status 1
    expect_in "$err" "zel-flash: There was no response from device"
    expect_seconds 9.5 20
    # One unanswered command is sent again after 5 s and answered: the update completes.
    run silent-at:50
    expect_status 0
    expect_seconds 5 25
    image_bytes > "$tmp/expected"
    cmp -s "$tmp/expected" "$flash" || fail "silent-at:50: the stand-in's flash differs from the image"
    ;;

no_access)
    run open-fails
    expect_status 1
    expect_in "$err" "could not be opened"
    expect_in "$err" "devicesim:zel-bootloader/0"
    expect_in "$err" "70-qh-zel-bootloader.rules"
    expect_in "$err" "udevadm control --reload"
    # Waiting: the cause is named once while it keeps trying, then it gives up at the limit.
    run open-fails --wait 5
    expect_status 1
    [ "$(grep -c "could not be opened:" "$err")" -eq 1 ] || fail "--wait: the cause was not named exactly once: $(cat "$err")"
    expect_in "$err" "gave up"
    expect_seconds 4.8 9
    ;;

usage)
    for args in "--frobnicate" "--wait abc" "--wait 0" "--wait=" "--wait -5" "extra" "--list --wait" "--wait 3 --wait" "--wait 99999999999"; do
        # shellcheck disable=SC2086
        run present $args
        [ "$status" -eq 2 ] || fail "'$args': exit $status, expected 2"
        [ "$(head -n 1 "$err" | grep -c '^zel-flash: ')" -eq 1 ] || fail "'$args': no one-line message: $(head -n 1 "$err")"
        expect_in "$err" "Usage: zel-flash"
        [ -s "$out" ] && fail "'$args': output on stdout"
    done
    run present --help
    expect_status 0
    expect_in "$out" "--wait [SECONDS]"
    run present --version
    expect_status 0
    [ "$(cat "$out")" = "1.0.0" ] || fail "--version printed '$(cat "$out")'"
    ;;

list)
    run two-devices,other-devices --list
    expect_status 0
    [ "$(wc -l < "$out")" -eq 2 ] || fail "expected two devices: $(cat "$out")"
    expect_in "$out" 'devicesim:zel-bootloader/0  serial "ZELSIM0"'
    expect_in "$out" "devicesim:zel-bootloader/1"
    expect_in "$out" "manufacturer"
    expect_in "$out" "product"
    grep -qi "046d" "$out" && fail "a bystander was listed"
    run absent --list
    expect_status 0
    expect_in "$out" "No ZEL bootloader found"
    ;;

interrupt)
    for signal in INT TERM; do
        rm -f "$flash"; : > "$out" # a stale "Progress:" would let the signal come before the handler
        ZEL_STANDIN=latency:5 "$bin" > "$out" 2> "$err" &
        pid=$!
        for _ in $(seq 200); do grep -q "Progress:" "$out" && break; sleep 0.05; done
        grep -q "Progress:" "$out" || fail "SIG$signal: programming never started"
        kill -s "$signal" "$pid"
        t0=$(now)
        wait "$pid"
        status=$?
        drop_debug_banner
        seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
        [ "$status" -eq 130 ] || fail "SIG$signal: exit $status, expected 130"
        expect_in "$err" "interrupted"
        expect_seconds 0 3
        # The flash file is written by hid_exit, which the worker calls once it closed the device.
        [ -s "$flash" ] || fail "SIG$signal: the device was not closed and hidapi not shut down"
    done
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "PASS [$case_name]"
[ "$failures" -eq 0 ]
