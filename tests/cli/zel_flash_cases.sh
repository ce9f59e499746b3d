#!/usr/bin/env bash
# zel-flash (stand-in build) run as a child process, one case per ctest entry.
# Usage: zel_flash_cases.sh CASE ZEL_FLASH_STANDIN IMAGE_HEX [ZEL_DEVICESIM_MODEL]
set -u
case_name=$1
bin=$2
image=$3
model_bin=${4:-}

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

# expect_json_outcome OUTCOME: every line of stdout is one JSON object, and exactly one of them is
# an outcome, the last, with that outcome.
expect_json_outcome() {
    /usr/bin/python3 - "$out" "$1" <<'PY' || fail "expected JSON lines ending in the one '$1' outcome: $(head -c 400 "$out")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
events = [json.loads(line) for line in lines]
outcomes = [e for e in events if e.get("event") == "outcome"]
assert len(outcomes) == 1 and events[-1] is outcomes[0] and outcomes[0]["outcome"] == sys.argv[2], lines
PY
}

# A device's flash (FILE.n of ZEL_STANDIN_FLASH_FILE with several bootloaders) holds the image.
expect_flashed() { cmp -s "$tmp/expected" "$flash.$1" || fail "device $1: the flash differs from the image ($(wc -l < "$flash.$1") bytes)"; }
# A device never written to holds the old firmware it came with, as the stand-in's flash file of
# a run that only lists the devices shows it.
expect_untouched() {
    if [ ! -s "$tmp/untouched" ]; then
        ZEL_STANDIN=devices:2 ZEL_STANDIN_FLASH_FILE=$tmp/listing "$bin" --list-tsv > /dev/null 2>&1
        mv "$tmp/listing.0" "$tmp/untouched"
        [ -s "$tmp/untouched" ] || fail "a listing left no flash file"
    fi
    cmp -s "$tmp/untouched" "$flash.$1" || fail "device $1 was written to"
}

source "$(dirname "$0")/image_bytes.sh"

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
    # A reader that leaves early does not cut the write short, and the lost output is told.
    rm -f "$flash"
    ZEL_STANDIN=present timeout 60 "$bin" 2> "$err" | head -n 1 > /dev/null
    status=${PIPESTATUS[0]}
    drop_debug_banner
    expect_status 3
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

removed)
    # Unplugged after 300 program commands: its removal ends the run at once, with the records
    # the device answered for, not after the next command's 10 s schedule.
    run latency:1,unplug-after:300 --json
    expect_status 1
    expect_seconds 0 8
    expect_in "$err" "zel-flash: the ZEL was disconnected during programming, after 600 of 2593 records."
    tail -n 1 "$out" | grep -q '"outcome":"disconnected","records":600,' || fail "not the disconnected outcome with 600 records: $(tail -n 1 "$out")"
    # Restarting after the finish command leaves as an unplug does: the update stands.
    image_bytes > "$tmp/expected"
    for back in 1 30; do
        run device-restart:0:$back
        expect_status 0
        expect_in "$out" "up-to-date"
        cmp -s "$tmp/expected" "$flash" || fail "device-restart:0:$back: the stand-in's flash differs from the image"
    done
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
    expect_json_outcome disconnected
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

file_names)
    # File names that are no UTF-8 or hold control characters, as each option takes them, in text
    # and JSON: the file is opened by its own bytes; the message names it with \xNN for each byte
    # that is not shown as it is (\\ for a backslash), keeps its reason, is one line of valid UTF-8
    # and, with --json, the outcome's reason too; a refused file reaches no device. Each row is
    # judged on its own.
    mkdir "$tmp/names"
    cd "$tmp/names" || exit 1
    head -n 40 "$image" > "$tmp/small.hex"
    printf ':00000001FF\r\n' >> "$tmp/small.hex"
    # check_row ROW STATUS MESSAGE ARGS...: one run, MESSAGE the one line on stderr after "zel-flash: ".
    check_row() {
        local row=$1 want=$2 message=$3; shift 3
        rm -f "$flash"
        run present "$@"
        [ "$status" -eq "$want" ] || fail "$row: exit $status, expected $want ($(cat -v "$err" | head -c 300))"
        for f in "$out" "$err"; do
            iconv -f UTF-8 -t UTF-8 "$f" > /dev/null 2>&1 || fail "$row: $(basename "$f") is not valid UTF-8: $(cat -v "$f" | head -c 300)"
            LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$f" && fail "$row: control characters in $(basename "$f"): $(cat -v "$f" | head -c 300)"
        done
        [ "$want" -eq 0 ] && return
        [ "$(cat "$err")" = "zel-flash: $message" ] || fail "$row: stderr is not the one line 'zel-flash: $message': $(cat -v "$err" | head -c 300)"
        [ -e "$flash" ] && fail "$row: a device was looked at"
        if [[ " $* " == *" --json "* ]]; then
            /usr/bin/python3 - "$out" "$message" <<'PY' || fail "$row: JSON: $(cat -v "$out" | head -c 300)"
import json, sys
lines = open(sys.argv[1], encoding="utf-8", errors="strict").read().splitlines()
events = [json.loads(line) for line in lines]
assert len(events) == 1 and events[0]["event"] == "outcome", events
assert events[0]["reason"] == sys.argv[2], (events[0]["reason"], sys.argv[2])
PY
        else
            [ -s "$out" ] && fail "$row: output on stdout: $(cat -v "$out" | head -c 300)"
        fi
    }
    # bytes of the name (printf %b) | the name as shown
    while IFS='|' read -r bytes shown; do
        printf -v name '%b' "$bytes"
        printf ':00000001FF\r\n' > "$name.hex"
        cp "$tmp/small.hex" "$name.ok.hex"
        mkdir "$name.dir"
        for json in "" --json; do
            check_row "$shown --image missing $json" 1 "$shown.missing: no such file" --image "$name.missing" $json
            check_row "$shown --image $json" 1 "$shown.hex: no data to write" --image "$name.hex" $json
            check_row "$shown --log directory $json" 1 "cannot open the log file $shown.dir: is a directory" --log "$name.dir" $json
            check_row "$shown --log missing folder $json" 1 "cannot open the log file no/$shown.log: No such file or directory" --log "no/$name.log" $json
        done
        # --check-image takes no --json.
        check_row "$shown --check-image" 1 "$shown.hex: no data to write" --check-image "$name.hex"
        check_row "$shown --check-image valid" 0 "" --check-image "$name.ok.hex"
        [ "$(cat "$out")" = "$shown.ok.hex: a valid image of 41 records" ] || fail "$shown --check-image valid: $(cat -v "$out")"
        # Written and logged under the name's own bytes.
        check_row "$shown --log --image" 0 "" --image "$name.ok.hex" --log "$name.log"
        image_bytes "$tmp/small.hex" > "$tmp/expected"
        cmp -s "$tmp/expected" "$flash" || fail "$shown --image: the flash differs from the file"
        grep -q "outcome: succeeded" "$name.log" 2> /dev/null || fail "$shown --log: no log under the name's bytes: $(printf '%s\n' * | cat -v)"
    done <<'TABLE'
