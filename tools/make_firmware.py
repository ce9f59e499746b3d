#!/usr/bin/env python3
"""Makes the stand-in ZEL firmware images bundled with the updater.

The ZEL's real firmware is not ours to ship, so resources/ holds images that
have the same shape as the device's firmware images (record mix, section
layout, the one record that runs across a 64 KiB boundary) but made-up
contents: 32-bit words that look like code, and constant data.

Run from anywhere:  python3 tools/make_firmware.py
It rewrites
    resources/QH_ZEL_fw_v11_23082022.hex            (108657 bytes, bundled)
    resources/QH_ZEL_fw_v10_220322.hex              (108162 bytes)
    resources/QH_ZEL_fw_v10_220322_BETAONLY.hex     (108199 bytes)
The output depends on nothing but this file (contents come from SHA-256 of the
address), so running it twice gives identical bytes. Every property the
updater's tests rely on is asserted here before anything is written.

Layout, as the linker lays it out:
  * four 4-byte configuration words at 0x1FC02FF0..0x1FC02FFF, one section each;
  * the sections at 0x1D00A000 and 0x1D00A380 next (placed before the rest);
  * then every other section in ascending address order, 0x1D009180 up to
    0x1D013197, including one big code section that runs across 0x1D010000.
Each section opens with ELA 0x0000 followed by ELA of its upper address half.
Inside the big section the record at offset 0xFFFC (0xFFF8 in v1.0) carries
16 bytes on past the boundary; the following lone ELA 0x1D01 does not open a
new section.
"""

import hashlib
import os
import struct
import sys

# ---------------------------------------------------------------------------
# Layout

# The four configuration words, identical in every image (same board, same clock).
CONFIG_BASE = 0x1FC02FF0
CONFIG_WORDS = [0x3FFEFFFF, 0xFFF9B11A, 0xFF6ACEDB, 0x7FFFFFFB]

# Sections emitted straight after the configuration words, ahead of the
# ascending run.
EARLY_SECTIONS = [0x1D00A000, 0x1D00A380]

BIG_RECORDS = 1445

# v1.1 program flash: runs of contiguous bytes, each given as its start and
# the byte sizes of the sections it is made of (back to back, in order).
V11_RUNS = [
    (0x1D009180, [520, 8]),
    (0x1D0093F8, [80]),
    (0x1D00948C, [264, 216]),
    (0x1D0096B0, [24, 44]),
    (0x1D009748, [152, 64, 24, 120, 316, 44]),
    (0x1D009A7C, [24, 24]),
    (0x1D009B0C, [16]),
    (0x1D009B9C, [40]),
    (0x1D009C20, [708, 124]),
    (0x1D009FA4, [32]),
    (0x1D00A000, [500]),
    (0x1D00A224, [204, 96]),
    (0x1D00A380, [16]),
    (0x1D00A3EC, [168, 24, 200]),
    (0x1D00A5C8, [32, 216]),
    (0x1D00A720, [236]),
    (0x1D00A844, [108, 4]),
    (0x1D00A8F0, [72, 344, 8, 56]),
    (0x1D00AB20, [40, 40, 40]),
    (0x1D00ABD4, [8, 24, 8, 200]),
    (0x1D00AD00, [56, 16, 60, 28, 8, 24]),
    (0x1D00AE0C, [448]),
    (0x1D00B00C, [BIG_RECORDS * 16]),
    (0x1D010AA4, [312]),
    (0x1D010C28, [136]),
    (0x1D010D1C, [8, 384, 88, 24]),
    (0x1D010F78, [40]),
    (0x1D011008, [16, 8, 260, 92, 4]),
    (0x1D0111EC, [212, 24, 344]),
    (0x1D01147C, [408]),
    (0x1D01165C, [296]),
    (0x1D0117BC, [236]),
    (0x1D011908, [24, 24, 24, 356, 28]),
    (0x1D011B34, [200]),
    (0x1D011C2C, [24]),
    (0x1D011C9C, [8, 144, 4]),
    (0x1D011D90, [412, 376, 8]),
    (0x1D0120F0, [172]),
    (0x1D0121F8, [292, 104, 8]),
    (0x1D0123E0, [212]),
    (0x1D012500, [8]),
    (0x1D012558, [232]),
    (0x1D012690, [56, 120, 72]),
    (0x1D0127D4, [16, 12, 28, 88, 28, 168, 40]),
    (0x1D0129A8, [200]),
    (0x1D012AD8, [408, 40]),
    (0x1D012CE4, [276]),
    (0x1D012E40, [40, 88]),
    (0x1D012F20, [40, 392, 40]),
    (0x1D013128, [40]),
    (0x1D013190, [8]),
]

