#!/usr/bin/env bash
# The Linux updater takes every hid_* function from the system's shared hidapi at run time:
# none is defined inside the executable, all are bound to libhidapi-hidraw.
# Usage: hidapi_linkage.sh APP
set -u
app=$1

defined=$(nm -D --defined-only "$app" | awk '{print $3}' | grep '^hid_')
[ -z "$defined" ] || { echo "hid_* defined in the executable: $defined"; exit 1; }

undefined=$(nm -D --undefined-only "$app" | awk '{print $2}' | grep '^hid_' | sort)
[ -n "$undefined" ] || { echo "no hid_* imports"; exit 1; }

ldd "$app" | grep -q 'libhidapi-hidraw\.so' || { echo "not linked with libhidapi-hidraw"; exit 1; }

# Each import resolves in that library.
lib=$(ldd "$app" | awk '/libhidapi-hidraw/ {print $3}')
for f in $undefined; do
    nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx "$f" || { echo "$f not in $lib"; exit 1; }
done

echo "imports from $lib:" $undefined
