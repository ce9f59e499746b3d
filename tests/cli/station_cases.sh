#!/usr/bin/env bash
# zel-flash --all (--wait) on the stand-in, as a production station meets its units: one case per
# ctest entry, each judged by what every device holds (the stand-in's flash files against the
# image read here), by its calls and by the summary's rows.
# Usage: station_cases.sh CASE ZEL_FLASH_STANDIN IMAGE_HEX
set -u
case_name=$1
bin=$2
image=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/out
err=$tmp/err
flash=$tmp/flash
calls=$tmp/calls
export ZEL_STANDIN_FLASH_FILE=$flash ZEL_STANDIN_CALLS_FILE=$calls
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

source "$(dirname "$0")/image_bytes.sh"

# A small image keeps each unit's update short: the firmware's first 40 lines.
head -n 40 "$image" > "$tmp/small.hex"
printf ':00000001FF\r\n' >> "$tmp/small.hex"
image_bytes "$tmp/small.hex" > "$tmp/expected"

# station SCENARIO ARGS...: zel-flash --all --json --image small.hex ARGS on the stand-in.
station() {
    local scenario=$1; shift
    rm -f "$flash" "$flash".* "$calls"
    ZEL_STANDIN=$scenario timeout 80 "$bin" --all --json --image "$tmp/small.hex" "$@" 2> "$err" | cat > "$out"
    status=${PIPESTATUS[0]}
    sed -i '/^JUCE v[0-9.]*$/d' "$err"
}

expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1 (stderr: $(head -c 400 "$err"))"; }
expect_holds_image() { cmp -s "$tmp/expected" "$1" || fail "$2: $(basename "$1") does not hold the image ($(wc -l < "$1" 2> /dev/null) bytes)"; }
expect_calls() { grep -qx "$1" "$calls" || fail "$2: expected '$1' among the calls: $(tr '\n' ' ' < "$calls")"; }

# expect_units WHAT "OUTCOME@PATH ..." [SERIAL]: the summary's units in arrival order, each with its
# own outcome line before the summary, and a warning naming SERIAL when given (none otherwise).
expect_units() {
    /usr/bin/python3 - "$out" "$2" "${3:-}" <<'PY' || fail "$1: $(grep -v '"progress"' "$out" | tail -n 6)"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
wanted = [w.split("@") for w in sys.argv[2].split()]
summary = events[-1]
assert summary["event"] == "summary", summary
units = [[u["outcome"], u["device"]] for u in summary["units"]]
assert units == wanted, units
assert [u["unit"] for u in summary["units"]] == list(range(1, len(wanted) + 1)), summary
outcomes = [[e["outcome"], e["device"]] for e in events if e["event"] == "outcome"]
assert sorted(outcomes) == sorted(wanted), outcomes
warnings = [e for e in events if e["event"] == "warning"]
if sys.argv[3]:
    assert len(warnings) == 1 and '"%s"' % sys.argv[3] in warnings[0]["text"], warnings
else:
    assert warnings == [], warnings
PY
}

p0=devicesim:zel-bootloader/0
p1=devicesim:zel-bootloader/1

case $case_name in
station_shared_serial)
    # Two units with one serial, present at once, and the second plugged in while the first is
    # being written: both are written, and the serial is named.
    while IFS='|' read -r what scenario; do
        station "$scenario" --wait 1
        expect_status 0 "$what"
        expect_holds_image "$flash.0" "$what"; expect_holds_image "$flash.1" "$what"
        expect_units "$what" "succeeded@$p0 succeeded@$p1" ZELSIM0
        grep -q 'have the same serial "ZELSIM0"' "$err" || fail "$what: no warning on stderr: $(cat "$err")"
    done <<TABLE
at once|devices:2,device-serial:1:0
one after the other|latency:10,devices:2,device-serial:1:0,device-appear-after:1:100
TABLE
    # One after the other on one node, the next unit plugged in after the settle time: written.
    station devices:1,device-swap:0:1500 --wait 3 --settle 1
    expect_status 0 "swapped after the settle time"
    expect_holds_image "$flash.0.swapped.0" "swapped after the settle time"; expect_holds_image "$flash" "swapped after the settle time"
    expect_units "swapped after the settle time" "succeeded@$p0 succeeded@$p0"
    ;;

station_serialless_swap)
    # Units without a serial swapped on one node path, however quickly: the next one is written.
    station devices:1,no-serial:0,device-swap:0:20 --wait 3
    expect_status 0 "swap"
    expect_holds_image "$flash.0.swapped.0" "the first unit"; expect_holds_image "$flash" "the second unit"
    expect_units "swap" "succeeded@$p0 succeeded@$p0"
    ;;

station_replug)
    # Pulled during programming and plugged back after 20 ms, 200 ms and 2 s: the attempt it lost
    # ends at once and is told, the unit is written again as a new arrival, and the lost attempt
    # keeps the exit at 1.
    for back in 20 200 2000; do
        station "devices:2,device-vanish-at:0:6:$back" --wait 3
        expect_status 1 "plugged back after $back ms"
        expect_holds_image "$flash.0" "plugged back after $back ms"; expect_holds_image "$flash.1" "the other unit, $back ms"
        expect_units "plugged back after $back ms" "disconnected@$p0 succeeded@$p1 succeeded@$p0"
    done
    ;;

station_stays)
    # A unit that stays in its bootloader after the finish command is not an arrival: written once.
    station devices:1 --wait 1
    expect_status 0 "stays"
    expect_holds_image "$flash" "stays"
    expect_units "stays" "succeeded@$p0"
    expect_calls "open 1" "stays"
    ;;

station_restart)
    # A unit that restarts into its bootloader after the finish command, back with its serial on
    # its node: already updated within the settle time and not opened again; written again with
    # --settle 0, or when it has no serial to be known by.
    while IFS='|' read -r what scenario settle rows opens; do
        # shellcheck disable=SC2086
        station "$scenario" --wait 3 $settle
        expect_status 0 "$what"
        expect_holds_image "$flash" "$what"
        expect_units "$what" "$rows"
        expect_calls "open $opens" "$what"
    done <<TABLE
within the settle time|devices:1,device-restart:0:20||succeeded@$p0 alreadyUpdated@$p0|1
settle off|devices:1,device-restart:0:20|--settle 0|succeeded@$p0 succeeded@$p0|2
no serial|devices:1,no-serial:0,device-restart:0:20||succeeded@$p0 succeeded@$p0|2
TABLE
    ;;

all_listings)
    # One listing per --all run, whatever the number of units; each engine opens its path.
    for n in 1 8 32; do
        station "devices:$n"
        expect_status 0 "$n units"
        expect_calls "enumerate 1" "$n units"
        expect_calls "open $n" "$n units"
    done
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "PASS [$case_name]"
