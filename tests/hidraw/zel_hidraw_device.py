#!/usr/bin/python3
"""ZEL bootloaders behind emulated Linux hidraw nodes (umockdev), and a command run against them.

    zel_hidraw_device.py [OPTIONS] -- COMMAND [ARGS...]

Builds a umockdev testbed with one or more ZEL bootloaders (USB device, interface, HID device and
hidraw node, with the sysfs attributes and uevent properties hidapi's hidraw backend reads), plays
the device side of the update protocol on every node, runs COMMAND under the testbed's preload and
exits with its status. Nothing of the host's real /sys or /dev is touched; no root is needed.

Every report received and sent goes to --log, one line each (times in seconds since the start):
    W <t> <device> <hex>        a write, as the program made it (report number first)
    X <t> <device> <hex>        a write refused (device gone): ENODEV
    C <t> <device> <code> <hex> a command frame the device accepted: code, payload
    B <t> <device> <hex>        a frame the device dropped (too short or bad CRC): its body
    R <t> <device> <hex>        a report read by the program
    U <t> <device>              the device was unplugged
    P <t> <device>              the device was plugged in (--plug-in), its uevents sent
--flash PREFIX writes each device's flash as PREFIX.N at the end, one "AAAAAAAA BB" per byte.

The command sees QHZEL_HIDRAW_TESTBED (the testbed's root) and XDG_RUNTIME_DIR (a folder of the
testbed's own) besides the preload's own variables.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import tty

PRELOAD = "libumockdev-preload.so.0"

# The testbed is only complete to a process that runs under the preload itself.
if __name__ == "__main__" and PRELOAD not in os.environ.get("LD_PRELOAD", ""):
    os.environ["LD_PRELOAD"] = ":".join(filter(None, [PRELOAD, os.environ.get("LD_PRELOAD")]))
    os.execv(sys.executable, [sys.executable] + sys.argv)

import gi  # noqa: E402

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

VENDOR_ID, PRODUCT_ID = 0x04D8, 0xF061
REPORT_SIZE = 64
FRAME_START, FRAME_END, FRAME_ESCAPE = 0x01, 0x04, 0x10
CHECK_DEVICE, ERASE, PROGRAM = 1, 2, 3

# Vendor page, one 64-byte input and one 64-byte output report, no report ids.
REPORT_DESCRIPTOR = bytes.fromhex("0600ff 0901 a101 1500 26ff00 7508 9540 0901 8102 9540 0901 9102 c0")

HIDIOCGRDESCSIZE = 0x80044801
HIDIOCGRDESC = 0x90044802
HIDIOCGRAWINFO = 0x80084803
# HIDIOCGRAWNAME(len), HIDIOCGRAWPHYS(len), HIDIOCGRAWUNIQ(len): the length sits in bits 16..29.
HIDIOCGRAWNAME, HIDIOCGRAWPHYS, HIDIOCGRAWUNIQ = 0x4804, 0x4805, 0x4808
BUS_USB = 3

ENODEV, EIO, EAGAIN, EINVAL, ENOTTY = 19, 5, 11, 22, 25


def crc16(data):
    """CRC-16/XMODEM."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def encode_frame(code, data, crc_error=False):
    body = bytes([code]) + bytes(data)
    crc = crc16(body) ^ (0xFFFF if crc_error else 0)
    body += bytes([crc & 0xFF, crc >> 8])
    frame = bytearray([FRAME_START])
    for byte in body:
        if byte in (FRAME_START, FRAME_END, FRAME_ESCAPE):
            frame.append(FRAME_ESCAPE)
        frame.append(byte)
    frame.append(FRAME_END)
    return bytes(frame)


