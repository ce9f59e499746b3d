#!/usr/bin/env bash
# zel-flash as built for users (the system's hidapi) against ZEL bootloaders emulated behind
# Linux hidraw nodes (umockdev): one case per ctest entry.
# Usage: zel_flash_hidraw.sh CASE ZEL_FLASH IMAGE_HEX
# QHZEL_HIDRAW_FAULT adds its options to every emulated device (--bad-crc: a broken device, with
# which every case that exchanges frames must fail; "broken" runs on one itself).
set -u
case_name=$1
bin=$2
image=$3
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/out
err=$tmp/err
log=$tmp/reports.log
flash=$tmp/flash
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
expect_status() { [ "$status" -eq "$1" ] || fail "exit $status, expected $1 (stderr: $(head -c 600 "$err"))"; }
expect_in() { grep -qF -- "$2" "$1" || fail "'$2' not in $(basename "$1"): $(head -c 600 "$1")"; }
expect_not_in() { grep -qF -- "$2" "$1" && fail "'$2' in $(basename "$1")"; }
check() { /usr/bin/python3 "$here/check_frames.py" "$log" "${checked_image:-$image}" "$@" || fail "frames: see above"; }

# The cases about choosing and answering write a small image: the firmware's first 40 lines.
small_image() {
    checked_image=$tmp/small.hex
    head -n 40 "$image" > "$checked_image"
    printf ':00000001FF\r\n' >> "$checked_image"
}

# device [DEVICE OPTIONS] -- ZEL-FLASH ARGS: runs zel-flash on the emulated devices, in $locale
# (a user's UTF-8 one unless set), stdout on a pipe. Sets status and seconds.
device() {
    local options=()
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    rm -f "$log" "$flash".*
    local t0; t0=$(now)
    # shellcheck disable=SC2086
    LC_ALL=$locale timeout 60 /usr/bin/python3 "$here/zel_hidraw_device.py" ${QHZEL_HIDRAW_FAULT:-} \
        --log "$log" --flash "$flash" "${options[@]}" -- "${runner[@]}" "$bin" "$@" 2> "$err" | cat > "$out"
    status=${PIPESTATUS[0]}
    seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
    sed -i '/^JUCE v[0-9.]*$/d' "$err"
}

runner=()
locale=C.UTF-8
two=(--device ZEL0001 Quorvenhall "ZEL Bootloader" --device ZEL0002 Quorvenhall "ZEL Bootloader")

case $case_name in
list)
    # Strings as the kernel hands them over: UTF-8, here with a non-ASCII letter, and a product
    # string with an escape sequence and a tab.
    device --device ZEL0001 "Quörvenhall" "ZEL Bootloader" --device ZEL0002 "Quorvenhall" $'ZEL\e[31m\tBoot' -- --list
    expect_status 0
    [ "$(wc -l < "$out")" -eq 2 ] || fail "expected two devices: $(cat -v "$out")"
    expect_in "$out" '1. /dev/hidraw0  serial "ZEL0001"  manufacturer "Quörvenhall"  product "ZEL Bootloader"'
    expect_in "$out" '2. /dev/hidraw1  serial "ZEL0002"  manufacturer "Quorvenhall"  product "ZEL??Boot"'
    expect_not_in "$out" "(none)"
    # The kernel's strings are UTF-8 whatever the locale; the output is UTF-8 too.
    locale=C device --device ZEL0001 "Quörvenhall" "ZEL Bootloader" -- --list
    expect_status 0
    expect_in "$out" '1. /dev/hidraw0  serial "ZEL0001"  manufacturer "Quörvenhall"  product "ZEL Bootloader"'
    ;;

update)
    device -- --log "$tmp/support.log"
    expect_status 0
    expect_in "$out" "up-to-date"
    [ -s "$err" ] && fail "stderr not empty: $(head -c 600 "$err")"
    # The program's own trace saw every answer once, as one report each: an answer it ignored
    # can only be the late answer to a command it sent again (under load, CheckDevice after 200 ms).
    check --flash "$flash.0" --trace "$tmp/support.log"
    echo "update took ${seconds}s"
    ;;

