# shellcheck shell=bash
# Sourced: image_bytes FILE prints an Intel HEX image's data bytes, "AAAAAAAA BB" per byte,
# sorted, as Debian's python3-intelhex reads them, not the project's code (FILE defaults to $image).
image_bytes() {
    /usr/bin/python3 -c '
import sys
from intelhex import IntelHex
ih = IntelHex(sys.argv[1])
sys.stdout.write("".join("%08X %02X\n" % (a, ih[a]) for a in sorted(ih.addresses())))
' "${1:-$image}"
}