class FrameDecoder:
    """The device's receive side: 0x01 restarts the body, 0x10 escapes, 0x04 ends a frame."""

    def __init__(self):
        self.body, self.escaped = bytearray(), False

    def push(self, byte):
        """None while no frame ended, else (good, body without CRC or whole body if bad)."""
        if self.escaped:
            self.escaped = False
            self.body.append(byte)
        elif byte == FRAME_START:
            self.body = bytearray()
        elif byte == FRAME_ESCAPE:
            self.escaped = True
        elif byte == FRAME_END:
            body, self.body = bytes(self.body), bytearray()
            if len(body) >= 3 and crc16(body[:-2]) == body[-2] | body[-1] << 8:
                return True, body[:-2]
            return False, body
        else:
            self.body.append(byte)
        return None


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="ascii") if path else None
        self.start = time.monotonic()
        self.lock = threading.Lock()

    def write(self, kind, device, *fields):
        if self.file:
            with self.lock:
                line = " ".join([kind, "%.3f" % (time.monotonic() - self.start), str(device)] + list(fields))
                self.file.write(line + "\n")
                self.file.flush()


class Bootloader(UMockdev.IoctlBase):
    """One ZEL bootloader behind one hidraw node.

    The preload hands every read, write and ioctl on the open node to this object: one write is
    one output report, one read returns one input report. poll() still reaches the pty behind the
    node, so one byte waits in the pty while any report does.
    """

    def __init__(self, bed, index, options, strings):
        super().__init__()
        self.bed, self.index, self.options = bed, index, argparse.Namespace(**vars(options))
        self.options.silent, self.options.slow = False, 0
        # --device-fault INDEX SETTING: this device alone is faulty.
        for which, setting in options.device_fault or []:
            if int(which) == index:
                name, _, value = setting.partition(":")
                if name == "silent":
                    self.options.silent = True
                elif name == "boot":
                    self.options.boot = [int(v) for v in value.split(":")]
                elif name == "unplug-after":
                    self.options.unplug_after = int(value)
                elif name == "slow":
                    self.options.slow = int(value) / 1000.0
                else:
                    raise SystemExit("unknown --device-fault " + setting)
        self.strings = strings
        self.lock = threading.Lock()
        self.reports = []
        self.decoder = FrameDecoder()
        self.flash = {}
        self.upper = 0
        self.commands = 0
        self.programs = 0
        self.unplugged = False
        self.master = self.slave = None

    # --- the pty that poll() sees

    def attach_pty(self, master, slave_path):
        self.master = master
        self.slave = os.open(slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.slave)

    def queue(self, report):
        if not self.reports:
            os.write(self.master, b"!")
        self.reports.append(report)

    def take(self):
        report = self.reports.pop(0)
        if not self.reports:
            try:
                os.read(self.slave, 16)
            except BlockingIOError:
                pass
        return report

    # --- the protocol

    def answer(self, code, data=b""):
        if self.options.silent:
            return
        frame = encode_frame(code, data, crc_error=self.options.bad_crc)
        report = frame + bytes(REPORT_SIZE - len(frame))
        copies = 2 if self.options.twice == self.commands else 1
        if self.options.late and self.options.late[0] == self.commands:
            timer = threading.Timer(self.options.late[1] / 1000.0, self.answer_late, (report, copies))
            timer.daemon = True
            timer.start()
            return
        if self.options.slow:
            timer = threading.Timer(self.options.slow, self.answer_late, (report, copies))
            timer.daemon = True
            timer.start()
            return
        for _ in range(copies):
            self.queue(report)

    def answer_late(self, report, copies):
        with self.lock:
            if not self.unplugged:
                for _ in range(copies):
                    self.queue(report)

    def unplugs(self, body):
        return body[0] == PROGRAM and self.options.unplug_after is not None and self.programs >= self.options.unplug_after

    def command(self, body):
        code, payload = body[0], body[1:]
        self.commands += 1
        self.bed.log.write("C", self.index, "%d" % code, payload.hex())
        if code == CHECK_DEVICE:
            self.answer(CHECK_DEVICE, bytes(self.options.boot))
        elif code == ERASE:
            self.flash.clear()
            self.upper = 0
            self.answer(ERASE)
        elif code == PROGRAM:
            self.programs += 1
            self.program(payload)
            self.answer(PROGRAM)

    def program(self, payload):
        pos = 0
        while pos + 5 <= len(payload):
            length, hi, lo, kind = payload[pos : pos + 4]
            record = payload[pos : pos + length + 5]
            pos += length + 5
            if len(record) != length + 5 or sum(record) & 0xFF:
                self.bed.log.write("B", self.index, "record:" + record.hex())
                continue
            data = record[4:-1]
            if kind == 0:
                base = (self.upper << 16) + (hi << 8) + lo
                for i, byte in enumerate(data):
                    self.flash[base + i] = byte
            elif kind == 4 and length == 2:
                self.upper = data[0] << 8 | data[1]

    def unplug(self):
        """Gone as a real one goes: writes fail, reads fail, the node hangs up, sysfs forgets it."""
        self.unplugged = True
        self.reports.clear()
        self.bed.log.write("U", self.index)
        os.close(self.slave)
        self.bed.remove(self.index)

    # --- what the preload hands over

    def do_handle_write(self, client):
        arg = client.get_arg()
        data = bytes(arg.retrieve())
        with self.lock:
            if self.unplugged:
                self.bed.log.write("X", self.index, data.hex())
                client.complete(-1, ENODEV)
                return True
            # hidraw: the first byte is the report number, 0 on a device without report ids.
            if not data or data[0] != 0 or len(data) > REPORT_SIZE + 1:
                self.bed.log.write("W", self.index, data.hex())
                client.complete(-1, EINVAL)
                return True
            frames = [r for r in map(self.decoder.push, data[1:]) if r is not None]
            if any(good and self.unplugs(body) for good, body in frames):
                self.unplug()
                self.bed.log.write("X", self.index, data.hex())
                client.complete(-1, ENODEV)
                return True
            self.bed.log.write("W", self.index, data.hex())
            for good, body in frames:
                if good:
                    self.command(body)
                else:
                    self.bed.log.write("B", self.index, body.hex())
            client.complete(len(data), 0)
        return True

    def do_handle_read(self, client):
        arg = client.get_arg()
        with self.lock:
            if self.unplugged:
                client.complete(-1, EIO)
            elif not self.reports:
                client.complete(-1, EAGAIN)
            else:
                report = self.take()[: len(arg.retrieve())]
                arg.update(0, report)
                self.bed.log.write("R", self.index, report.hex())
                client.complete(len(report), 0)
        return True

    def do_handle_ioctl(self, client):
        request = client.get_request()
        arg = client.get_arg()
        if self.unplugged:
            client.complete(-1, ENODEV)
        elif request == HIDIOCGRDESCSIZE:
            arg.resolve(0, 4).update(0, struct.pack("i", len(REPORT_DESCRIPTOR)))
            client.complete(0, 0)
        elif request == HIDIOCGRDESC:
            # As the kernel: as many bytes as the caller's size asks for, the size left alone.
            target = arg.resolve(0, 4 + 4096)
            size = struct.unpack_from("I", bytes(target.retrieve()))[0]
            target.update(4, REPORT_DESCRIPTOR[:size])
            client.complete(0, 0)
        elif request == HIDIOCGRAWINFO:
            arg.resolve(0, 8).update(0, struct.pack("IhH", BUS_USB, VENDOR_ID, PRODUCT_ID))
            client.complete(0, 0)
        elif request >> 30 == 2 and request & 0xFFFF in self.strings:
            size = (request >> 16) & 0x3FFF
            text = (self.strings[request & 0xFFFF].encode() + b"\0")[:size]
            arg.resolve(0, size).update(0, text)
            client.complete(len(text), 0)
        else:
            client.complete(-1, ENOTTY)
        return True

    def do_client_connected(self, client):
        with self.lock:
            self.reports.clear()
            try:
                os.read(self.slave, 16)
            except (BlockingIOError, OSError):
                pass

    def write_flash(self, path):
        with open(path, "w", encoding="ascii") as f:
            for address in sorted(self.flash):
                f.write("%08X %02X\n" % (address, self.flash[address]))