bad\x80\x81|bad\x80\x81
ff\xff|ff\xff
cut\xe2\x82|cut\xe2\x82
new\nline|new\x0aline
esc\x1b[31m|esc\x1b[31m
tab\t|tab\x09
back\\slash ü|back\\slash ü
TABLE
    cd "$tmp" || exit 1
    ;;

file_names_valgrind)
    # Two of those early ends under valgrind: no read of uninitialised memory on the way.
    # A sanitizer's runtime and valgrind do not go together; that build has its own checks.
    if LC_ALL=C grep -qaE '__(asan|tsan)_init' "$bin"; then
        echo "PASS [$case_name] (skipped: a sanitizer build)"
        exit 0
    fi
    cd "$tmp" || exit 1
    mkdir $'ff\xff.dir'
    while IFS='|' read -r message args; do
        printf -v args '%b' "$args"
        # shellcheck disable=SC2086
        ZEL_STANDIN=present timeout 80 valgrind -q --error-exitcode=99 --leak-check=no "$bin" $args > "$out" 2> "$err"
        status=$?
        drop_debug_banner
        [ "$status" -eq 1 ] || fail "'$message': exit $status, expected 1: $(cat -v "$err" | head -c 2000)"
        [ "$(cat "$err")" = "zel-flash: $message" ] || fail "'$message': valgrind or the message: $(cat -v "$err" | head -c 2000)"
    done <<'TABLE'
bad\x80\x81.hex: no such file|--image bad\x80\x81.hex
cannot open the log file ff\xff.dir: is a directory|--json --log ff\xff.dir
TABLE
    ;;

fifo_wait)
    # A FIFO as the image with no writer, or as the log with no reader, waits; Ctrl+C, SIGTERM
    # or a hang-up ends that wait with interrupted and 130, in text and JSON, no device looked at.
    # So does one on an image whose writer stalls in the middle of it.
    mkfifo "$tmp/fifo"
    # waiting PID STATE: the program's main thread sleeps in the kernel at STATE (a FIFO's open,
    # a pipe's read) rather than before it, where a signal would come too early.
    waiting() {
        for _ in $(seq 400); do
            grep -q "$2" "/proc/$1/wchan" 2> /dev/null && return 0
            sleep 0.02
        done
        fail "$row: the program never waited at $2 ($(cat "/proc/$1/wchan" 2> /dev/null))"
    }
    for signal in INT TERM HUP; do
        for what in "--image" "--log" "--image stalled"; do
            for json in "" --json; do
                row="SIG$signal $what $json"
                rm -f "$flash"
                writer=
                if [ "$what" = "--image stalled" ]; then
                    # The first lines, then the writer keeps the FIFO open and writes no more.
                    (head -n 5 "$image"; exec sleep 30) > "$tmp/fifo" &
                    writer=$!
                fi
                # shellcheck disable=SC2086
                ZEL_STANDIN=present "$bin" ${what% stalled} "$tmp/fifo" $json > "$out" 2> "$err" &
                pid=$!
                if [ -n "$writer" ]; then waiting "$pid" pipe_read; else waiting "$pid" wait_for_partner; fi
                kill -s "$signal" "$pid"
                wait "$pid"
                status=$?
                [ -n "$writer" ] && { kill -KILL "$writer" 2> /dev/null; wait "$writer" 2> /dev/null; }
                drop_debug_banner
                [ "$status" -eq 130 ] || fail "$row: exit $status, expected 130 ($(head -c 300 "$err"))"
                [ "$(cat "$err")" = "zel-flash: interrupted" ] || fail "$row: stderr: $(head -c 300 "$err")"
                [ -e "$flash" ] && fail "$row: a device was looked at"
                if [ -n "$json" ]; then
                    expect_json_outcome interrupted
                else
                    [ -s "$out" ] && fail "$row: output on stdout: $(head -c 300 "$out")"
                fi
            done
        done
    done
    ;;

hangup_one | hangup_all | hangup_station)
    # A hang-up while programming (an SSH session dropped) ends as Ctrl+C does: every attempt
    # between two commands, interrupted, the summary, 130, and the locks free for the next run.
    # Judged by what the shared device model received: every program command it carried out is
    # one the trace shows before its device's outcome, and none was finished.
    image_bytes > "$tmp/expected"
    export XDG_RUNTIME_DIR=$tmp/run
    mkdir -m 700 "$XDG_RUNTIME_DIR" "$tmp/model"
    case $case_name in
        hangup_one) units=1 args=(--json) ;;
        hangup_all) units=4 args=(--all --json) ;;
        hangup_station) units=4 args=(--all --wait) ;;
    esac
    ZEL_STANDIN=devices:$units,latency:3 ZEL_STANDIN_FLASH_FILE=$flash "$model_bin" "$tmp/model" &
    model=$!
    trap 'kill "$model" 2> /dev/null; rm -rf "$tmp"' EXIT
    until [ -S "$tmp/model/model.socket" ]; do sleep 0.02; done
    ZEL_STANDIN_SHARED=$tmp/model "$bin" "${args[@]}" --log "$tmp/first.log" > "$out" 2> "$err" &
    pid=$!
    # Every unit programming.
    programming() { grep -- '-> Program ' "$tmp/first.log" 2> /dev/null | grep -o '\[[^]]*\]  ->' | sort -u | wc -l; }
    for _ in $(seq 600); do
        if [ "$units" -eq 1 ]; then grep -q -- '-> Program ' "$tmp/first.log" 2> /dev/null && break
        else [ "$(programming)" -eq "$units" ] && break; fi
        sleep 0.05
    done
    kill -s HUP "$pid"
    wait "$pid"
    status=$?
    drop_debug_banner
    expect_status 130
    expect_in "$err" "interrupted"
    case $case_name in
        hangup_one) expect_json_outcome interrupted ;;
        hangup_all)
            /usr/bin/python3 - "$out" "$units" <<'PY' || fail "JSON: $(grep -v progress "$out" | tail -n 6)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
