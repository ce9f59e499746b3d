#!/usr/bin/python3
"""Holds the tests' own Intel HEX reading (tests/fuzz/ImageBytes.h, which gives every engine
test its expected flash) against Python's IntelHex, on the built-in firmware images, the HEX
fuzzer's seeds and regression inputs, and the images of the engine fuzzer and the oracle tests.

Usage: check_image_bytes.py IMAGE_BYTES_TOOL SOURCE_DIR
Both must refuse the same files, and place the same bytes in the others.
"""

import pathlib
import re
import subprocess
import sys
import tempfile

from intelhex import IntelHex


def intelhex_reading(path):
    try:
        ih = IntelHex(str(path))
    except Exception as error:  # IntelHex refuses the file
        return None, str(error)
    return ["%08X %02X" % (a, ih[a]) for a in sorted(ih.addresses())], ""


def own_reading(tool, path):
    out = subprocess.run([tool, str(path)], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    if lines and lines[0].startswith("problem: "):
        return None, lines[0]
    return lines, ""


def images_in_sources(source_dir):
    """The image strings of the engine fuzzer's script and of the oracle tests."""
    found = {}
    for name in ("tests/fuzz/EngineScript.h", "tests/devicesim/DeviceOracleTests.cpp"):
        text = (source_dir / name).read_text()
        for match in re.finditer(r'(?:std::string|char\*)\s+(\w+)\s*=\s*((?:"[^"]*"\s*)+);', text):
            pieces = re.findall(r'"([^"]*)"', match.group(2))
            value = "".join(pieces).encode().decode("unicode_escape")
            found["%s:%s" % (name, match.group(1))] = value
    return found


def main():
    tool, source_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sorted(source_dir.glob("resources/*.hex"))
    files += sorted((source_dir / "tests/fuzz/corpus/hex_reader").iterdir())
    files += sorted((source_dir / "tests/fuzz/regressions/hex_reader").iterdir())

    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for label, text in images_in_sources(source_dir).items():
            path = pathlib.Path(tmp) / re.sub(r"\W", "_", label)
            path.write_bytes(text.encode("latin-1"))
            files.append(path)

        for path in files:
            theirs, their_problem = intelhex_reading(path)
            ours, our_problem = own_reading(tool, path)
            checked += 1
            if (theirs is None) != (ours is None):
                print("%s: IntelHex %s, the tests' reading %s" % (path.name, their_problem or "takes it",
                                                                 our_problem or "takes it"))
                failures += 1
            elif theirs != ours:
                print("%s: the bytes differ (%d by IntelHex, %d by the tests' reading)" % (path.name, len(theirs), len(ours)))
                failures += 1

    print("%d files, %d differ" % (checked, failures))
    return 1 if failures or checked < 10 else 0


if __name__ == "__main__":
    sys.exit(main())