class Testbed:
    def __init__(self, options):
        self.options = options
        self.log = Log(options.log)
        self.bed = UMockdev.Testbed.new()
        self.root = self.bed.get_root_dir()
        self.usb_paths = []
        self.node_paths = []
        self.devices = []
        self.hubs = {}
        self.lock = threading.Lock()
        self.later = {int(index): int(ms) for index, ms in options.plug_in or []}
        for index, strings in enumerate(self.device_strings()):
            if index not in self.later:
                self.add(index, *strings)

    def device_strings(self):
        return self.options.device or [["ZEL0001", "Quorvenhall", "ZEL Bootloader"]]

    def port(self, index):
        """The USB device's port path: --port's, else 1-N, N from 1."""
        ports = self.options.port or []
        return ports[index] if index < len(ports) else "1-%d" % (index + 1)

    def usb_parent(self, port):
        """The sysfs path below which the USB device at port sits: the root hub, or the hub
        on the port before the last dot, made on first use (1-2.3 sits below usb1/1-2)."""
        if "." not in port:
            return "usb1"
        hub_port = port.rsplit(".", 1)[0]
        if hub_port not in self.hubs:
            parent = self.usb_parent(hub_port)
            self.hubs[hub_port] = self.bed.add_device(
                "usb", parent + "/" + hub_port, None,
                ["idVendor", "1d6b", "idProduct", "0002", "bDeviceClass", "09", "busnum", "1"],
                ["DEVTYPE", "usb_device"])
        return self.hubs[hub_port][len("/sys/devices/"):]

    def plug_in_later(self):
        """--plug-in: each device named there appears after its delay, as one plugged in does."""
        strings = self.device_strings()
        for index, ms in self.later.items():
            timer = threading.Timer(ms / 1000.0, self.plug_in, (index, strings[index]))
            timer.daemon = True
            timer.start()

    def plug_in(self, index, strings):
        with self.lock:
            self.add(index, *strings)
            # Parents first, as the kernel announces them; the node last, which a monitor waits for.
            for path in reversed(self.node_paths[index]):
                self.bed.uevent(path, "add")
            self.log.write("P", index)

    def add(self, index, serial, manufacturer, product):
        bed, n = self.bed, index + 1
        port = self.port(index)
        usb = bed.add_device(
            "usb", self.usb_parent(port) + "/" + port, None,
            ["idVendor", "%04x" % VENDOR_ID, "idProduct", "%04x" % PRODUCT_ID, "bcdDevice", "0100",
             "manufacturer", manufacturer, "product", product, "serial", serial,
             "busnum", "1", "devnum", str(n + 1)],
            ["DEVTYPE", "usb_device", "PRODUCT", "4d8/f061/100"])
        interface = bed.add_device(
            "usb", "%s:1.0" % port, usb,
            ["bInterfaceNumber", "00", "bInterfaceClass", "03"], ["DEVTYPE", "usb_interface"])
        hid_name = "0003:%04X:%04X.%04X" % (VENDOR_ID, PRODUCT_ID, n)
        phys = "usb-0000:00:14.0-%d/input0" % n
        hid = bed.add_device(
            "hid", hid_name, interface, [],
            ["HID_ID", "0003:%08X:%08X" % (VENDOR_ID, PRODUCT_ID), "HID_NAME", manufacturer + " " + product,
             "HID_PHYS", phys, "HID_UNIQ", serial])
        bed.set_attribute_binary(hid, "report_descriptor", REPORT_DESCRIPTOR)
        node = "hidraw%d" % index
        raw = hid + "/hidraw/" + node
        # add_from_string, unlike add_device, puts a node (a pty) in the testbed's /dev.
        bed.add_from_string("P: %s\nN: %s\nE: DEVNAME=/dev/%s\nE: SUBSYSTEM=hidraw\n" % (raw[4:], node, node))
        pty = os.path.realpath(self.root + "/dev/" + node)
        rdev = os.stat(pty).st_rdev
        # hidapi finds a node's strings through fstat() of the open node and /sys/dev/char/M:m;
        # fstat() sees the pty, so the emulated device carries the pty's numbers.
        major_minor = "%d:%d" % (os.major(rdev), os.minor(rdev))
        bed.set_attribute(raw, "dev", major_minor)
        bed.set_property(raw, "MAJOR", str(os.major(rdev)))
        bed.set_property(raw, "MINOR", str(os.minor(rdev)))
        char_dir = self.root + "/sys/dev/char"
        os.makedirs(char_dir, exist_ok=True)
        os.symlink("../../" + raw[len("/sys/"):], char_dir + "/" + major_minor)
        os.symlink("../../../" + hid_name, self.root + raw + "/device")

        strings = {HIDIOCGRAWNAME: manufacturer + " " + product, HIDIOCGRAWPHYS: phys, HIDIOCGRAWUNIQ: serial}
        device = Bootloader(self, index, self.options, strings)
        self.bed.attach_ioctl("/dev/" + node, device)
        device.attach_pty(self.bed.get_dev_fd("/dev/" + node), pty)
        if self.options.no_access:
            # A node without the udev rule: closed to the user (root runs the program as another user).
            os.chmod(pty, 0)
            # The testbed itself stays open to that user, the preload's sockets included.
            os.chmod(self.root, 0o755)
            for folder, _, names in os.walk(self.root + "/ioctl"):
                for name in names:
                    os.chmod(os.path.join(folder, name), 0o777)
        while len(self.devices) <= index:
            self.usb_paths.append(None)
            self.node_paths.append(None)
            self.devices.append(None)
        self.usb_paths[index] = usb
        self.node_paths[index] = [raw, hid, interface, usb]
        self.devices[index] = device

    def remove(self, index):
        # Closing the pty's master hangs up every open file of the node.
        os.close(self.bed.get_dev_fd("/dev/hidraw%d" % index))
        # The node first, then its parents, as the kernel announces a device that goes.
        for path in self.node_paths[index]:
            self.bed.uevent(path, "remove")
        self.bed.remove_device(self.usb_paths[index])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--device", nargs=3, action="append", metavar=("SERIAL", "MANUFACTURER", "PRODUCT"),
                        help="one bootloader (repeat for more); default one, serial ZEL0001")
    parser.add_argument("--log", help="append every report to this file")
    parser.add_argument("--flash", metavar="PREFIX", help="write each device's flash to PREFIX.N at the end")
    parser.add_argument("--boot", nargs=2, type=int, default=[6, 1], metavar=("A", "B"),
                        help="the CheckDevice answer's boot information (default 6 1)")
    parser.add_argument("--unplug-after", type=int, metavar="N",
                        help="the device vanishes at the program command after the first N")
    parser.add_argument("--twice", type=int, metavar="N", help="the N-th command's answer is queued twice")
    parser.add_argument("--late", nargs=2, type=int, metavar=("N", "MS"), help="the N-th command's answer is queued MS ms late")
    parser.add_argument("--no-access", action="store_true", help="the node closed to the user (mode 0: root runs the command as another user)")
    parser.add_argument("--device-fault", nargs=2, action="append", metavar=("INDEX", "SETTING"),
                        help="the INDEX-th device (from 0) alone: silent (answers nothing), boot:A:B, "
                        "unplug-after:N or slow:MS (every answer MS late)")
    parser.add_argument("--bad-crc", action="store_true",
                        help="a broken device: every answer carries a wrong CRC (tests must then fail)")
    parser.add_argument("--port", action="append", metavar="PORT",
                        help="the next device's USB port path (repeat; default 1-N), e.g. 1-2.3: port 3 of a hub on port 2")
    parser.add_argument("--plug-in", nargs=2, action="append", metavar=("INDEX", "MS"),
                        help="the INDEX-th device (from 0) is plugged in MS ms after the command starts, with its uevents")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()

    bed = Testbed(options)
    try:
        # The testbed is the machine: its own /dev and its own runtime folder, where the updaters
        # keep their device locks (tests run side by side all emulate a /dev/hidraw0).
        runtime = bed.root + "/run/user"
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, UMOCKDEV_DIR=bed.root, QHZEL_HIDRAW_TESTBED=bed.root, XDG_RUNTIME_DIR=runtime)
        child = subprocess.Popen(options.command, env=env)
        bed.plug_in_later()
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, lambda number, frame: child.send_signal(number))
        status = child.wait()
        if options.flash:
            for device in filter(None, bed.devices):
                device.write_flash("%s.%d" % (options.flash, device.index))
    finally:
        # The testbed is not finalised at the interpreter's exit.
        shutil.rmtree(bed.root, ignore_errors=True)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
