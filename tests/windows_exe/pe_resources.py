#!/usr/bin/python3
"""Reads a built Windows updater back and checks its header, imports, exports and resources.

usage: pe_resources.py [--stand-in] [--icon resources/icon.png] EXE

--stand-in skips the export table (the stand-in build carries the simulated device, not hidapi).
Exits 1 and names every mismatch.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# DLLs that come with every Windows; anything else (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1, zlib1, libpng16, ...) would have to be shipped beside the exe.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "d2d1.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "hid.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "wininet.dll", "winmm.dll", "winspool.drv", "ws2_32.dll", "wsock32.dll",
}

HIDAPI_EXPORTS = [
    "hid_close", "hid_enumerate", "hid_error", "hid_exit", "hid_free_enumeration",
    "hid_get_feature_report", "hid_get_indexed_string", "hid_get_manufacturer_string",
    "hid_get_product_string", "hid_get_serial_number_string", "hid_init", "hid_open",
    "hid_open_path", "hid_read", "hid_read_timeout", "hid_send_feature_report",
    "hid_set_nonblocking", "hid_write",
]

def version_strings(version):
    return {
        "FileDescription": "QH ZEL Updater",
        "FileVersion": version,
        "ProductName": "QH ZEL Updater",
        "ProductVersion": version,
    }

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
MANIFEST_NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}


class Checker:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def expect(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failures.append(what)
        return condition


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def resource_types(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return {}
    return {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}


def leaf_data(pe, name_entry):
    """The bytes of the single language variant under a resource name."""
    languages = name_entry.directory.entries
    data = languages[0].data.struct
    return pe.get_data(data.OffsetToData, data.Size), len(languages)


def name_of(entry):
    return str(entry.name) if entry.name is not None else entry.id


def check_header(pe, c):
    c.expect(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
             f"machine is 0x{pe.FILE_HEADER.Machine:04x}, not AMD64 (0x8664)")
    c.expect(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "not a PE32+ image")
    c.expect(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
             f"subsystem is {pe.OPTIONAL_HEADER.Subsystem}, not Windows GUI (2)")


def check_imports(pe, c):
    dlls = [text(d.dll).lower() for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    dlls += [text(d.dll).lower() for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    c.expect("kernel32.dll" in dlls, f"imports no kernel32.dll; imports: {dlls}")
    foreign = sorted(set(dlls) - SYSTEM_DLLS)
    c.expect(not foreign, f"imports DLLs that are not Windows system DLLs: {foreign}")


def check_exports(pe, c):
    exports = sorted(text(s.name) for s in getattr(pe, "DIRECTORY_ENTRY_EXPORT", None).symbols) \
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
    c.expect(exports == sorted(HIDAPI_EXPORTS),
             f"exports {exports}, expected exactly hidapi's {len(HIDAPI_EXPORTS)} functions")


def check_resource_types(types, c):
    expected = {RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}
    present = set(types)
    c.expect(present == expected,
             f"resource types {sorted(present)}, expected {sorted(expected)} "
             "(icon, icon group, version, manifest)")


def check_version(pe, types, c, project_version):
    version = types.get(RT_VERSION)
    if not c.expect(version is not None, "no VERSIONINFO resource"):
        return
    names = version.directory.entries
    c.expect(len(names) == 1 and sum(len(n.directory.entries) for n in names) == 1,
             f"{len(names)} VERSIONINFO resources, expected exactly one")

    major, minor, patch = (int(n) for n in project_version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    expected_fixed = {
        "FileVersionMS": major << 16 | minor, "FileVersionLS": patch << 16,
        "ProductVersionMS": 0, "ProductVersionLS": 0,
        "FileFlagsMask": 0, "FileFlags": 0, "FileOS": 0, "FileType": 0, "FileSubtype": 0,
    }
    for field, value in expected_fixed.items():
        actual = getattr(fixed, field)
        c.expect(actual == value, f"VERSIONINFO {field} is 0x{actual:08x}, expected 0x{value:08x}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        key = text(info.Key)
        if key == "StringFileInfo":
            tables += info.StringTable
        elif key == "VarFileInfo":
            for var in info.Var:
                for name, value in var.entry.items():
                    if text(name) == "Translation":
                        translations += [tuple(int(x, 16) for x in text(value).split())]
    c.expect([text(t.LangID).upper() for t in tables] == ["040904E4"],
             f"string tables {[text(t.LangID) for t in tables]}, expected exactly 040904E4")
    if tables:
        strings = {text(k): text(v).rstrip("\0") for k, v in tables[0].entries.items()}
        expected = version_strings(project_version)
        c.expect(strings == expected, f"version strings {strings}, expected {expected}")
    c.expect(translations == [(0x0409, 1252)], f"translation {translations}, expected 0x0409 / 1252")


def check_icon_image(size, data, source_png, where, c):
    if size == 256:
        ok = data.startswith(PNG_SIGNATURE) and data[12:16] == b"IHDR"
        if c.expect(ok, f"{where}: the 256 pixel image is not a PNG"):
            width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
            c.expect((width, height, depth, colour) == (256, 256, 8, 6),
                     f"{where}: PNG is {width}x{height}, depth {depth}, colour type {colour}; "
                     "expected 256x256 8-bit RGBA")
            if source_png is not None:
                c.expect(data == source_png, f"{where}: the 256 pixel PNG is not resources/icon.png")
        return
    header = struct.unpack("<IiiHH", data[:16])
    c.expect(header == (40, size, 2 * size, 1, 32),
             f"{where}: BMP header (size, width, height, planes, bits) {header}, "
             f"expected (40, {size}, {2 * size}, 1, 32)")
    alphas = data[40 + 3:40 + 4 * size * size:4]
    c.expect(len(alphas) == size * size and 0 < max(alphas) and min(alphas) < 255,
             f"{where}: the alpha channel is not used (all pixels opaque or all transparent)")


def check_icons(pe, types, source_png, c):
    groups, icons = types.get(RT_GROUP_ICON), types.get(RT_ICON)
    if not c.expect(groups is not None and icons is not None, "no icon resources"):
        return
    names = [name_of(e) for e in groups.directory.entries]
    c.expect(names == ["IDI_ICON1", "IDI_ICON2"], f"icon groups {names}, expected IDI_ICON1 then IDI_ICON2")
    images = {e.id: e for e in icons.directory.entries}

    for group in groups.directory.entries:
        where = f"icon group {name_of(group)}"
        data, _ = leaf_data(pe, group)
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        c.expect((reserved, kind) == (0, 1), f"{where}: not an icon directory")
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bits, length, image_id = struct.unpack(
                "<BBBBHHIH", data[6 + 14 * i:20 + 14 * i])
            size = width or 256
            sizes.append(size)
            c.expect(width == height and bits == 32 and colours == 0,
                     f"{where}: entry {i} is {width or 256}x{height or 256}, {bits} bits; expected square, 32 bits")
            image = images.get(image_id)
            if c.expect(image is not None, f"{where}: icon image {image_id} is missing"):
                image_data, _ = leaf_data(pe, image)
                c.expect(len(image_data) == length, f"{where}: image {image_id} size differs from its entry")
                check_icon_image(size, image_data, source_png, f"{where}, {size} px", c)
        c.expect(sorted(sizes) == [16, 32, 48, 256], f"{where}: sizes {sizes}, expected 16, 32, 48, 256")


def check_manifest(pe, types, c):
    manifests = types.get(RT_MANIFEST)
    if not c.expect(manifests is not None, "no RT_MANIFEST resource"):
        return
    ids = [name_of(e) for e in manifests.directory.entries]
    if not c.expect(ids == [1], f"manifest resources {ids}, expected exactly id 1"):
        return
    data, _ = leaf_data(pe, manifests.directory.entries[0])
    c.expect(b"dpi" not in data.lower(), "the manifest says something about DPI")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        c.expect(False, f"the manifest is not XML: {error}")
        return

    levels = root.findall(".//v3:requestedExecutionLevel", MANIFEST_NS) \
        + root.findall(".//v1:requestedExecutionLevel", MANIFEST_NS)
    c.expect([(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")],
             f"requestedExecutionLevel {[e.attrib for e in levels]}, expected level asInvoker, uiAccess false")

    identities = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", MANIFEST_NS)
    wanted = {"name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
              "processorArchitecture": "*", "language": "*"}
    found = [{k: e.get(k) for k in wanted} for e in identities]
    c.expect(found == [wanted], f"dependencies {found}, expected only {wanted}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--stand-in", action="store_true", help="do not check the export table")
    parser.add_argument("--icon", help="resources/icon.png, which the 256 pixel image must equal")
    parser.add_argument("--version", required=True, help="the project's version, as CMake has it")
    args = parser.parse_args()

    pe = pefile.PE(args.exe)
    source_png = open(args.icon, "rb").read() if args.icon else None
    c = Checker()
    types = resource_types(pe)
    check_header(pe, c)
    check_imports(pe, c)
    if not args.stand_in:
        check_exports(pe, c)
    check_resource_types(types, c)
    check_version(pe, types, c, args.version)
    check_icons(pe, types, source_png, c)
    check_manifest(pe, types, c)

    for failure in c.failures:
        print(f"FAIL: {failure}")
    print(f"pe_resources {args.exe}: {c.passed} passed, {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
