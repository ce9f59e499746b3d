#!/usr/bin/env bash
# The Debian package: built with cpack from this build, unpacked with dpkg-deb -x, files and modes
# checked, and its dependencies read back.
# Usage: deb_test.sh BUILD_DIR
set -u
build=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$tmp/out" > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/qh-zel-updater_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no .deb built"; cat "$tmp/cpack.log"; exit 1; }

dpkg-deb -x "$deb" "$tmp/root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

# path, mode
while read -r path mode; do
    if [ ! -e "$tmp/root/$path" ]; then
        fail "$path missing"
    else
        actual=$(stat -c %a "$tmp/root/$path")
        [ "$actual" = "$mode" ] || fail "$path has mode $actual, expected $mode"
    fi
done <<'LIST'
usr/bin/qh-zel-updater 755
usr/bin/zel-flash 755
usr/lib/udev/rules.d/70-qh-zel-bootloader.rules 644
usr/share/applications/qh-zel-updater.desktop 644
usr/share/icons/hicolor/256x256/apps/qh-zel-updater.png 644
usr/share/doc/qh-zel-updater/copyright 644
usr/share/doc/qh-zel-updater/changelog.gz 644
usr 755
usr/bin 755
usr/lib/udev/rules.d 755
LIST

# Nothing else: no stand-in, test or development file slips in.
extra=$(cd "$tmp/root" && find . -type f | grep -v -e '^./usr/bin/qh-zel-updater$' -e '^./usr/bin/zel-flash$' \
    -e '^./usr/lib/udev/rules.d/70-qh-zel-bootloader.rules$' -e '^./usr/share/applications/qh-zel-updater.desktop$' \
    -e '^./usr/share/icons/hicolor/256x256/apps/qh-zel-updater.png$' -e '^./usr/share/doc/qh-zel-updater/')
[ -z "$extra" ] || fail "unexpected files: $extra"

# Owned by root in the archive.
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' || fail "files not owned by root"

depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<< "$depends" | awk '{ print $1 }' | sort)
for d in libhidapi-hidraw0 libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 libfreetype6 libc6 libstdc++6; do
    grep -qxF "$d" <<< "$names" || fail "Depends lacks $d: $depends"
done
[ -z "$(uniq -d <<< "$names")" ] || fail "Depends names a package twice: $depends"

# The packaged programs run: hidapi's real library resolves, the binaries are not broken by stripping.
for program in qh-zel-updater zel-flash; do
    file "$tmp/root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
[ "$("$tmp/root/usr/bin/zel-flash" --version)" = "$QHZEL_VERSION" ] || fail "the packaged zel-flash does not run"

# Debian's own checker finds no error (warnings, such as the missing manual pages, are allowed).
lintian --fail-on error "$deb" > "$tmp/lintian.log" 2>&1 || fail "lintian reports errors: $(grep '^E:' "$tmp/lintian.log")"

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb") ($depends)"
[ "$failures" -eq 0 ]