outcomes = [e["outcome"] for e in events if e["event"] == "outcome"]
assert outcomes == ["interrupted"] * int(sys.argv[2]), outcomes
summary = events[-1]
assert summary["event"] == "summary" and [u["outcome"] for u in summary["units"]] == outcomes, summary
assert summary["succeeded"] == 0 and all(0 < u["records"] < u["total"] for u in summary["units"]), summary
PY
            ;;
        hangup_station)
            expect_in "$out" "Summary:"
            [ "$(grep -cE '^  [1-4] +[^ ]+/zel-bootloader-[0-3] +ZELSIM[0-3] +interrupted ' "$out")" -eq "$units" ] \
                || fail "not one interrupted summary row per unit: $(tail -n 6 "$out")"
            ;;
    esac
    # Each device's trace ends with its outcome: no frame written after it.
    # A station's tag names the unit in words ("[unit 2 on sim-2]"): the whole bracket is its tag.
    awk 'function tagof() { return match($0, /^ +[0-9.]+ s  \[[^]]*\]/) ? substr($0, RSTART, RLENGTH) : "-" }
         / -> / { tag = tagof(); sub(/^ +[0-9.]+ s  /, "", tag); if (done[tag]) { print; bad = 1 } }
         /  outcome: / { tag = tagof(); sub(/^ +[0-9.]+ s  /, "", tag); done[tag] = 1; n++ }
         END { exit bad || n != '"$units"' }' "$tmp/first.log" || fail "a frame after an outcome, or not one outcome per unit"
    [ "$(grep -c 'outcome: interrupted' "$tmp/first.log")" -eq "$units" ] || fail "the log: $(grep 'outcome:' "$tmp/first.log")"
    # The next run takes every device at once: no lock was left behind.
    all=()
    [ "$units" -gt 1 ] && all=(--all)
    ZEL_STANDIN_SHARED=$tmp/model timeout 60 "$bin" "${all[@]}" --json --log "$tmp/second.log" > "$tmp/second.out" 2> "$tmp/second.err"
    status=$?
    expect_status 0
    [ "$(grep '"event":"outcome"' "$tmp/second.out" | grep -c '"outcome":"succeeded"')" -eq "$units" ] || fail "the next run: $(grep outcome "$tmp/second.out")"
    kill -TERM "$model"
    wait "$model"
    received=$tmp/model/received.log
    logged=$(cat "$tmp/first.log" "$tmp/second.log" | grep -- '-> Program ' | grep -vc 'write failed')
    [ "$(grep -c '^C 3 ' "$received")" -eq "$logged" ] || fail "the devices carried out $(grep -c '^C 3 ' "$received") program commands, the traces show $logged"
    [ "$(grep -c '^C 5' "$received")" -eq "$units" ] || fail "$(grep -c '^C 5' "$received") finish commands: the interrupted run finished one"
    [ "$(grep -c '^C 2' "$received")" -eq $((2 * units)) ] || fail "not two erases per unit"
    for n in $(seq 0 $((units - 1))); do
        [ "$units" -eq 1 ] && n=
        cmp -s "$tmp/expected" "$flash${n:+.$n}" || fail "device ${n:-0}: the flash differs from the image after the next run"
    done
    ;;

hangup_terminal)
    # The terminal closes under a run (its output then fails with EIO), then the hang-up: the
    # run still ends at once with interrupted and 130, the device closed, written in part only.
    image_bytes > "$tmp/expected"
    ZEL_STANDIN=latency:5 /usr/bin/python3 - "$bin" "$tmp/trace.log" <<'PY' > "$out" 2>&1
import os, signal, subprocess, sys, time
master, slave = os.openpty()
program = subprocess.Popen([sys.argv[1], "--log", sys.argv[2]], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
os.close(slave)
deadline = time.monotonic() + 30
while time.monotonic() < deadline and "-> Program " not in (open(sys.argv[2]).read() if os.path.exists(sys.argv[2]) else ""):
    time.sleep(0.05)
os.close(master)
time.sleep(0.3)
print("running before the hang-up:", program.poll() is None)
program.send_signal(signal.SIGHUP)
try:
    print("exit", program.wait(timeout=20))
except subprocess.TimeoutExpired:
    program.kill()
    print("hung")
PY
    expect_in "$out" "running before the hang-up: True"
    expect_in "$out" "exit 130"
    expect_in "$tmp/trace.log" "outcome: interrupted"
    [ -s "$flash" ] || fail "the device was not closed and hidapi not shut down"
    cmp -s "$tmp/expected" "$flash" && fail "the device holds the whole image: the run was not interrupted"
    # Under nohup the hang-up is ignored, as asked: the update runs to its end.
    rm -f "$flash"; : > "$out"
    ZEL_STANDIN=latency:2 nohup "$bin" > "$out" 2> "$err" &
    pid=$!
    for _ in $(seq 200); do grep -q "Progress:" "$out" && break; sleep 0.05; done
    kill -s HUP "$pid"
    wait "$pid"
    status=$?
    drop_debug_banner
    expect_status 0
    expect_in "$out" "up-to-date"
    cmp -s "$tmp/expected" "$flash" || fail "nohup: the flash differs from the image"
    ;;

usage)
    for args in "--frobnicate" "--wait abc" "--wait 0" "--wait=" "--wait -5" "extra" "--list --wait" "--wait 3 --wait" "--wait 99999999999" \
                "--device" "--serial=" "--all --serial X" "--device a --device b" "--list --all" "--list-tsv --json" "--check-image x --wait" "--image a --check-image b" \
                "--list --check-image x" "--list --list-tsv" "--help --version" "-h --list" "--check-image x --version --json" "--wait -1 --json"; do
        # shellcheck disable=SC2086
        run present $args
        [ "$status" -eq 2 ] || fail "'$args': exit $status, expected 2"
        [ "$(head -n 1 "$err" | grep -c '^zel-flash: ')" -eq 1 ] || fail "'$args': no one-line message: $(head -n 1 "$err")"
        expect_in "$err" "Usage: zel-flash"
        if [[ " $args " == *" --json "* ]]; then
            # With --json, the refusal is also the one JSON outcome line.
            [ "$(wc -l < "$out")" -eq 1 ] || fail "'$args': not one JSON line: $(head -c 400 "$out")"
            expect_json_outcome badUsage
        else
            [ -s "$out" ] && fail "'$args': output on stdout"
        fi
    done
    # The refusal names what was wrong.
    while IFS='|' read -r args message; do
        printf -v args '%b' "$args" # bytes: \xff is one
        # shellcheck disable=SC2086
        run present $args
        [ "$(head -n 1 "$err")" = "zel-flash: $message" ] || fail "'$args': $(head -n 1 "$err")"
    done <<'TABLE'
