#!/usr/bin/python3
"""Checks what one emulated ZEL received, from zel_hidraw_device.py's log, against an image.

    check_frames.py LOG IMAGE.hex [--device N] [--flash FILE] [--unplugged] [--report-size N]
                    [--trace SUPPORT-LOG]

Every write must be one output report (report number 0, then one whole frame, at most 64 bytes);
the frames must have good CRCs; the commands must be CheckDevice, Erase, Program...,
Finish; the program commands must carry the image's records, in the file's order, each as it
stands in the file; and the device's flash (--flash) must hold what Python's IntelHex reads from
the image. --report-size N asks every write to be exactly N bytes, the frame padded with zeros (as
hidapi's Windows backend sends it). With --unplugged the conversation ends at the unplug, so the records sent are only the
first part of the image, and no write after it may have been taken. A command may reach the
device again only as often as the engine's schedule sends it (CheckDevice 30 times, Erase and each
Program 3 times, Finish once). --trace names the program's support log: every answer it ignored
must be the answer to a command the device received again (a late answer to the first copy).
Prints what it found and exits 1 on the first difference.
"""

import argparse
import sys

from intelhex import IntelHex

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from zel_hidraw_device import FrameDecoder  # noqa: E402

CHECK_DEVICE, ERASE, PROGRAM, FINISH = 1, 2, 3, 5
NAMES = {CHECK_DEVICE: "CheckDevice", ERASE: "Erase", PROGRAM: "Program", FINISH: "Finish"}
TRANSMISSIONS = {CHECK_DEVICE: 30, ERASE: 3, PROGRAM: 3, FINISH: 1}  # the engine's schedule
AFTER_ERASE = bytes.fromhex("020000040000fa")  # the device's address after an erase, as a record


def fail(text):
    print("check_frames: " + text)
    sys.exit(1)


def image_records(path):
    """Each record line of the file as binary, up to and with the end-of-file record."""
    records = []
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            if line.startswith(":"):
                records.append(bytes.fromhex(line[1:]))
                if records[-1][3] == 1:
                    break
    return records


def frame_end(report):
    """Where the frame that starts a write ends (its unescaped 0x04), or -1."""
    escaped = False
    for i in range(2, len(report)):
        if escaped:
            escaped = False
        elif report[i] == 0x10:
            escaped = True
        elif report[i] == 0x04:
            return i
    return -1


