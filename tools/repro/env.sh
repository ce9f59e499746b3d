# shellcheck shell=bash
# Sourced by the build scripts: what a build takes neither from the moment nor from the machine.
# The umask: cpack gives the .deb's members the modes it allows.
umask 022
# SOURCE_DATE_EPOCH, when not given, is the time of the last commit; the compilers use it for
# __DATE__ and __TIME__ (JUCE's compilation date), cpack for the times in the .deb.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%ct 2> /dev/null) \
        || { echo "No git history: set SOURCE_DATE_EPOCH for a reproducible build" >&2; unset SOURCE_DATE_EPOCH; }
fi
[ -z "${SOURCE_DATE_EPOCH:-}" ] || export SOURCE_DATE_EPOCH
