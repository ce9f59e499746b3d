#!/usr/bin/env bash
# The Debian package: built with cpack from this build, unpacked with dpkg-deb -x, files and modes
# checked, its dependencies read back, and lintian, man, bash-completion and appstreamcli run on it.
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
usr/share/applications/example.quorvenhall.ZelUpdater.desktop 644
usr/share/metainfo/example.quorvenhall.ZelUpdater.metainfo.xml 644
usr/share/icons/hicolor/256x256/apps/qh-zel-updater.png 644
usr/share/man/man1/zel-flash.1.gz 644
usr/share/man/man1/qh-zel-updater.1.gz 644
usr/share/bash-completion/completions/zel-flash 644
usr/share/doc/qh-zel-updater/copyright 644
usr/share/doc/qh-zel-updater/changelog.gz 644
usr 755
usr/bin 755
usr/lib/udev/rules.d 755
LIST

# Nothing else: no stand-in, test or development file slips in.
extra=$(cd "$tmp/root" && find . -type f | grep -v -e '^./usr/bin/qh-zel-updater$' -e '^./usr/bin/zel-flash$' \
    -e '^./usr/lib/udev/rules.d/70-qh-zel-bootloader.rules$' -e '^./usr/share/applications/example.quorvenhall.ZelUpdater.desktop$' \
    -e '^./usr/share/metainfo/example.quorvenhall.ZelUpdater.metainfo.xml$' \
    -e '^./usr/share/icons/hicolor/256x256/apps/qh-zel-updater.png$' -e '^./usr/share/doc/qh-zel-updater/' \
    -e '^./usr/share/man/man1/zel-flash.1.gz$' -e '^./usr/share/man/man1/qh-zel-updater.1.gz$' \
    -e '^./usr/share/bash-completion/completions/zel-flash$')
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

# Found where a desktop looks for them: man finds both pages, bash-completion loads the completion
# on the first Tab, and the metainfo passes the software centres' validator.
for page in zel-flash qh-zel-updater; do
    [ "$(MANPATH="$tmp/root/usr/share/man" man -w "$page" 2> /dev/null)" = "$tmp/root/usr/share/man/man1/$page.1.gz" ] \
        || fail "man does not find $page in the package"
done
loaded=$(XDG_DATA_DIRS="$tmp/root/usr/share" BASH_COMPLETION_USER_DIR="$tmp/none" bash -c \
    'source /usr/share/bash-completion/bash_completion && _completion_loader zel-flash; complete -p zel-flash' 2>&1)
[ "$loaded" = "complete -F _zel_flash zel-flash" ] || fail "bash-completion does not load the packaged completion: $loaded"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/example.quorvenhall.ZelUpdater.metainfo.xml" > "$tmp/appstream.log" 2>&1 \
    || fail "appstreamcli validate: $(cat "$tmp/appstream.log")"

# Debian's own checker finds no warning (lintian-overrides name any it must allow, with the reason).
lintian --fail-on warning "$deb" > "$tmp/lintian.log" 2>&1 || fail "lintian reports: $(grep '^[EW]:' "$tmp/lintian.log")"

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb") ($depends)"
[ "$failures" -eq 0 ]