--list --check-image x|--list and --check-image cannot be combined: choose one of --list, --list-tsv, --check-image, --help and --version
--version --help|--version and --help cannot be combined: choose one of --list, --list-tsv, --check-image, --help and --version
--wait -1|--wait takes a whole number of seconds from 1 to 604800, not '-1'
--wait=-1.5|--wait takes a whole number of seconds from 1 to 604800, not '-1.5'
--wait 5s|--wait takes a whole number of seconds from 1 to 604800, not '5s'
--frobnicate=\xff\x1b|unknown option '--frobnicate=\xff\x1b'
TABLE
    # An option's value is no mode: a file named --list is an image.
    run present --check-image --list
    expect_status 1
    expect_in "$err" "zel-flash: --list: no such file"
    run present --help --wait 5
    expect_status 0
    expect_in "$out" "--wait [SECONDS]"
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
    expect_in "$out" '2. devicesim:zel-bootloader/1  serial "ZELSIM1?"  manufacturer "Stand?in??"  product "ZEL?Boot?loader?"  port "sim-2"'
    # --list-tsv, for scripts: five tab-separated fields a line, the port last, nothing else,
    # even with odd strings; a port the system does not name is an empty field.
    run two-devices,other-devices --list-tsv
    expect_status 0
    printf 'devicesim:zel-bootloader/%s\tZELSIM%s\tDevice stand-in\tZEL Bootloader\tsim-%s\n' 0 0 1 1 1 2 > "$tmp/expected"
    cmp -s "$tmp/expected" "$out" || fail "--list-tsv: $(cat -A "$out")"
    run devices:2,device-port:0:,device-port:1:1-2.3 --list-tsv
    expect_status 0
    [ "$(cut -f 5 "$out")" = $'\n1-2.3' ] || fail "--list-tsv, set ports: $(cat -A "$out")"
    run devices:2,odd-strings:1 --list-tsv
    expect_status 0
    awk -F '\t' 'NF != 5 { exit 1 } END { exit NR != 2 }' "$out" || fail "--list-tsv, odd strings: $(cat -A "$out")"
    [ "$(sed -n 2p "$out")" = $'devicesim:zel-bootloader/1\tZELSIM1?\tStand?in??\tZEL?Boot?loader?\tsim-2' ] \
        || fail "--list-tsv, odd strings: $(cat -A "$out")"
    run absent --list-tsv
    expect_status 1
    [ ! -s "$out" ] || fail "--list-tsv printed something without a device: $(cat "$out")"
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
    expect_untouched 0; expect_untouched 1
    # --serial and --device update that one only.
    run devices:2 --serial ZELSIM1
    expect_status 0
    expect_flashed 1; expect_untouched 0
    run devices:2 --device devicesim:zel-bootloader/0
    expect_status 0
    expect_flashed 0; expect_untouched 1
    # A serial not connected, and a path that is no bootloader, reach no device.
    run devices:2 --serial ZELSIM7
    expect_status 1
    expect_in "$err" 'no device found with serial "ZELSIM7"'
    expect_untouched 0; expect_untouched 1
    run devices:2,other-devices --device devicesim:other/1
    expect_status 1
    expect_in "$err" "no device found"
    ;;

all)
    # Units the system names no port for: every line and the log name the path instead.
    image_bytes > "$tmp/expected"
    run devices:2,device-port:0:,device-port:1: --all
    expect_status 0
    expect_plain
    expect_flashed 0; expect_flashed 1
    # Both at once: every plain line names its device, and both are under way before either ends.
    expect_in "$out" "devicesim:zel-bootloader/0: Programming..."
    expect_in "$out" "devicesim:zel-bootloader/1: Programming..."
    first_done=$(grep -n 'up-to-date' "$out" | head -n 1 | cut -d: -f1)
    [ "$(head -n "$first_done" "$out" | grep -c ': Programming...$')" -eq 2 ] || fail "not updated at once: $(cat "$out")"
    grep -vE '^(devicesim:zel-bootloader/[01]: |$|Summary:|  )' "$out" && fail "a line that names no device"
    grep -qE '^  devicesim:zel-bootloader/0 +ZELSIM0 +succeeded +2593/2593 +0:[0-9]{2}\.[0-9]$' "$out" || fail "no summary row for device 0: $(cat "$out")"
    grep -qE '^  devicesim:zel-bootloader/1 +ZELSIM1 +succeeded +2593/2593 ' "$out" || fail "no summary row for device 1"
    run absent --all
    expect_status 1
    expect_in "$err" "no device found"
    # One trace for all: each device's header, then lines tagged with its path; each device's
    # conversation whole and in order.
    log=$tmp/line.log
    run devices:2,device-port:0:,device-port:1: --all --log "$log"
    expect_status 0
    for n in 0 1; do
        expect_in "$log" ", device devicesim:zel-bootloader/$n, serial \"ZELSIM$n\""
        conversation=$(grep -F "s  [devicesim:zel-bootloader/$n]  " "$log" | grep -oE -- ' (->|<-) [A-Za-z]+ ' | awk '{ print $1 $2 }' | uniq | tr '\n' ' ')
        case $conversation in
            "->CheckDevice <-CheckDevice ->Erase <-Erase ->Program <-Program ->Program "*"<-Program ->Finish ") ;;
            *) fail "device $n: conversation out of order: ${conversation:0:120} ... ${conversation: -60}" ;;
        esac
        [ "$(grep -cF "s  [devicesim:zel-bootloader/$n]  outcome: succeeded" "$log")" -eq 1 ] || fail "device $n: no tagged outcome"
    done
    grep -E '^ +[0-9]+\.[0-9]{3} s  ' "$log" | grep -vE '^ +[0-9]+\.[0-9]{3} s  \[devicesim:zel-bootloader/[01]\]  ' && fail "an untagged trace line"
    ;;