several)
    small_image
    device "${two[@]}" -- --serial ZEL0002 --image "$checked_image"
    expect_status 0
    check --device 1 --flash "$flash.1"
    grep -q '^W [0-9.]* 0 ' "$log" && fail "--serial ZEL0002: the other device was written to"
    device "${two[@]}" -- --all --image "$checked_image"
    expect_status 0
    expect_in "$out" "Summary:"
    check --device 0 --flash "$flash.0"
    check --device 1 --flash "$flash.1"
    ;;

all_mixed)
    # Five nodes, one update each at once: a healthy device beside a silent one, one unplugged
    # during programming, one with a wrong boot answer and a slow one. Each outcome is that
    # device's truth, and every healthy device holds exactly the image (check_frames.py and
    # Python's IntelHex on what each device received).
    small_image
    five=()
    for n in 1 2 3 4 5; do five+=(--device "ZEL000$n" Quorvenhall "ZEL Bootloader"); done
    device "${five[@]}" --device-fault 1 silent --device-fault 2 unplug-after:5 --device-fault 3 boot:5:0 \
        --device-fault 4 slow:3 -- --all --json --image "$checked_image"
    expect_status 1
    check --device 0 --flash "$flash.0"
    check --device 4 --flash "$flash.4"
    check --device 2 --unplugged
    for n in 1 3; do
        grep -q "^C [0-9.]* $n [23] " "$log" && fail "device $n was erased or written to"
        [ -s "$flash.$n" ] && fail "device $n holds data"
    done
    /usr/bin/python3 - "$out" <<'PY' || fail "outcomes: $(grep -v progress "$out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
got = {e["device"]: e["outcome"] for e in events if e["event"] == "outcome"}
assert got == {"/dev/hidraw0": "succeeded", "/dev/hidraw1": "commandUnanswered", "/dev/hidraw2": "disconnected",
               "/dev/hidraw3": "wrongBootInformation", "/dev/hidraw4": "succeeded"}, got
assert events[-1]["event"] == "summary" and events[-1]["succeeded"] == 2 and events[-1]["failed"] == 3, events[-1]
PY
    ;;

ports)
    # Two units on ports 1 and 3 of a hub on port 2, as udev names the USB devices.
    small_image
    hub=("${two[@]}" --port 1-2.1 --port 1-2.3)
    device "${hub[@]}" -- --list
    expect_status 0
    expect_in "$out" '1. /dev/hidraw0  serial "ZEL0001"  manufacturer "Quorvenhall"  product "ZEL Bootloader"  port "1-2.1"'
    expect_in "$out" '2. /dev/hidraw1  serial "ZEL0002"  manufacturer "Quorvenhall"  product "ZEL Bootloader"  port "1-2.3"'
    device "${hub[@]}" -- --list-tsv
    expect_status 0
    [ "$(cut -f 1,5 "$out")" = $'/dev/hidraw0\t1-2.1\n/dev/hidraw1\t1-2.3' ] || fail "--list-tsv: $(cat -A "$out")"
    # --port chooses the unit: only it is written, and every JSON line and the log name its port.
    device "${hub[@]}" -- --port 1-2.3 --json --log "$tmp/support.log" --image "$checked_image"
    expect_status 0
    check --device 1 --flash "$flash.1"
    grep -q '^W [0-9.]* 0 ' "$log" && fail "--port 1-2.3: the unit on 1-2.1 was written to"
    /usr/bin/python3 - "$out" <<'PY' || fail "JSON lines without the port: $(head -c 600 "$out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert events and all(e["port"] == "1-2.3" and e["device"] == "/dev/hidraw1" for e in events), events[:3]
assert events[-1]["outcome"] == "succeeded", events[-1]
PY
    grep -q '^=== zel-flash .*, device /dev/hidraw1, serial "ZEL0002", port 1-2.3$' "$tmp/support.log" \
        || fail "the log's header does not name the port: $(head -n 1 "$tmp/support.log")"
    device "${hub[@]}" -- --port 1-2.2
    expect_status 1
    expect_in "$err" 'no device found in port "1-2.2"'
    grep -q '^W ' "$log" && fail "--port 1-2.2: a unit was written to"
    ;;

