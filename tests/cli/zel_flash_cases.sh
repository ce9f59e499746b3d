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

# No C0 (but newline), DEL or C1 (UTF-8 C2 80..C2 9F) characters.
no_control_codes() {
    if LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$1"; then
        fail "control characters in $(basename "$1"): $(cat -v "$1" | head -c 400)"
    fi
}

# A device's flash (FILE.n of ZEL_STANDIN_FLASH_FILE with several bootloaders) holds the image.
expect_flashed() { cmp -s "$tmp/expected" "$flash.$1" || fail "device $1: the flash differs from the image ($(wc -l < "$flash.$1") bytes)"; }
expect_blank() { [ ! -s "$flash.$1" ] || fail "device $1 was written to"; }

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
    ' "${1:-$image}" | tr -d '\r' | sort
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

lost_command)
    # Program command 41 (the 43rd command) lost on the way, then a lone end byte in a report of
    # its own: that byte must not pass for the answer. The command is sent again after 5 s.
    image_bytes > "$tmp/expected"
    run lost-at:43,stray:42:4
    expect_status 0
    expect_seconds 5 25
    cmp -s "$tmp/expected" "$flash" || fail "success, but the stand-in's flash differs from the image ($(wc -l < "$flash") of $(wc -l < "$tmp/expected") bytes)"
    # Unplugged at program command 300: named as such, with the records and what to do.
    run vanish-at:302 --json
    expect_status 1
    expect_in "$err" "zel-flash: the ZEL was disconnected during programming, after 598 of 2593 records."
    expect_in "$err" "Reconnect it in its bootloader"
    [ "$(tail -n 1 "$out" | python3 -c 'import json, sys; print(json.load(sys.stdin)["outcome"])')" = "disconnected" ] \
        || fail "no disconnected outcome: $(tail -n 1 "$out")"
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
    for args in "--frobnicate" "--wait abc" "--wait 0" "--wait=" "--wait -5" "extra" "--list --wait" "--wait 3 --wait" "--wait 99999999999" \
                "--device" "--serial=" "--all --serial X" "--device a --device b" "--list --all" "--check-image x --wait" "--image a --check-image b"; do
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
    [ "$(cat "$out")" = "$QHZEL_VERSION" ] || fail "--version printed '$(cat "$out")'"
    ;;

list)
    run two-devices,other-devices --list
    expect_status 0
    [ "$(wc -l < "$out")" -eq 2 ] || fail "expected two devices: $(cat "$out")"
    expect_in "$out" '1. devicesim:zel-bootloader/0  serial "ZELSIM0"'
    expect_in "$out" "2. devicesim:zel-bootloader/1"
    expect_in "$out" "manufacturer"
    expect_in "$out" "product"
    grep -qi "046d" "$out" && fail "a bystander was listed"
    run absent --list
    expect_status 1
    expect_in "$out" "No ZEL bootloader found"
    # A device's strings never reach the terminal with control characters or escape sequences.
    run devices:2,odd-strings:1 --list
    expect_status 0
    [ "$(wc -l < "$out")" -eq 2 ] || fail "odd strings: a newline in a device string split a line: $(cat -v "$out")"
    no_control_codes "$out"
    expect_in "$out" '2. devicesim:zel-bootloader/1  serial "ZELSIM1?"  manufacturer "Stand?in??"  product "ZEL?Boot?loader?"'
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

several)
    image_bytes > "$tmp/expected"
    # Two connected, none chosen: refused with the list, nothing written.
    run devices:2
    expect_status 2
    expect_in "$err" "several ZEL bootloaders are connected"
    expect_in "$err" '1. devicesim:zel-bootloader/0  serial "ZELSIM0"'
    expect_in "$err" '2. devicesim:zel-bootloader/1  serial "ZELSIM1"'
    expect_blank 0; expect_blank 1
    # --serial and --device update that one only.
    run devices:2 --serial ZELSIM1
    expect_status 0
    expect_flashed 1; expect_blank 0
    run devices:2 --device devicesim:zel-bootloader/0
    expect_status 0
    expect_flashed 0; expect_blank 1
    # A serial not connected, and a path that is no bootloader, reach no device.
    run devices:2 --serial ZELSIM7
    expect_status 1
    expect_in "$err" 'no device found with serial "ZELSIM7"'
    expect_blank 0; expect_blank 1
    run devices:2,other-devices --device devicesim:other/1
    expect_status 1
    expect_in "$err" "no device found"
    ;;

all)
    image_bytes > "$tmp/expected"
    run devices:2 --all
    expect_status 0
    expect_plain
    expect_flashed 0; expect_flashed 1
    expect_in "$out" "Device 1 of 2: devicesim:zel-bootloader/0"
    expect_in "$out" "Summary:"
    grep -qE '^  devicesim:zel-bootloader/0 +ZELSIM0 +succeeded +0:[0-9]{2}\.[0-9]$' "$out" || fail "no summary row for device 0: $(cat "$out")"
    grep -qE '^  devicesim:zel-bootloader/1 +ZELSIM1 +succeeded ' "$out" || fail "no summary row for device 1"
    # One that fails makes the whole run fail, and the others are still updated.
    run devices:3,device-boot:1:5:0 --all
    expect_status 1
    expect_flashed 0; expect_flashed 2; expect_blank 1
    grep -qE '^  devicesim:zel-bootloader/1 +ZELSIM1 +wrongBootInformation ' "$out" || fail "the failure is not in the summary: $(cat "$out")"
    run absent --all
    expect_status 1
    expect_in "$err" "no device found"
    ;;