def split_records(payload):
    records, pos = [], 0
    while pos < len(payload):
        size = payload[pos] + 5
        records.append(payload[pos : pos + size])
        pos += size
    return records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("image")
    parser.add_argument("--device", default="0")
    parser.add_argument("--flash")
    parser.add_argument("--unplugged", action="store_true")
    parser.add_argument("--report-size", type=int)
    parser.add_argument("--trace")
    options = parser.parse_args()

    writes, unplugged_at = [], None
    with open(options.log, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            kind, _, device, *rest = line.split()
            if device != options.device:
                continue
            if kind == "U":
                unplugged_at = number
            elif kind == "W":
                if unplugged_at is not None:
                    fail("line %d: a write was taken after the unplug" % number)
                writes.append(bytes.fromhex(rest[0]))

    if options.unplugged != (unplugged_at is not None):
        fail("the device was %sunplugged" % ("not " if options.unplugged else ""))
    if not writes:
        fail("device %s received nothing" % options.device)

    decoder, frames = FrameDecoder(), []
    for number, report in enumerate(writes, 1):
        # One write, one output report: the report number 0, then one whole frame, which may be
        # followed by zeros up to the report's 64 bytes (hidraw sends a shorter one as it is).
        end = frame_end(report)
        if not 2 <= len(report) <= 65 or report[0] != 0 or report[1] != 0x01 or end < 0 or any(report[end + 1 :]):
            fail("write %d is not report 0 with one frame in at most 64 bytes: %s" % (number, report.hex()))
        if options.report_size and len(report) != options.report_size:
            fail("write %d is %d bytes, not %d: %s" % (number, len(report), options.report_size, report.hex()))
        for byte in report[1:]:
            result = decoder.push(byte)
            if result is not None:
                good, body = result
                if not good:
                    fail("write %d: a frame with a bad CRC or too short: %s" % (number, body.hex()))
                frames.append(body)

    # A command sent again on its retry schedule (its answer late, as under load) reaches the
    # device as the same frame twice in a row; the device takes it as the same command again. A
    # program command that sets an address after its data is sent again with the address in
    # effect before it in front, so that its data lands where it did the first time.
    distinct, address, address_before = [], AFTER_ERASE, AFTER_ERASE
    copies, repeated = 0, {}
    for body in frames:
        previous = distinct[-1] if distinct else None
        if body == previous or (previous is not None and previous[0] == PROGRAM and body[0] == PROGRAM
                                and body[1:8] == address_before and body[8:] == previous[1:]):
            copies += 1
            repeated[previous[0]] = repeated.get(previous[0], 0) + 1
            if copies > TRANSMISSIONS.get(previous[0], 1):
                fail("command %d (%s) reached the device %d times, more than the engine sends it: %s"
                     % (len(distinct), NAMES.get(previous[0], previous[0]), copies, previous.hex()))
            continue
        copies = 1
        distinct.append(body)
        if body[0] == ERASE:
            address = AFTER_ERASE
        if body[0] == PROGRAM:
            address_before = address
            for record in split_records(body[1:]):
                if record[3] in (2, 4):
                    address = record
    repeats = len(frames) - len(distinct)
    if options.trace:
        ignored = {}
        with open(options.trace, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if "<-" in fields and fields[fields.index("<-") + 1 :][:1] == ["ignored"]:
                    name = fields[fields.index("<-") + 2]
                    ignored[name] = ignored.get(name, 0) + 1
        for code, name in NAMES.items():
            if ignored.get(name, 0) > repeated.get(code, 0):
                fail("the program ignored %d %s answers, but the device received that command again only %d times"
                     % (ignored[name], name, repeated.get(code, 0)))
        unknown = set(ignored) - set(NAMES.values())
        if unknown:
            fail("the program ignored answers to commands never sent: %s" % sorted(unknown))
    frames = distinct
    codes = [body[0] for body in frames]
    if codes[:2] != [CHECK_DEVICE, ERASE]:
        fail("the conversation does not start with CheckDevice, Erase: %s" % codes[:5])
    programs = [body[1:] for body in frames if body[0] == PROGRAM]
    sent = [record for payload in programs for record in split_records(payload)]
    expected = image_records(options.image)

    if any(len(split_records(p)) > 2 for p in programs):
        fail("a program command carries more than two records")
    if options.unplugged:
        if sent != expected[: len(sent)]:
            fail("the records sent before the unplug are not the image's first %d" % len(sent))
        print("check_frames: %d writes, %d program commands (%d of %d records) before the unplug"
              % (len(writes), len(programs), len(sent), len(expected)))
        return

    if codes[-1] != FINISH or codes[2:-1] != [PROGRAM] * (len(codes) - 3):
        fail("the conversation is not CheckDevice, Erase, Program..., Finish: %s ... %s" % (codes[:4], codes[-4:]))
    if sent != expected:
        first = next((i for i, (a, b) in enumerate(zip(sent, expected)) if a != b), min(len(sent), len(expected)))
        fail("the records sent differ from the image's from record %d (%d sent, %d in the image)" % (first + 1, len(sent), len(expected)))

    if options.flash:
        image = IntelHex(options.image)
        expected_flash = {address: image[address] for address in image.addresses()}
        flash = {}
        with open(options.flash, encoding="ascii") as f:
            for line in f:
                address, value = line.split()
                flash[int(address, 16)] = int(value, 16)
        if flash != expected_flash:
            fail("the device's flash (%d bytes) differs from the image read by IntelHex (%d bytes)" % (len(flash), len(expected_flash)))

    print("check_frames: %d writes, %d frames (%d sent again), %d program commands, %d records as in the image"
          % (len(writes), len(frames), repeats, len(programs), len(sent)))


if __name__ == "__main__":
    main()
