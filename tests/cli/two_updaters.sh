#!/usr/bin/env bash
# Two zel-flash stand-in processes on one device model that they share as a hidraw node is shared
# (zel-devicesim-model): started at once, and the second while the first is programming. Exactly
# one writes; the other ends with busy and writes nothing; the device received one update and
# holds the image. Then an updater killed while programming: the next one is not blocked.
# Judged by what the model received and holds, not by either program's word.
# Usage: two_updaters.sh ZEL_DEVICESIM_MODEL ZEL_FLASH_STANDIN IMAGE_HEX
set -u
model_bin=$1
bin=$2
image=$3

tmp=$(mktemp -d)
model_pid=
trap '[ -n "$model_pid" ] && kill "$model_pid" 2> /dev/null; rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The locks of these programs live in a runtime folder of the test's own.
export XDG_RUNTIME_DIR=$tmp/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The image's data bytes, parsed here without the project's code.
source "$(dirname "$0")/image_bytes.sh"
image_bytes "$image" > "$tmp/expected"

start_model() {
    rm -rf "$tmp/model" "$tmp"/[abc].*
    mkdir "$tmp/model"
    ZEL_STANDIN=latency:2 ZEL_STANDIN_FLASH_FILE=$tmp/model/flash "$model_bin" "$tmp/model" &
    model_pid=$!
    until [ -S "$tmp/model/model.socket" ]; do
        kill -0 "$model_pid" 2> /dev/null || { fail "the model process did not start"; exit 1; }
        sleep 0.02
    done
}

# Ends the model, which then writes what it received and its flash.
stop_model() {
    kill -TERM "$model_pid"
    wait "$model_pid"
    model_pid=
}

updater() {
    ZEL_STANDIN_SHARED=$tmp/model timeout 60 "$bin" --json > "$tmp/$1.out" 2> "$tmp/$1.err"
    echo $? > "$tmp/$1.status"
}

wait_until_programming() {
    until grep -q '"records":[1-9]' "$tmp/$1.out" 2> /dev/null; do
        [ -s "$tmp/$1.status" ] && { fail "$1 ended before it programmed: $(tail -n 1 "$tmp/$1.out")"; return; }
        sleep 0.02
    done
}

# The model received one update: one check, one erase, one finish, and its flash is the image.
expect_one_update() {
    local received=$tmp/model/received.log
    for code in 1 2 5; do
        [ "$(grep -c "^C $code" "$received")" -eq 1 ] || fail "$1: $(grep -c "^C $code" "$received") commands of code $code, expected 1"
    done
    grep -q '^W .* 0$' "$received" && fail "$1: a write was refused"
    cmp -s "$tmp/expected" "$tmp/model/flash" || fail "$1: the flash differs from the image ($(wc -l < "$tmp/model/flash") bytes)"
}

expect_outcome() { # name status outcome
    [ "$(cat "$tmp/$1.status")" = "$2" ] || fail "$1 exited $(cat "$tmp/$1.status"), expected $2 ($(head -c 300 "$tmp/$1.err"))"
    tail -n 1 "$tmp/$1.out" | grep -q "\"outcome\":\"$3\"" || fail "$1: not $3 at the end: $(tail -n 1 "$tmp/$1.out")"
}

expect_busy() {
    expect_outcome "$1" 1 busy
    grep -qx "zel-flash: another updater is writing to this ZEL" "$tmp/$1.err" || fail "$1: no busy message: $(head -c 300 "$tmp/$1.err")"
    grep -q '"records":[1-9]' "$tmp/$1.out" && fail "$1: busy, yet it reported records written"
}

# At once: whichever takes the device first writes it.
start_model
updater a &
a=$!
updater b &
wait $a $!
stop_model
if [ "$(cat "$tmp/a.status")" = 0 ]; then first=a second=b; else first=b second=a; fi
expect_outcome $first 0 succeeded
expect_busy $second
expect_one_update "at once"

# The second while the first is programming.
start_model
updater a &
a=$!
wait_until_programming a
updater b
wait $a
stop_model
expect_outcome a 0 succeeded
expect_busy b
expect_one_update "while programming"

# A first one killed while it holds the device: its lock and its handle go with it.
start_model
ZEL_STANDIN_SHARED=$tmp/model "$bin" --json > "$tmp/a.out" 2> /dev/null &
victim=$!
wait_until_programming a
kill -KILL "$victim"
wait "$victim" 2> /dev/null
updater c
stop_model
expect_outcome c 0 succeeded
[ "$(grep -c '^C 2' "$tmp/model/received.log")" -eq 2 ] || fail "after the kill: not two erases"
cmp -s "$tmp/expected" "$tmp/model/flash" || fail "after the kill: the flash differs from the image"

[ "$failures" -eq 0 ] && echo "PASS"
[ "$failures" -eq 0 ]
