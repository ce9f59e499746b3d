#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs them, each on one core:
# the short runs side by side, the long ones one after another.
#   tools/fuzz/run.sh short [FUZZER...]             each fuzzer for QHZEL_FUZZ_SECONDS (60) seconds,
#                                                   then the engine corpus on the real threads under TSan
#   tools/fuzz/run.sh long [EXECUTIONS] [FUZZER...] each fuzzer for EXECUTIONS runs (10000000)
#   tools/fuzz/run.sh coverage [FUZZER...]          line coverage of the code under test by the
#                                                   seeds plus build-fuzz/fuzz-corpus (no sanitizers)
# Fuzzers: frame_decoder hex_reader engine (default: all). Exits non-zero on any finding; the
# input that shows it is left in build-fuzz/fuzz-artifacts/<fuzzer>/. New corpus entries go to
# build-fuzz/fuzz-corpus/<fuzzer>/, never into the committed seeds (tests/fuzz/corpus/<fuzzer>/).
set -euo pipefail
cd "$(dirname "$0")/../.."

mode=${1:-}
case "$mode" in
    short|coverage) shift ;;
    long)
        shift
        runs=10000000
        if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
        ;;
    *) echo "usage: $0 short [FUZZER...] | long [EXECUTIONS] [FUZZER...] | coverage [FUZZER...]" >&2; exit 2 ;;
esac

fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(frame_decoder hex_reader engine)
for f in "${fuzzers[@]}"; do
    case "$f" in frame_decoder|hex_reader|engine) ;; *) echo "unknown fuzzer: $f" >&2; exit 2 ;; esac
done

builddir=${QHZEL_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${QHZEL_FUZZ_SECONDS:-60}

# clang 14, and libclang-rt-14-dev with libFuzzer and clang's ASan, UBSan and TSan runtimes.
tools/debian-packages.sh clang libclang-rt-14-dev
source tools/build-env.sh

targets=()
suffix=""
[ "$mode" = coverage ] && suffix=_cov
for f in "${fuzzers[@]}"; do targets+=("fuzz_$f$suffix"); done
[ "$mode" = short ] && targets+=(fuzz_engine_replay_tsan)

CC=clang CXX=clang++ cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQHZEL_BUILD_FUZZERS=ON -DQHZEL_BUILD_TESTS=ON > /dev/null
cmake --build "$builddir" -j 2 --target "${targets[@]}"

if [ "$mode" = coverage ]; then
    out=$builddir/fuzz-coverage
    rm -rf "$out"
    mkdir -p "$out"
    for f in "${fuzzers[@]}"; do
        binary=$builddir/tests/fuzz/fuzz_${f}_cov
        mkdir -p "$builddir/fuzz-corpus/$f"
        # Each input once, given as files, a batch per process.
        find "$builddir/fuzz-corpus/$f" "tests/fuzz/corpus/$f" -type f -print0 \
            | LLVM_PROFILE_FILE="$out/$f-%p.profraw" xargs -0 -n 500 "$binary" > "$out/$f.log" 2>&1 \
            || echo "$f: an input failed here (see $out/$f.log); the long runs judge findings"
        llvm-profdata merge -sparse "$out/$f"-*.profraw -o "$out/$f.profdata"

        case "$f" in
            frame_decoder) sources=(device/FrameCodec.cpp) ;;
            hex_reader) sources=(firmware/HexImageReader.cpp) ;;
            engine) sources=(device/BootLoader.cpp device/HidPort.cpp device/FrameCodec.cpp firmware/HexImageReader.cpp) ;;
        esac

        echo "== $f"
        llvm-cov report "$binary" -instr-profile="$out/$f.profdata" "${sources[@]}"
    done

    exit 0
fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# summary_of FUZZER: where fuzz_one leaves its line, which ends in "ok" unless it found something.
summary_of() { echo "$builddir/fuzz-logs/$1-$mode.summary"; }

# fuzz_one FUZZER: one fuzzer's run, one process on one core.
fuzz_one() {
    local f=$1
    local corpus=$builddir/fuzz-corpus/$f
    local artifacts=$builddir/fuzz-artifacts/$f
    local log=$builddir/fuzz-logs/$f-$mode.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    rm -f "$(summary_of "$f")"

    local limit
    if [ "$mode" = short ]; then
        limit=(-max_total_time="$seconds")
    else
        limit=(-runs="$runs")
    fi

    # Engine scripts beyond 256 operations only get slower, not more interesting.
    [ "$f" = engine ] && limit+=(-max_len=256)

    local args=("${limit[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$f")
    echo "== $f: $builddir/tests/fuzz/fuzz_$f ${args[*]}"
    local started=$SECONDS result=ok
    "$builddir/tests/fuzz/fuzz_$f" "${args[@]}" > "$log" 2>&1 || result="FINDING (see $log)"
    local elapsed=$((SECONDS - started))

    local done_line executed speed cov features units
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$done_line")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$done_line")
    units=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<< "$done_line")
    printf '%-14s executions %-10s time %6ss  exec/s %-7s cov %-6s ft %-6s corpus %-10s %s\n' \
        "$f" "${executed:-?}" "$elapsed" "${speed:-?}" "${cov:-?}" "${features:-?}" "${units:-?}" "$result" \
        > "$(summary_of "$f")"
    [ "$result" = ok ] || tail -40 "$log"
}

status=0
summary=()
if [ "$mode" = short ]; then
    # Timed runs side by side, one per core: each still fuzzes for its full time.
    for f in "${fuzzers[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 0.2; done
        fuzz_one "$f" &
    done
    wait
else
    for f in "${fuzzers[@]}"; do fuzz_one "$f"; done
fi
for f in "${fuzzers[@]}"; do
    line=$(cat "$(summary_of "$f")" 2> /dev/null || echo "$f: no result")
    summary+=("$line")
    [[ "$line" == *" ok" ]] || status=1
done

if [ "$mode" = short ]; then
    # The engine's corpus on its own worker thread and timer, for data races.
    echo "== engine corpus on the real threads (ThreadSanitizer)"
    if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$builddir/tests/fuzz/fuzz_engine_replay_tsan"; then
        summary+=("engine replay under ThreadSanitizer: ok")
    else
        summary+=("engine replay under ThreadSanitizer: FAILED")
        status=1
    fi
fi

echo
printf '%s\n' "${summary[@]}"
exit $status
