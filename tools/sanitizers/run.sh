#!/usr/bin/env bash
# Builds the project with a sanitizer in build-KIND and runs the unit tests under it, on a
# private X server. Any sanitizer report fails the test it happens in.
#   tools/sanitizers/run.sh thread     ThreadSanitizer
#   tools/sanitizers/run.sh address    AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer
# Extra arguments go to ctest, e.g. -R EngineTest. QHZEL_SANITIZE_BUILD_DIR overrides build-KIND.
set -euo pipefail
cd "$(dirname "$0")/../.."

kind=${1:-}
case "$kind" in
    thread|address) shift ;;
    *) echo "usage: $0 thread|address [ctest arguments]" >&2; exit 2 ;;
esac

here=$PWD/tools/sanitizers
builddir=${QHZEL_SANITIZE_BUILD_DIR:-build-$kind}

tools/debian-packages.sh
source tools/build-env.sh
cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQHZEL_BUILD_TESTS=ON -DQHZEL_SANITIZE="$kind" > /dev/null
# Only what the tests below run: the windows, the bare window, the benchmark and the packaging
# are checked in the normal build, where their tests run.
cmake --build "$builddir" -j "$(nproc)" --target qhzel_sanitizer_test_programs

# A suppressions file is passed only when there is one, each entry justified inside it.
suppress() { [ -f "$here/$1" ] && echo " suppressions=$here/$1" || true; }

if [ "$kind" = thread ]; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1$(suppress tsan.supp)"
    export TSAN_OPTIONS
else
    export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 check_initialization_order=1 strict_init_order=1"
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1$(suppress ubsan.supp)"
    LSAN_OPTIONS="$(suppress lsan.supp)"
    export UBSAN_OPTIONS LSAN_OPTIONS
fi

source tools/private-x-server.sh

cd "$builddir"
# The hidraw tests run the programs under umockdev's preload library, which would come before the
# sanitizer's runtime; they, the real windows, the linkage and the packaging (which read the
# built files, not run them) run in the normal build only.
ctest --output-on-failure -j "$(nproc)" \
    -E '^(window|hidraw|linkage)\.|^cli\.(install|deb|hidapi_from_system)$' "$@"