terminal)
    # On a terminal: one line per device, redrawn in place and never wider than the terminal (a
    # wrapped line could not be redrawn); a device that is done leaves one last line.
    image_bytes > "$tmp/expected"
    ZEL_STANDIN=devices:3,device-boot:1:5:0,device-port:0:,device-port:1:,device-port:2: timeout 60 script -qec "stty cols 72; $bin --all" /dev/null > "$out" 2> "$err"
    status=$?
    expect_status 1
    expect_flashed 0; expect_flashed 2
    LC_ALL=C grep -q $'\033\[[0-9]*A' "$out" || fail "no line redrawn in place"
    tr '\r' '\n' < "$out" | sed 's/\x1b\[[0-9]*A//g; s/\x1b\[J//g' > "$tmp/lines"
    grep -q '^devicesim:zel-bootloader/2  "ZELSIM2"  \[' "$tmp/lines" || fail "no live line: $(cat -v "$out" | head -n 20)"
    awk '/^devicesim:zel-bootloader\/[0-9]  / && length($0) > 71 { print; exit 1 }' "$tmp/lines" || fail "a live line wider than the terminal"
    for row in "0: succeeded, 2593 of 2593 records" "1: wrongBootInformation, 0 of 0 records" "2: succeeded, 2593 of 2593 records"; do
        [ "$(grep -c "^devicesim:zel-bootloader/$row" "$tmp/lines")" -eq 1 ] || fail "not one last line for $row: $(cat -v "$out" | tail -n 20)"
    done
    expect_in "$tmp/lines" "zel-flash: devicesim:zel-bootloader/1: update failed"
    expect_in "$tmp/lines" "Summary:"
    ;;

all_table)
    # Healthy devices beside faulty ones, all at once, on a small image: every healthy device holds
    # exactly the image, each outcome is that device's truth, and a faulty one keeps nobody
    # waiting. Judged by each device's flash and by the JSON lines.
    head -n 40 "$image" > "$tmp/small.hex"
    printf ':00000001FF\r\n' >> "$tmp/small.hex"
    image_bytes "$tmp/small.hex" > "$tmp/expected"
    while IFS='|' read -r scenario outcomes; do
        rm -f "$flash".*
        run "$scenario" --all --json --image "$tmp/small.hex"
        want_status=0
        i=0
        for outcome in $outcomes; do
            case $outcome in
                succeeded) expect_flashed $i ;;
                # Never erased.
                wrongBootInformation | commandUnanswered) expect_untouched $i; want_status=1 ;;
                # Part of the image and nothing else: every byte it holds is the image's.
                disconnected)
                    [ -s "$flash.$i" ] && [ -z "$(comm -23 "$flash.$i" "$tmp/expected")" ] && ! cmp -s "$flash.$i" "$tmp/expected" \
                        || fail "$scenario: device $i does not hold a part of the image"
                    want_status=1 ;;
            esac
            i=$((i + 1))
        done
        expect_status $want_status
        /usr/bin/python3 - "$out" "$outcomes" <<'PY' || fail "$scenario: $(tail -n 3 "$out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
wanted = sys.argv[2].split()
paths = ["devicesim:zel-bootloader/%d" % i for i in range(len(wanted))]
outcomes = [e for e in events if e["event"] == "outcome"]
assert sorted(e["device"] for e in outcomes) == paths, outcomes
got = {e["device"]: e["outcome"] for e in outcomes}
assert [got[p] for p in paths] == wanted, got
summary = events[-1]
assert summary["event"] == "summary", summary
assert {u["device"]: u["outcome"] for u in summary["units"]} == got, summary
assert summary["succeeded"] == wanted.count("succeeded") and summary["failed"] == len(wanted) - wanted.count("succeeded"), summary
# Each device's own lines: a device's progress never goes back, and a healthy one is done
# before a silent one gives up (30 checks 200 ms apart).
for p in paths:
    records = [e["records"] for e in events if e["event"] == "progress" and e["device"] == p]
    assert records == sorted(records), (p, records)
order = [e["device"] for e in outcomes]
for p in paths:
    if got[p] == "commandUnanswered":
        assert all(order.index(q) < order.index(p) for q in paths if got[q] == "succeeded"), order
PY
    done <<TABLE
devices:2,device-silent:1:1|succeeded commandUnanswered
devices:2,device-vanish-at:1:6|succeeded disconnected
devices:2,device-boot:1:5:0|succeeded wrongBootInformation
devices:2,device-latency:1:4|succeeded succeeded
devices:5,device-silent:1:1,device-vanish-at:2:6,device-boot:3:5:0,device-latency:4:3|succeeded commandUnanswered disconnected wrongBootInformation succeeded
TABLE
    ;;

station)
    image_bytes > "$tmp/expected"
    # Three units that appear after the start: each updated once, though all stay listed, and one
    # that fails (a wrong boot answer) is not tried again while it stays.
    run devices:3,device-boot:2:5:0,appear-after:700 --all --wait 2 --json
    expect_status 1
    expect_flashed 0; expect_flashed 1; expect_untouched 2
    /usr/bin/python3 - "$out" <<'PY' || fail "station: $(cat "$out" | grep -v progress)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
outcomes = [(e["serial"], e["outcome"]) for e in events if e["event"] == "outcome"]
assert sorted(outcomes) == [("ZELSIM0", "succeeded"), ("ZELSIM1", "succeeded"), ("ZELSIM2", "wrongBootInformation")], outcomes
assert events[-1]["event"] == "summary" and len(events[-1]["units"]) == 3, events[-1]
PY
    # A unit unplugged during its check is written again once it is plugged in again, as a new
    # arrival; the attempt it lost still counts, for nothing tells that the same unit came back.
    run devices:2,device-vanish-at:1:1:800 --all --wait 2 --json
    expect_status 1
    expect_flashed 0; expect_flashed 1
    /usr/bin/python3 - "$out" <<'PY' || fail "station, unplugged: $(cat "$out" | grep -v progress)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