station)
    # A station on three ports of a hub, its units sharing one serial: two present at the start,
    # the third plugged in while they are written. Each arrival is a unit, written, and named by
    # its port; the serial is named in a warning. Two units without a serial are two units too.
    small_image
    one=(--device ZEL0001 Quorvenhall "ZEL Bootloader")
    device "${one[@]}" "${one[@]}" "${one[@]}" --port 1-2.1 --port 1-2.2 --port 1-2.3 --plug-in 2 300 \
        -- --all --wait 2 --json --image "$checked_image"
    expect_status 0
    for n in 0 1 2; do check --device $n --flash "$flash.$n"; done
    /usr/bin/python3 - "$out" <<'PY' || fail "one serial: $(grep -v progress "$out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
units = [(u["unit"], u["port"], u["serial"], u["outcome"]) for u in events[-1]["units"]]
assert units == [(1, "1-2.1", "ZEL0001", "succeeded"), (2, "1-2.2", "ZEL0001", "succeeded"), (3, "1-2.3", "ZEL0001", "succeeded")], units
warnings = [e["text"] for e in events if e["event"] == "warning"]
assert len(warnings) == 1 and '"ZEL0001"' in warnings[0], warnings
PY
    none=(--device "" Quorvenhall "ZEL Bootloader")
    device "${none[@]}" "${none[@]}" --port 1-2.1 --port 1-2.3 -- --all --wait 1 --image "$checked_image"
    expect_status 0
    for n in 0 1; do check --device $n --flash "$flash.$n"; done
    grep -qE '^  1 +/dev/hidraw0 +1-2\.1 +succeeded ' "$out" && grep -qE '^  2 +/dev/hidraw1 +1-2\.3 +succeeded ' "$out" \
        || fail "no serial: the summary's rows: $(cat "$out")"
    expect_in "$out" "unit 2 on 1-2.3: Programming..."
    ;;

hotplug)
    # Plugged in while zel-flash waits for its port: the udev monitor's word (through umockdev's
    # emulated netlink socket) brings the update; the unit then holds the image.
    small_image
    device --port 1-2.3 --plug-in 0 400 -- --wait 20 --port 1-2.3 --image "$checked_image" --verbose
    expect_status 0
    check --flash "$flash.0"
    expect_in "$err" "zel-flash: watching for bootloaders: the udev monitor"
    plugged=$(awk '/^P / { print $2; exit }' "$log")
    first=$(awk '/^W / { print $2; exit }' "$log")
    [ -n "$plugged" ] && awk -v p="$plugged" -v w="${first:-0}" 'BEGIN { exit !(w > p) }' \
        || fail "written before it was plugged in (plugged ${plugged:-never}, first write ${first:-none})"
    echo "plugged in at ${plugged}s, first frame at ${first}s"
    ;;

unplug)
    # Gone at the 101st program command: the write fails with ENODEV, reads with EIO, the node
    # hangs up and the device leaves sysfs, its removal told by udev.
    device --unplug-after 100 -- --json
    expect_status 1
    check --unplugged
    expect_not_in "$out" '"outcome":"succeeded"'
    expect_not_in "$out" "up-to-date"
    tail -n 1 "$out" | grep -q '"outcome":"disconnected"' || fail "not the disconnected outcome at the end: $(tail -n 2 "$out")"
    expect_in "$err" "zel-flash: the ZEL was disconnected during programming, after "
    expect_in "$err" "Reconnect it in its bootloader"
    records=$(grep -o '"records":[0-9]*' "$out" | cut -d: -f2 | sort -n | tail -n 1)
    [ "${records:-0}" -le 200 ] || fail "$records records reported written, only 200 were taken"
    # At the removal, not after the command's 10 s schedule.
    awk -v s="$seconds" 'BEGIN { exit !(s < 8) }' || fail "the removal was told after ${seconds}s: its schedule ran out first"
    echo "unplugged: $(tail -n 1 "$out"), $(cat "$err"), ${seconds}s"
    ;;

