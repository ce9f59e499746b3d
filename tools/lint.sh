#!/usr/bin/env bash
# The tree's lint, as CI runs it: the C++ format check (tools/format.sh --check), then shellcheck
# at warning level on every tracked shell script. Runs both, fails if either found something.
# The format check waits for the commit that applies the format: until .git-blame-ignore-revs
# names a commit, it says so and is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

if grep -qE '^[0-9a-f]{40}' .git-blame-ignore-revs 2> /dev/null; then
    tools/format.sh --check || status=1
else
    echo "Format check skipped: .git-blame-ignore-revs names no formatting commit yet (tools/format.sh applies the format)"
fi

# Shell scripts: *.sh (sourced helpers name their shell in a directive), files whose first line
# runs a shell, and the bash completion (bash, sourced). .shellcheckrc lets shellcheck follow
# what a script sources.
scripts=()
completions=()
while IFS= read -r -d '' file; do
    case "$file" in
        *.sh) scripts+=("$file") ;;
        dist/linux/bash-completion/*) completions+=("$file") ;;
        *) head -n 1 -- "$file" | grep -qE '^#!.*[/ ](ba|da)?sh([[:space:]]|$)' && scripts+=("$file") ;;
    esac
done < <(git ls-files -z)

if shellcheck --severity=warning -- "${scripts[@]}" \
    && shellcheck --severity=warning --shell=bash -- "${completions[@]}"; then
    echo "Shell: $((${#scripts[@]} + ${#completions[@]})) scripts pass shellcheck"
else
    status=1
fi

exit "$status"