outcomes = [(e["serial"], e["outcome"]) for e in events if e["event"] == "outcome"]
assert sorted(outcomes) == [("ZELSIM0", "succeeded"), ("ZELSIM1", "disconnected"), ("ZELSIM1", "succeeded")], outcomes
assert outcomes.index(("ZELSIM1", "disconnected")) < outcomes.index(("ZELSIM1", "succeeded")), outcomes
PY
    # Ctrl+C ends the station; the units done make the summary and the exit status.
    ZEL_STANDIN=devices:1 "$bin" --all --wait > "$out" 2> "$err" &
    pid=$!
    for _ in $(seq 300); do grep -q 'up-to-date' "$out" && break; sleep 0.1; done
    kill -s INT "$pid"
    wait "$pid"
    status=$?
    drop_debug_banner
    expect_status 0
    expect_flashed 0
    expect_in "$out" "Summary:"
    [ "$(grep -c 'up-to-date' "$out")" -eq 1 ] || fail "the unit was updated more than once: $(cat "$out")"
    ;;

output)
    # Standard output that cannot be written ends in exit 3 and a message, never in silence;
    # the update itself runs to its end.
    image_bytes > "$tmp/expected"
    for args in "" "--json" "--all --json"; do
        rm -f "$flash"
        # shellcheck disable=SC2086
        ZEL_STANDIN=present timeout 60 "$bin" $args > /dev/full 2> "$err"
        status=$?
        drop_debug_banner
        expect_status 3
        expect_in "$err" "zel-flash: cannot write standard output (No space left on device)"
        expect_in "$err" "the run itself succeeded"
        cmp -s "$tmp/expected" "$flash" || fail "'$args' to /dev/full: the flash differs from the image"
        rm -f "$flash"
        # shellcheck disable=SC2086
        ZEL_STANDIN=present timeout 60 "$bin" $args 2> "$err" | head -c 1 > /dev/null
        status=${PIPESTATUS[0]}
        drop_debug_banner
        expect_status 3
        expect_in "$err" "zel-flash: cannot write standard output (Broken pipe)"
        cmp -s "$tmp/expected" "$flash" || fail "'$args' to a closed pipe: the flash differs from the image"
    done
    # A failed update keeps saying so.
    ZEL_STANDIN=wrong-boot timeout 60 "$bin" --json > /dev/full 2> "$err"
    status=$?
    expect_status 3
    expect_in "$err" "update failed"
    expect_in "$err" "the run itself ended with exit status 1"
    ;;

utf8)
    # A serial a broken UTF-16 descriptor brings (a lone surrogate, a value past U+10FFFF) comes
    # out as valid UTF-8, with U+FFFD in place of each, in JSON, text, the list and the log.
    log=$tmp/line.log
    run devices:2,broken-serial:1 --all --json --log "$log"
    expect_status 0
    /usr/bin/python3 - "$out" "$log" <<'PY' || fail "not valid UTF-8: $(cat -v "$out" | grep -m 2 ZELSIM1)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8", errors="strict")]
serials = {e["serial"] for e in events if e["device"] == "devicesim:zel-bootloader/1"}
assert serials == {"ZELSIM1\ufffd\ufffdX"}, serials
assert "ZELSIM1\ufffd\ufffdX" in open(sys.argv[2], encoding="utf-8", errors="strict").read()
PY
    run devices:2,broken-serial:1 --all
    expect_status 0
    cat "$out" "$err" > "$tmp/texts"
    run devices:2,broken-serial:1 --list
    cat "$out" >> "$tmp/texts"
    iconv -f UTF-8 -t UTF-8 "$tmp/texts" > /dev/null 2>&1 || fail "text output is not valid UTF-8"
    expect_in "$out" 'serial "ZELSIM1��X"'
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
assert [e["event"] for e in events].count("outcome") == 1, "not one outcome line"
assert last["event"] == "outcome" and last["outcome"] == "succeeded", last
assert last["records"] == last["total"] == 2593, last
assert "Programming..." in [e.get("text") for e in events if e["event"] == "status"]
PY
    run absent --json
    expect_status 1
    expect_json_outcome noDevice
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

image_table)
    # One table of image files: what zel-flash makes of each, judged by independent readers.
    # Accepted files must leave the stand-in's flash holding what the reader makes of the file;
    # refused ones touch no device, with the reason given; where marked "refused" both readers
    # refuse them too, where marked "doubted" IntelHex refuses them and srecord warns or refuses.
    cases=$tmp/cases
    mkdir -p "$cases"
    /usr/bin/python3 - "$image" "$cases" <<'PY'
import sys
source, out = sys.argv[1], sys.argv[2]
def rec(addr, typ, data=()):
    b = [len(data), addr >> 8 & 255, addr & 255, typ] + list(data)
    return ":" + "".join("%02X" % x for x in b + [-sum(b) & 255])
lines = [l.strip() for l in open(source, newline="")][:40]
eof = ":00000001FF"
def write(name, text, mode="w"):
    with open(out + "/" + name + ".hex", "w", newline="") as f:
        f.write(text)
write("crlf", "\r\n".join(lines + [eof]) + "\r\n")
write("lf", "\n".join(lines + [eof]) + "\n")
write("cr", "\r".join(lines + [eof]) + "\r")
write("upper", "\r\n".join(l.upper() for l in lines + [eof]) + "\r\n")
write("blank_at_end", "\r\n".join(lines + [eof]) + "\r\n\r\n")
write("blank_between", "\r\n".join(lines[:5] + [""] + lines[5:9] + ["", ""] + lines[9:] + [eof]) + "\r\n")
write("trailing_space", "\r\n".join([l + " " for l in lines[:9]] + [" \t"] + [l + "\t" for l in lines[9:] + [eof]]) + "\r\n")
write("byte_order_mark", "\ufeff" + "\r\n".join(lines + [eof]) + "\r\n")
write("types_02_03", "\n".join([rec(0, 2, [0x12, 0x34]), rec(0x0100, 0, range(16)), rec(0, 3, [0x12, 0x34, 0, 0]), eof]) + "\n")
write("types_04_05", "\n".join([rec(0, 4, [0, 2]), rec(0x0200, 0, range(8)), rec(0, 5, [0, 2, 0, 0]), eof]) + "\n")
write("long_in_segment", "\n".join([rec(0, 2, [0x10, 0]), rec(0xFFF0, 0, range(40)), eof]) + "\n")
write("long_linear", "\n".join([rec(0, 4, [0x1D, 0]), rec(0xFFE0, 0, range(48)), rec(0x0100, 0, range(32)),
                                rec(0, 4, [0x1D, 2]), rec(0xFFF0, 0, range(100, 132)), eof]) + "\n")