no_access)
    # A node without the udev rule is root's alone; the program runs as another user (nobody,
    # when the test runs as root). The hint names the rule where it is: installed, in the source
    # tree the program was built in, or neither. As root each is shown in a mount namespace of its
    # own, with the system's rule folder replaced; otherwise the machine's own case only.
    source_rule=$(cd "$here/../.." && pwd)/dist/linux/70-qh-zel-bootloader.rules
    # hint WHERE: runs the program and checks its hint for a rule that is WHERE.
    hint() {
        device --no-access --
        expect_status 1
        expect_in "$err" "could not be opened"
        expect_in "$err" "/dev/hidraw0"
        expect_in "$err" "sudo udevadm control --reload && sudo udevadm trigger"
        grep -q '^W ' "$log" && fail "$1: the node was written to"
        case $1 in
            installed) expect_in "$err" "The udev rule /usr/lib/udev/rules.d/70-qh-zel-bootloader.rules is installed; reload udev" ;;
            tree) expect_in "$err" "sudo cp $2 /etc/udev/rules.d/" ;;
            neither) expect_in "$err" "Install the udev rule 70-qh-zel-bootloader.rules (it comes with the QH ZEL Updater" ;;
        esac
        echo "$1: $(tr "\n" " " < "$err")"
        [ "$1" = installed ] || expect_not_in "$err" "is installed"
        [ "$1" = tree ] || expect_not_in "$err" "dist/linux"
    }
    if [ "$(id -u)" -eq 0 ]; then
        # Copies that user can reach wherever the build lies (a home folder is closed to others):
        # one in a tree of its own (build/ beside dist/linux/), one elsewhere.
        chmod 755 "$tmp"
        mkdir -p "$tmp/tree/build" "$tmp/tree/dist/linux" "$tmp/rules/installed" "$tmp/rules/none"
        cp "$bin" "$tmp/tree/build/zel-flash"
        cp "$bin" "$tmp/zel-flash"
        cp "$source_rule" "$tmp/tree/dist/linux/"
        cp "$source_rule" "$tmp/rules/installed/"
        for where in installed tree neither; do
            rules=$tmp/rules/none
            bin=$tmp/zel-flash
            [ "$where" = installed ] && rules=$tmp/rules/installed
            [ "$where" = tree ] && bin=$tmp/tree/build/zel-flash
            runner=(unshare -m sh -c 'for d in /usr/lib/udev/rules.d /lib/udev/rules.d /etc/udev/rules.d; do
                                          [ -d "$d" ] && { mount --bind "$0" "$d" || exit 99; }; done
                                      exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"' "$rules")
            hint "$where" "$tmp/tree/dist/linux/70-qh-zel-bootloader.rules"
        done
    else
        where=neither
        for d in /usr/lib/udev/rules.d /lib/udev/rules.d /etc/udev/rules.d; do
            [ -f "$d/70-qh-zel-bootloader.rules" ] && where=installed
        done
        [ "$where" = neither ] && [ "$(readlink -f "$(dirname "$bin")/..")" = "$(readlink -f "$here/../..")" ] && where=tree
        hint "$where" "$source_rule"
    fi
    ;;

twice)
    # The 7th command's answer (a program command) queued twice before the program reads: two
    # reads, one report each; the second is a stray answer the engine must let pass.
    small_image
    device --twice 7 -- --log "$tmp/support.log" --image "$checked_image"
    expect_status 0
    check --flash "$flash.0"
    expect_in "$tmp/support.log" " <- ignored Program"
    [ "$(grep -c '^R ' "$log")" -eq "$(($(grep -c '^C [0-9.]* 0 [123] ' "$log") + 1))" ] || fail "not one read per answer queued"
    awk '$1 == "R" && prev == $4 { found = 1 } $1 == "R" { prev = $4 } END { exit !found }' "$log" \
        || fail "the answer queued twice was not read twice in a row"
    # The first CheckDevice answered 600 ms late: the program sends it again after 200 ms, the
    # device answers both, and the late answer is ignored. Legitimate, and judged as such: the
    # only answer ignored is to a command the device received again. The whole image, so that the
    # update still runs when the late answer comes.
    checked_image=$image
    device --late 1 600 -- --log "$tmp/late.log"
    expect_status 0
    check --flash "$flash.0" --trace "$tmp/late.log"
    [ "$(grep -c '^C [0-9.]* 0 1 ' "$log")" -ge 2 ] || fail "CheckDevice was not sent again while its answer was late"
    expect_in "$tmp/late.log" " <- ignored CheckDevice"
    ;;