# The v1.0 builds: same map, big section four bytes lower, a few functions
# smaller. Keys are section start addresses, values the v1.0 sizes.
V10_BIG_START = 0x1D00B008
V10_RESIZE = {
    0x1D0093F8: 64,
    0x1D00AE0C: 400,
    0x1D010AA4: 280,
    0x1D01147C: 360,
    0x1D012CE4: 244,
}
V10_BETA_RESIZE = {
    0x1D0096C8: 40,
    0x1D009EE4: 108,
    0x1D00AE0C: 416,
    0x1D0120F0: 156,
    0x1D0123E0: 180,
    0x1D01147C: 376,
    0x1D012CE4: 244,
}


def sections_from_runs(runs):
    out = []
    for start, sizes in runs:
        for size in sizes:
            out.append((start, size))
            start += size
    return out


def derive(runs, big_start, resize):
    """Older build of the same map: moves the big section, shrinks sections."""
    sections = []
    for start, size in sections_from_runs(runs):
        if size == BIG_RECORDS * 16:
            start = big_start
        sections.append((start, resize.get(start, size)))
    assert all(a in (s for s, _ in sections) for a in resize), "stale resize"
    return sections


# ---------------------------------------------------------------------------
# Contents

def _word_hash(salt, addr):
    d = hashlib.sha256(b"%s:%08x" % (salt, addr)).digest()
    return struct.unpack_from("<IIII", d)


REGS = [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23]


