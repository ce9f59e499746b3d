#!/usr/bin/env python3
"""Writes resources/ZEL_changelog.txt, the release notes shown next to the
bundled v1.1 firmware.

Run from anywhere:  python3 tools/make_changelog.py
The file is rewritten byte for byte: four lines joined by CR LF, with no line
end after the last one (the updater shows the text exactly as stored).
"""

import os
import sys

LINES = [
    "* firmware version 1.1 - 17/08/2022 (QH_ZEL_fw_v11_17082022)",
    "- improved knobs performance",
    '- "self changing value encoders" bug fixed',
    "- minor bugs fixed",
]

EXPECTED_SIZE = 154


def main():
    data = "\r\n".join(LINES).encode("ascii")
    assert len(data) == EXPECTED_SIZE, len(data)
    assert not data.endswith(b"\n")

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "resources", "ZEL_changelog.txt")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (os.path.relpath(out, root), len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
