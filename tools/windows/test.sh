#!/usr/bin/env bash
# Builds the Windows executables (tools/windows/build.sh), reads the updater's PE header,
# imports, exports and resources back, signs them with a throwaway key (sign_test.sh), runs the
# stand-in build under Wine from START to CLOSE, then the real executables through Wine's HID
# stack on an emulated ZEL (wine_hid.sh). QHZEL_WINDOWS_BUILD names the build folder (default
# build-windows); QHZEL_WINE_SCREENSHOT keeps the Wine main-screen picture there.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${QHZEL_WINDOWS_BUILD:-$PWD/build-windows}
start=$SECONDS

tools/windows/build.sh
echo "== build: $((SECONDS - start)) s"

failed=0
step=$SECONDS
# The version the build was configured with, from CMake's one place for it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/app/CMakeCache.txt")
/usr/bin/python3 tests/windows_exe/pe_resources.py --version "$version" --icon resources/icon.png "$out/QH ZEL Updater 1_1.exe" || failed=1
/usr/bin/python3 tests/windows_exe/pe_resources.py --version "$version" --stand-in --icon resources/icon.png \
    "$out/QH ZEL Updater 1_1 (stand-in).exe" || failed=1
# zel-flash.exe: a console program that imports only Windows system DLLs.
/usr/bin/python3 - "$out/zel-flash.exe" "$out/zel-flash-standin.exe" <<'PY' || failed=1
import sys, pefile
system = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
          "comdlg32.dll", "imm32.dll", "shlwapi.dll", "version.dll", "winmm.dll", "wininet.dll", "ws2_32.dll",
          "wsock32.dll", "rpcrt4.dll", "msvcrt.dll", "comctl32.dll", "dwmapi.dll", "crypt32.dll", "iphlpapi.dll",
          "setupapi.dll", "uuid.dll", "opengl32.dll", "winspool.drv", "d2d1.dll", "dwrite.dll", "dxgi.dll", "d3d11.dll",
          "shcore.dll", "usp10.dll", "bcrypt.dll", "cfgmgr32.dll", "hid.dll", "secur32.dll", "userenv.dll"}
ok = True
for path in sys.argv[1:]:
    pe = pefile.PE(path)
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        print(f"FAIL: {path} is not a console program"); ok = False
    dlls = {e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if dlls - system or any(d.startswith(("libstdc", "libgcc", "libwinpthread")) for d in dlls):
        print(f"FAIL: {path} imports {sorted(dlls - system)}"); ok = False
    else:
        print(f"ok: {path}: console subsystem, imports {sorted(dlls)}")
sys.exit(0 if ok else 1)
PY
echo "== PE checks: $((SECONDS - step)) s"

step=$SECONDS
# On the unsigned files as linked (those beside them are signed when a key was given).
tests/windows_exe/sign_test.sh "$version" \
    "$(find "$out/app" -path '*_artefacts/*' -name 'QH ZEL Updater 1_1.exe' | head -1)" "$out/app/zel-flash.exe" || failed=1
echo "== signing: $((SECONDS - step)) s"

step=$SECONDS
tests/windows_exe/wine_smoke.sh "$out/QH ZEL Updater 1_1 (stand-in).exe" "${QHZEL_WINE_SCREENSHOT:-}" || failed=1
echo "== Wine smoke test: $((SECONDS - step)) s"

step=$SECONDS
tests/windows_exe/wine_hid.sh "$out" || failed=1
echo "== Wine HID test: $((SECONDS - step)) s"

echo "== total: $((SECONDS - start)) s"
[ "$failed" -eq 0 ] && echo "Windows tests: all passed" || echo "Windows tests: FAILED"
exit "$failed"