def _code_word(h, code_lo, code_hi):
    """One made-up code word, of one of a few dozen regular shapes."""
    a, b, c, d = h
    rs, rt, rd = REGS[b % 20], REGS[(b >> 8) % 20], REGS[(b >> 16) % 20]
    imm = c & 0xFFFF
    k = a % 32
    if k < 4:
        return 0x00000000
    if k < 8:
        return (0x23 << 26) | (rs << 21) | (rt << 16) | (imm & 0x00FC)
    if k < 11:
        return (0x2B << 26) | (rs << 21) | (rt << 16) | (imm & 0x00FC)
    if k < 14:
        return (0x09 << 26) | (rs << 21) | (rt << 16) | (imm & 0x01FF)
    if k < 16:
        upper = [0xBF88, 0xBF80, 0xA000, 0x9D00][c % 4]
        return (0x0F << 26) | (rt << 16) | upper
    if k < 18:
        return (0x0D << 26) | (rs << 21) | (rt << 16) | imm
    if k < 20:
        op = 0x04 if d & 1 else 0x05
        return (op << 26) | (rs << 21) | (rt << 16) | ((d >> 1) % 64 - 32) & 0xFFFF
    if k < 22:
        target = code_lo + (d % ((code_hi - code_lo) // 4)) * 4
        return (0x03 << 26) | (((0x9D000000 | target) >> 2) & 0x03FFFFFF)
    if k < 24:
        return (rs << 21) | (rt << 16) | (rd << 11) | 0x21
    if k < 25:
        return (rt << 16) | (rd << 11) | ((c % 31 + 1) << 6)
    if k < 26:
        return (0x0C << 26) | (rs << 21) | (rt << 16) | (imm & 0x00FF)
    if k < 27:
        return (0x24 << 26) | (rs << 21) | (rt << 16) | (imm & 0x003F)
    if k < 28:
        return (0x28 << 26) | (rs << 21) | (rt << 16) | (imm & 0x003F)
    if k < 29:
        return 0x27BD0000 | ((-8 * (1 + c % 8)) & 0xFFFF)
    if k < 30:
        return 0xAFBF0000 | (4 * (1 + c % 8))
    if k < 31:
        return 0x8FBF0000 | (4 * (1 + c % 8))
    return 0x03E00008


def _data_word(h, code_lo, code_hi):
    """Constant data: small integers, pointers, text, blank words."""
    a, b, c, d = h
    k = a % 8
    if k < 3:
        return b % 256 if k < 2 else b % 65536
    if k < 5:
        return 0x9D000000 + code_lo + (c % ((code_hi - code_lo) // 4)) * 4
    if k < 6:
        return 0xA0000000 + (c % 0x8000) * 4
    if k < 7:
        text = b"KnobEncoZEL Gain Vol FreqMidiChanPresLoadSaveRateMix "
        i = (d % (len(text) // 4)) * 4
        return struct.unpack("<I", text[i:i + 4])[0]
    return 0xFFFFFFFF if d & 1 else 0


def payload(salt, start, size, code_lo, code_hi):
    is_data = _word_hash(salt, start)[3] % 4 == 0 and size < 1000
    make = _data_word if is_data else _code_word
    out = bytearray()
    for addr in range(start, start + size, 4):
        out += struct.pack("<I", make(_word_hash(salt, addr), code_lo, code_hi))
    return bytes(out)


# ---------------------------------------------------------------------------
# Intel HEX

def record(rtype, offset, data):
    body = bytes([len(data), (offset >> 8) & 0xFF, offset & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex()


def ela(upper):
    return record(0x04, 0, struct.pack(">H", upper))


def build(salt, sections):
    lines = []
    order = [(CONFIG_BASE + 4 * i, struct.pack("<I", w))
             for i, w in enumerate(CONFIG_WORDS)]
    lo = min(s for s, _ in sections) & 0xFFFFFF
    hi = max(s + n for s, n in sections) & 0xFFFFFF
    by_start = dict(sections)
    rest = sorted(s for s, _ in sections if s not in EARLY_SECTIONS)
    for start in EARLY_SECTIONS + rest:
        order.append((start, payload(salt, start, by_start[start], lo, hi)))

    for start, data in order:
        upper = start >> 16
        lines.append(ela(0))
        lines.append(ela(upper))
        for pos in range(0, len(data), 16):
            addr = start + pos
            if addr >> 16 != upper:
                upper = addr >> 16
                lines.append(ela(upper))
            lines.append(record(0x00, addr & 0xFFFF, data[pos:pos + 16]))
    lines.append(record(0x01, 0, b""))
    return "".join(line + "\r\n" for line in lines).encode("ascii")


# ---------------------------------------------------------------------------
# Self-check: reads the text back as the updater would.

def parse(text):
    assert text.endswith(b"\r\n")
    lines = text[:-2].split(b"\r\n")
    recs = []
    for line in lines:
        s = line.decode("ascii")
        assert s[0] == ":" and len(s) <= 43 and len(s) % 2 == 1, s
        assert all(ch in "0123456789abcdef" for ch in s[1:]), s
        raw = bytes.fromhex(s[1:])
        assert len(raw) == raw[0] + 5, s
        assert sum(raw) & 0xFF == 0, "checksum " + s
        recs.append((raw[3], (raw[1] << 8) | raw[2], raw[4:-1]))
    return lines, recs


def check(text, expect):
    assert len(text) == expect["size"], (len(text), expect["size"])
    assert b"\n" not in text.replace(b"\r\n", b"") and b"\r" not in text.replace(b"\r\n", b"")
    lines, recs = parse(text)
    assert len(lines) == expect["lines"], len(lines)
    assert lines[0] == b":020000040000fa"
    assert lines[-1] == b":00000001ff"
    assert [r[0] for r in recs].count(1) == 1
    assert set(r[0] for r in recs) <= {0, 1, 4}

    data_sizes = {}
    for t, _, d in recs:
        if t == 0:
            data_sizes[len(d)] = data_sizes.get(len(d), 0) + 1
    assert data_sizes == expect["data_records"], data_sizes
    assert sum(1 for r in recs if r[0] == 4) == expect["ela"]

    # Sections: ELA 0 then ELA upper then data records.
    sections = []
    crossings = []
    written = {}
    upper = 0
    i = 0
    while recs[i][0] != 1:
        t, off, d = recs[i]
        if t == 4 and d == b"\x00\x00":
            assert recs[i + 1][0] == 4 and recs[i + 1][2] != b"\x00\x00"
            upper = struct.unpack(">H", recs[i + 1][2])[0]
            sections.append({"upper": upper, "start": None, "records": 0, "bytes": 0})
            i += 2
            continue
        if t == 4:
            # Lone ELA inside a section: only right after a record that ran
            # across the boundary, and the next record carries on from it.
            prev_t, prev_off, prev_d = recs[i - 1]
            assert prev_t == 0 and prev_off + len(prev_d) > 0x10000
            new_upper = struct.unpack(">H", d)[0]
            assert new_upper == upper + 1
            nxt = recs[i + 1]
            assert nxt[0] == 0 and nxt[1] == prev_off + len(prev_d) - 0x10000
            crossings.append(((upper << 16) + prev_off, len(prev_d), nxt[1]))
            upper = new_upper
            i += 1
            continue
        addr = (upper << 16) + off
        sec = sections[-1]
        if sec["start"] is None:
            sec["start"] = addr
        sec["records"] += 1
        sec["bytes"] += len(d)
        for k, byte in enumerate(d):
            assert addr + k not in written, hex(addr + k)
            written[addr + k] = byte
        i += 1
    assert i == len(recs) - 1

    assert len(sections) == expect["sections"], len(sections)
    uppers = {}
    for s in sections:
        uppers[s["upper"]] = uppers.get(s["upper"], 0) + 1
    assert uppers == expect["uppers"], uppers
    counts = [s["records"] for s in sections]
    assert min(counts) == 1 and max(counts) == expect["largest"], (min(counts), max(counts))
    assert crossings == expect["crossings"], crossings

    starts = [s["start"] for s in sections]
    assert starts[:4] == [CONFIG_BASE + 4 * k for k in range(4)]
    assert counts[:4] == [1, 1, 1, 1]
    cfg = b"".join(written[CONFIG_BASE + k].to_bytes(1, "little") for k in range(16))
    assert cfg == b"".join(struct.pack("<I", w) for w in CONFIG_WORDS)
    assert starts[4:6] == EARLY_SECTIONS
    assert [s["bytes"] for s in sections[4:6]] == [500, 16]
    assert starts[6] == 0x1D009180
    assert starts[6:] == sorted(starts[6:])

    flash = sorted(a for a in written if a < CONFIG_BASE)
    assert flash[0] == 0x1D009180 and flash[-1] == 0x1D013197, (hex(flash[0]), hex(flash[-1]))
    runs = 1 + sum(1 for x, y in zip(flash, flash[1:]) if y != x + 1)
    assert runs == expect["runs"], runs
    assert all(a <= 0x1D013197 for a in written if a < CONFIG_BASE)
    return written


def line_mix_size(data_records, ela, eof=1):
    return (sum((11 + 2 * n + 2) * c for n, c in data_records.items())
            + 17 * ela + 13 * eof)


# ---------------------------------------------------------------------------

def images():
    v11 = sections_from_runs(V11_RUNS)
    v10 = derive(V11_RUNS, V10_BIG_START, V10_RESIZE)
    beta = derive(V11_RUNS, V10_BIG_START, V10_BETA_RESIZE)
    return [
        ("QH_ZEL_fw_v11_23082022.hex", b"v1.1 23082022", v11, {
            "size": 108657, "lines": 2593,
            "data_records": {16: 2263, 8: 68, 12: 17, 4: 15}, "ela": 229,
            "sections": 114, "uppers": {0x1FC0: 4, 0x1D00: 51, 0x1D01: 59},
            "largest": 1445, "runs": 51,
            "crossings": [(0x1D00FFFC, 16, 0x000C)],
        }),
        ("QH_ZEL_fw_v10_220322.hex", b"v1.0 220322", v10, {
            "size": 108162, "lines": 2582,
            "data_records": {16: 2252, 8: 68, 12: 17, 4: 15}, "ela": 229,
            "sections": 114, "uppers": {0x1FC0: 4, 0x1D00: 51, 0x1D01: 59},
            "largest": 1445, "runs": 51,
            "crossings": [(0x1D00FFF8, 16, 0x0008)],
        }),
        ("QH_ZEL_fw_v10_220322_BETAONLY.hex", b"v1.0 220322 beta", beta, {
            "size": 108199, "lines": 2583,
            "data_records": {16: 2253, 8: 69, 12: 16, 4: 15}, "ela": 229,
            "sections": 114, "uppers": {0x1FC0: 4, 0x1D00: 51, 0x1D01: 59},
            "largest": 1445, "runs": 51,
            "crossings": [(0x1D00FFF8, 16, 0x0008)],
        }),
    ]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    built = []
    for name, salt, sections, expect in images():
        assert line_mix_size(expect["data_records"], expect["ela"]) == expect["size"]
        text = build(salt, sections)
        check(text, expect)
        built.append((name, text))

    # Sizes of the two early sections are fixed in the bundled image.
    v11_sections = dict(sections_from_runs(V11_RUNS))
    assert v11_sections[0x1D00A000] == 500 and v11_sections[0x1D00A380] == 16

    for name, text in built:
        out = os.path.join(root, "resources", name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "wb") as f:
            f.write(text)
        print("wrote resources/%s (%d bytes)" % (name, len(text)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