two_updaters)
    # Two zel-flash on one ZEL, started at once, then the second while the first is programming:
    # exactly one writes, the other ends at once with busy and writes nothing, and the device
    # received one whole update and holds the image. Judged by the device's log and flash.
    for start in at_once while_programming; do
        if [ "$start" = at_once ]; then
            wait_for_first=true
        else
            wait_for_first='until grep -q "\"records\":[1-9]" "$T/a.out" 2>/dev/null || ! kill -0 $a 2>/dev/null; do sleep 0.05; done'
        fi
        rm -f "$tmp"/[ab].*
        runner=(env T="$tmp" bash -c '"$0" "$@" > "$T/a.out" 2> "$T/a.err" & a=$!; '"$wait_for_first"'
            "$0" "$@" > "$T/b.out" 2> "$T/b.err"; echo $? > "$T/b.status"; wait $a; echo $? > "$T/a.status"')
        device -- --json
        runner=()
        expect_status 0
        statuses=$(cat "$tmp/a.status" "$tmp/b.status" | sort | tr '\n' ' ')
        [ "$statuses" = "0 1 " ] || fail "$start: exit statuses $statuses, expected one 0 and one 1"
        for who in a b; do
            if [ "$(cat "$tmp/$who.status")" = 1 ]; then
                tail -n 1 "$tmp/$who.out" | grep -q '"outcome":"busy"' || fail "$start: not busy at the end: $(tail -n 1 "$tmp/$who.out")"
                expect_in "$tmp/$who.err" "zel-flash: another updater is writing to this ZEL"
                grep -q '"records":[1-9]' "$tmp/$who.out" && fail "$start: the busy one reported records"
            else
                tail -n 1 "$tmp/$who.out" | grep -q '"outcome":"succeeded"' || fail "$start: no success: $(tail -n 1 "$tmp/$who.out")"
            fi
        done
        [ "$start" = while_programming ] && ! grep -q '"outcome":"busy"' "$tmp/b.out" && fail "the one started second was not the busy one"
        check --flash "$flash.0"
        echo "$start: $(cat "$tmp/a.status") and $(cat "$tmp/b.status"), ${seconds}s"
    done
    ;;

broken)
    # A device whose every answer carries a wrong CRC: frames go both ways, the program reads
    # each answer, finds its CRC wrong, and ends with the unanswered command, nothing written.
    QHZEL_HIDRAW_FAULT='' device --bad-crc -- --log "$tmp/support.log"
    expect_status 1
    expect_in "$err" "zel-flash: There was no response from device"
    expect_not_in "$out" "up-to-date"
    grep -q '^C [0-9.]* 0 1 ' "$log" || fail "the device received no CheckDevice command"
    grep -q '^C [0-9.]* 0 [235] ' "$log" && fail "a command after CheckDevice reached the device"
    # What the program read, decoded as it arrived: whole frames, every one with a bad CRC.
    reads=$(/usr/bin/python3 - "$log" "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from zel_hidraw_device import FrameDecoder
decoder, good, bad = FrameDecoder(), 0, 0
for line in open(sys.argv[1], encoding="ascii"):
    kind, _, device, *rest = line.split()
    if kind == "R" and device == "0":
        for byte in bytes.fromhex(rest[0]):
            result = decoder.push(byte)
            if result is not None:
                good, bad = good + result[0], bad + (not result[0])
print(good, bad)
PY
)
    [ "${reads% *}" = 0 ] && [ "${reads#* }" -gt 0 ] || fail "expected answers read with bad CRCs only, found (good bad): $reads"
    grep -q ' -> ' "$tmp/support.log" || fail "the support log shows no frame written"
    grep -q ' <- ' "$tmp/support.log" && fail "the support log shows a frame taken despite its CRC: $(grep -m 1 ' <- ' "$tmp/support.log")"
    echo "broken: $(cat "$err"), ${reads#* } answers read with bad CRCs, ${seconds}s"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "PASS [$case_name]"
[ "$failures" -eq 0 ]