write("only_end_of_file", eof + "\r\n")
write("end_of_file_with_data", "\r\n".join(lines + [rec(0, 1, [0])]) + "\r\n")
write("linear_address_of_one_byte", "\r\n".join([rec(0, 4, [0x1D])] + lines[1:] + [eof]) + "\r\n")
write("type_0A", "\r\n".join(lines[:3] + [rec(0, 10)] + lines[3:] + [eof]) + "\r\n")
write("address_field", "\r\n".join([rec(0x10, 4, [0, 0])] + lines[1:] + [eof]) + "\r\n")
write("overlap", "\n".join([rec(0, 4, [0, 0]), rec(0x0100, 0, range(16)), rec(0x0108, 0, [0xAA] * 4), eof]) + "\n")
write("two_start_addresses", "\n".join([rec(0x0100, 0, range(16)), rec(0, 5, [0, 0, 1, 0]), rec(0, 5, [0, 0, 2, 0]), eof]) + "\n")
write("text_after_end", "\r\n".join(lines + [eof, "signed"]) + "\r\n")
write("stray_character", "\r\n".join(lines[:2] + [lines[2][:11] + "g" + lines[2][12:]] + lines[3:] + [eof]) + "\r\n")
PY
    # A whole firmware in records of 32 data bytes, re-blocked by srecord.
    srec_cat "$image" -intel -o "$cases/reblocked_32.hex" -intel -obs=32 2> /dev/null || fail "srec_cat could not re-block the image"
    grep -q '^:20' "$cases/reblocked_32.hex" || fail "no 32-byte records in the re-blocked image"

    # The data of a file as Python's IntelHex or srecord reads it: "AAAAAAAA BB" per byte.
    intelhex_bytes() {
        /usr/bin/python3 -c '
import sys
from intelhex import IntelHex
data = IntelHex(sys.argv[1]).todict()
for a in sorted(k for k in data if isinstance(k, int)): print("%08X %02X" % (a, data[a]))' "$1"
    }
    srecord_bytes() { srec_cat "$1" -intel -o "$tmp/srec.hex" -intel 2> /dev/null && intelhex_bytes "$tmp/srec.hex"; }
    # The readers take neither white space (after a record, or on a line of its own) nor a
    # byte-order mark: they read the file without them.
    plain_copy() { sed -e '1s/^\xef\xbb\xbf//' -e 's/[ \t]*\r\?$//' "$1" > "$tmp/plain.hex"; echo "$tmp/plain.hex"; }

    # name | reader that judges the data | zel-flash's verdict ("ok" or the reason) | readers refuse it too
    while IFS='|' read -r name reader verdict refused; do
        file=$cases/$name.hex
        rm -f "$flash"
        run present --image "$file"
        if [ "$verdict" = ok ]; then
            expect_status 0
            case $reader in
                intelhex) intelhex_bytes "$file" > "$tmp/expected" ;;
                plain) intelhex_bytes "$(plain_copy "$file")" > "$tmp/expected" ;;
                srecord) srecord_bytes "$file" > "$tmp/expected" ;;
            esac
            [ -s "$tmp/expected" ] || fail "$name: the reader found no data"
            cmp -s "$tmp/expected" "$flash" || fail "$name: the flash differs from what $reader reads ($(wc -l < "$flash") bytes written)"
        else
            expect_status 1
            expect_in "$err" "$name.hex: $verdict"
            [ -e "$flash" ] && fail "$name: a device was looked at"
            if [ -n "$refused" ]; then
                /usr/bin/python3 -c 'import sys; from intelhex import IntelHex; IntelHex(sys.argv[1])' "$file" 2> /dev/null && fail "$name: IntelHex takes it"
            fi
            if [ "$refused" = refused ]; then
                srec_info "$file" -intel > /dev/null 2>&1 && fail "$name: srec_info takes it"
            elif [ "$refused" = doubted ]; then
                srec_cat "$file" -intel -o /dev/null -intel > /dev/null 2> "$tmp/srec.err"
                [ $? -ne 0 ] || [ -s "$tmp/srec.err" ] || fail "$name: srecord takes it without a warning"
            fi
        fi
    done <<'TABLE'
crlf|intelhex|ok|
lf|intelhex|ok|
cr|intelhex|ok|
upper|intelhex|ok|
blank_at_end|intelhex|ok|
blank_between|intelhex|ok|
trailing_space|plain|ok|
byte_order_mark|plain|ok|
types_02_03|srecord|ok|
types_04_05|srecord|ok|
long_in_segment|srecord|ok|
long_linear|intelhex|ok|
reblocked_32|intelhex|ok|
only_end_of_file||no data to write|
end_of_file_with_data||line 41: end-of-file record (type 0x01) with 1 data byte instead of 0|refused
linear_address_of_one_byte||line 1: extended linear address record (type 0x04) with 1 data byte instead of 2|refused
type_0A||line 4: unknown record type 0x0A|refused
stray_character||line 3: 'g' at column 12 is not a hex digit|refused
address_field||line 1: extended linear address record (type 0x04) with address field 0x0010, not zero|refused
overlap||line 3: data at address 0x00000108 overlaps the data of line 2|doubted
two_start_addresses||line 3: a second start address, different from the one of line 2|doubted
text_after_end||line 42: text after the end-of-file record|
TABLE
    # The re-blocked firmware leaves the same flash as the built-in one, and says what it split.
    run present --check-image "$cases/reblocked_32.hex"
    expect_status 0
    records=$(grep -c '^:' "$cases/reblocked_32.hex")
    split=$(grep -cE '^:(1[89A-F]|[2-9A-F][0-9A-F])' "$cases/reblocked_32.hex") # more than 23 data bytes
    expect_in "$out" "a valid image of $records records, $split of them split to fit one command ("
    image_bytes > "$tmp/expected"
    rm -f "$flash"
    run present --image "$cases/reblocked_32.hex"
    expect_status 0
    cmp -s "$tmp/expected" "$flash" || fail "reblocked_32: the flash differs from the built-in image's"
    mkdir "$tmp/dir.hex"
    run present --image "$tmp/dir.hex"
    expect_status 1
    expect_in "$err" "dir.hex: is a directory"
    ;;