log)
    log=$tmp/support.log
    run devices:2 --serial ZELSIM1 --log "$log" --verbose
    expect_status 0
    expect_in "$log" "=== zel-flash $QHZEL_VERSION, "
    expect_in "$log" ', device devicesim:zel-bootloader/1, serial "ZELSIM1"'
    expect_in "$log" "status: Programming..."
    expect_in "$log" "outcome: succeeded after "
    # The whole conversation: every command written and every answer read, in order.
    written=$(grep -c -- ' -> Program  00 01 03 ' "$log")
    answered=$(grep -c -- ' <- Program  03 ' "$log")
    [ "$written" -ge 1297 ] && [ "$written" -eq "$answered" ] || fail "$written program commands logged, $answered answers"
    conversation=$(grep -oE -- ' (->|<-) [A-Za-z]+ ' "$log" | awk '{ print $1 $2 }' | uniq | tr '\n' ' ')
    case $conversation in
        "->CheckDevice <-CheckDevice ->Erase <-Erase ->Program <-Program ->Program "*"<-Program ->Finish ") ;;
        *) fail "conversation out of order: ${conversation:0:200} ... ${conversation: -60}" ;;
    esac
    grep -qE '^ +[0-9]+\.[0-9]{3} s  -> CheckDevice  00 01 10 01 21 10 10 04$' "$log" || fail "no timed CheckDevice frame in hex, as written"
    # --verbose puts the same frames on stderr.
    [ "$(grep -c -- ' -> Program ' "$err")" -eq "$written" ] || fail "--verbose printed another number of frames"
    # Appended, not replaced; an answer that came twice is logged as ignored.
    run twice:3 --log "$log"
    expect_status 0
    [ "$(grep -c '^=== zel-flash' "$log")" -eq 2 ] || fail "the second run did not append"
    expect_in "$log" " <- ignored Program  03 "
    # A log that cannot be written stops before any device is looked at.
    rm -f "$flash"
    run present --log "$tmp/no/such/dir/log"
    expect_status 1
    expect_in "$err" "cannot open the log file"
    [ -e "$flash" ] && fail "a device was looked at although the log could not be opened"
    ;;

json)
    run devices:2,odd-strings:0 --json --serial $'ZELSIM0\e]0;owned\a'
    expect_status 0
    no_control_codes "$out"
    python3 - "$out" <<'PY' || fail "JSON lines: $(head -c 600 "$out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert all({"event", "time", "device", "serial"} <= set(e) for e in events), "missing common fields"
assert events[0]["serial"] == "ZELSIM0\x1b]0;owned\x07", repr(events[0]["serial"])
assert all(e["device"] == "devicesim:zel-bootloader/0" for e in events)
phases = [e["phase"] for e in events if e["event"] == "phase"]
# Phases are seen every 50 ms: a quick one may pass unseen, but never out of order.
order = ["checking", "erasing", "programming", "finishing", "succeeded"]
assert phases[0] == "checking" and phases[-1] == "succeeded" and "programming" in phases, phases
assert [order.index(p) for p in phases] == sorted(set(order.index(p) for p in phases)), phases
times = [e["time"] for e in events if e["event"] == "progress"]
assert len(times) >= 2 and all(b - a >= 0.0995 for a, b in zip(times, times[1:])), "progress faster than 10/s"
last = events[-1]
assert last["event"] == "outcome" and last["outcome"] == "succeeded", last
assert last["records"] == last["total"] == 2593, last
assert "Programming..." in [e.get("text") for e in events if e["event"] == "status"]
PY
    run absent --json
    expect_status 1
    [ "$(tail -n 1 "$out" | python3 -c 'import json, sys; print(json.load(sys.stdin)["outcome"])')" = "noDevice" ] \
        || fail "no noDevice outcome: $(cat "$out")"
    ;;

image)
    # A small image of the firmware's first records, and a copy of it with one checksum wrong.
    head -n 40 "$image" > "$tmp/small.hex"
    printf ':00000001FF\r\n' >> "$tmp/small.hex"
    awk 'NR == 7 { sub(/..\r?$/, (substr($0, length($0) - 2, 2) == "00" ? "01" : "00") "\r") } { print }' "$tmp/small.hex" > "$tmp/bad.hex"
    cmp -s "$tmp/small.hex" "$tmp/bad.hex" && fail "the bad image was not changed"
    run present --check-image "$tmp/small.hex"
    expect_status 0
    expect_in "$out" "a valid image of 41 records"
    for args in "--check-image $tmp/bad.hex" "--image $tmp/bad.hex" "--image $tmp/bad.hex --all"; do
        rm -f "$flash"
        # shellcheck disable=SC2086
        run present $args
        expect_status 1
        expect_in "$err" "bad.hex: line 7: checksum mismatch"
        # hid_exit writes the flash file: no hidapi call was made at all.
        [ -e "$flash" ] && fail "'$args': a device was looked at"
    done
    run present --image "$tmp/missing.hex"
    expect_status 1
    expect_in "$err" "missing.hex: no such file"
    : > "$tmp/empty.hex"
    run present --check-image "$tmp/empty.hex"
    expect_status 1
    expect_in "$err" "the image is empty"
    # The file given is what reaches the device.
    run present --image "$tmp/small.hex"
    expect_status 0
    image_bytes "$tmp/small.hex" > "$tmp/expected"
    cmp -s "$tmp/expected" "$flash" || fail "--image: the flash differs from the file"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "PASS [$case_name]"
[ "$failures" -eq 0 ]
