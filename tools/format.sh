#!/usr/bin/env bash
# Formats every tracked C++ file with the tree's .clang-format, in place.
# --check changes nothing: clang-format --dry-run --Werror, which names each line that is off and
# exits non-zero. The style is clang-format 14's (Debian 12); another version formats otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    --check | "") ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

clang_format=$(command -v clang-format-14 || command -v clang-format) \
    || { echo "clang-format is not installed (Debian: clang-format)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')

if [ "${1:-}" = --check ]; then
    "$clang_format" --dry-run --Werror "${files[@]}"
    echo "Format: ${#files[@]} C++ files as .clang-format has them"
else
    # Twice: 14 moves a comment between preprocessor lines only on its second pass.
    "$clang_format" -i "${files[@]}"
    "$clang_format" -i "${files[@]}"
fi