image_pipe)
    # An image piped in, from a FIFO or a process substitution, is read to its end.
    image_bytes > "$tmp/expected"
    check_flash() { expect_status 0; cmp -s "$tmp/expected" "$flash" || fail "$1: the flash differs from the image"; rm -f "$flash"; }
    cat "$image" | ZEL_STANDIN=present timeout 60 "$bin" --image - > "$out" 2> "$err"
    status=$?; check_flash "--image -"
    cat "$image" | ZEL_STANDIN=present timeout 60 "$bin" --image /dev/stdin > "$out" 2> "$err"
    status=$?; check_flash "/dev/stdin"
    ZEL_STANDIN=present timeout 60 "$bin" --image <(cat "$image") > "$out" 2> "$err"
    status=$?; check_flash "process substitution"
    mkfifo "$tmp/fifo"
    cat "$image" > "$tmp/fifo" &
    ZEL_STANDIN=present timeout 60 "$bin" --image "$tmp/fifo" > "$out" 2> "$err"
    status=$?; check_flash "FIFO"
    wait
    head -c 5000 "$image" | ZEL_STANDIN=present timeout 60 "$bin" --check-image - > "$out" 2> "$err"
    status=$?
    expect_status 1
    expect_in "$err" "standard input: line "
    head -c 70M /dev/zero | ZEL_STANDIN=present timeout 60 "$bin" --check-image - > "$out" 2> "$err"
    status=$?
    expect_status 1
    expect_in "$err" "standard input: larger than 64 MiB"
    ;;

image_changed)
    # The file is cut short and then rewritten with another firmware while it is being written:
    # the device gets the image that was checked.
    image_bytes > "$tmp/expected"
    other=$(dirname "$image")/QH_ZEL_fw_v10_220322.hex
    for change in truncate overwrite; do
        rm -f "$flash"; : > "$out"
        cp "$image" "$tmp/fw.hex"
        ZEL_STANDIN=latency:3 "$bin" --image "$tmp/fw.hex" > "$out" 2> "$err" &
        pid=$!
        for _ in $(seq 200); do grep -q "Progress:" "$out" && break; sleep 0.05; done
        grep -q "Progress:" "$out" || fail "$change: programming never started"
        if [ $change = truncate ]; then
            : > "$tmp/fw.hex"
            sleep 0.5
            cat "$other" > "$tmp/fw.hex"
        else
            dd if="$other" of="$tmp/fw.hex" conv=notrunc status=none
        fi
        wait "$pid"
        status=$?
        drop_debug_banner
        expect_status 0
        expect_in "$out" "up-to-date"
        cmp -s "$tmp/expected" "$flash" || fail "$change: the flash differs from the image that was checked"
    done
    ;;

early_json)
    # Every run that ends before a device is written ends in one JSON outcome line with the reason,
    # beside the message on stderr and the exit status.
    head -n 40 "$image" > "$tmp/bad.hex"
    cp "$image" "$tmp/fw.hex"
    while IFS='|' read -r scenario args code outcome reason; do
        # shellcheck disable=SC2086
        run "$scenario" --json $args
        expect_status "$code"
        [ "$(head -c 11 "$err")" = "zel-flash: " ] || fail "'$args': no message on stderr"
        expect_in "$err" "$reason"
        /usr/bin/python3 - "$out" "$outcome" "$reason" <<'PY' || fail "'$args': $(cat "$out")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
events = [json.loads(line) for line in lines]
last = events[-1]
assert [e["event"] for e in events].count("outcome") == 1, lines
assert last["event"] == "outcome" and last["outcome"] == sys.argv[2], last
assert sys.argv[3] in last["reason"], last
PY
    done <<TABLE
present|--frobnicate|2|badUsage|unknown option '--frobnicate'
present|--image $tmp/bad.hex|1|invalidImage|bad.hex: line 40: the last record is not the end-of-file record
present|--image $tmp/missing.hex|1|invalidImage|missing.hex: no such file
devices:2|--serial ZELSIM7|1|noDevice|no device found with serial "ZELSIM7"
absent|--all|1|noDevice|no device found
devices:2||2|severalDevices|several ZEL bootloaders are connected
present|--log $tmp/no/such/dir/log|1|logUnwritable|cannot open the log file
present|--log $tmp|1|logUnwritable|is a directory
present|--image $tmp/fw.hex --log $tmp/fw.hex|2|badUsage|--log names the image file
absent|--device /dev/hidraw9|1|noDevice|no device found at "/dev/hidraw9"
TABLE
    ;;

log_problems)
    # A log that cannot be written is named on stderr and in JSON; the update still goes on.
    run present --json --log /dev/full
    expect_status 0
    expect_in "$err" "zel-flash: warning: cannot write the log file /dev/full"
    [ "$(grep -c '"event":"warning"' "$out")" -eq 1 ] || fail "not one JSON warning line: $(head -c 400 "$out")"
    expect_json_outcome succeeded
    [ "$(grep -c 'cannot write the log file' "$err")" -eq 1 ] || fail "the warning was not given once"
    # The image is never appended to, under any of its names.
    cp "$image" "$tmp/fw.hex"
    ln -s "$tmp/fw.hex" "$tmp/link.hex"
    for log in "$tmp/fw.hex" "$tmp/link.hex" "$tmp/../$(basename "$tmp")/fw.hex"; do
        rm -f "$flash"
        run present --image "$tmp/fw.hex" --log "$log"
        expect_status 2
        expect_in "$err" "--log names the image file"
        [ -e "$flash" ] && fail "$log: a device was looked at"
    done
    cmp -s "$image" "$tmp/fw.hex" || fail "the image was changed"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "PASS [$case_name]"
[ "$failures" -eq 0 ]
