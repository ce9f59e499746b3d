# shellcheck shell=bash
# Sourced by the build scripts: compiles through ccache when it is installed, so that a second
# build of the same sources (another build folder, a later CI run on this machine) takes the
# objects from the cache. ccache gives the compiler's own output, byte for byte.
# QHZEL_NO_CCACHE=1 compiles without it.
if [ -z "${QHZEL_NO_CCACHE:-}" ] && command -v ccache > /dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
    # Paths below the checkout's parent are hashed relative, so clones side by side share objects.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
fi
