#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<target>/) and dictionaries (fuzz/<target>.dict).

The files are kept in the repository; run this again after changing it. Each seed follows the
input layout that its target's file describes. Regression seeds kept from findings live beside
the generated ones under names starting with "regression-" and are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 0, 1, 2, 3, 4, 7


def utf16(text, nul=True):
    return (text + ("\0" if nul else "")).encode("utf-16-le")


def multi(strings):
    return b"".join(utf16(s) for s in strings) + b"\0\0"


def dword(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def devmode(unidrv=64, oem=364, seed=3, dm_size=220, extra=None):
    """A DEVMODEW: public part, Unidrv private data (its size at offset 8), OEM area."""
    public = bytearray(220)
    struct.pack_into("<HHHH", public, 64, 0x0401, 0, dm_size, unidrv + oem if extra is None else extra)
    private = bytearray(unidrv)
    if unidrv >= 10:
        struct.pack_into("<H", private, 8, unidrv)
    area = bytes((i * 7 + seed) & 0xFF for i in range(oem))
    return bytes(public) + bytes(private) + area


def features(*records):
    return b"".join(records)


def record(feature, option, separator=b"\n"):
    return feature.encode() + b"\0" + option + b"\0" + separator


SEEDS = {}

SEEDS["printer_data"] = {
    "sz": bytes([REG_SZ]) + utf16("Receipt 58mm"),
    "sz-number": bytes([REG_SZ]) + utf16("  -42abc"),
    "expand-sz-no-nul": bytes([REG_EXPAND_SZ]) + utf16("12", nul=False),
    "binary-10": bytes([REG_BINARY]) + bytes(range(10)),
    "binary-200": bytes([REG_BINARY]) + bytes((i * 5) & 0xFF for i in range(200)),
    "dword": bytes([REG_DWORD]) + dword(42),
    "dword-short": bytes([REG_DWORD]) + b"\x2a\x01",
    "multi-sz": bytes([REG_MULTI_SZ]) + multi(["alpha", "beta"]),
    "multi-sz-gap": bytes([REG_MULTI_SZ]) + utf16("one") + utf16("") + utf16("three") + b"\0\0",
    "multi-sz-odd": bytes([REG_MULTI_SZ]) + utf16("odd", nul=False) + b"\x41",
    "none": bytes([REG_NONE]) + b"\x01\x02",
}

EXAMPLE = features(record("alpha_Mode", b"I2"), record("beta_Flag", b"true"))
FEATURES = features(
    record("layout_ScalingMode", b"I2"),
    record("font_TTFSEnabled", b"true"),
    record("font_AliasEnabled", b"I_15"),
    record("command_Move_x_unit", b"B0A0B0C0D"),
    record("command_Move_x", b"S180"),
    record("printer_width", b""),
)


def feature_seed(key, operation, number, value, type_=REG_BINARY):
    return bytes([key, operation]) + dword(number) + bytes([type_]) + value


SEEDS["feature_keyword"] = {
    "read-all": feature_seed(0, 0, 0, FEATURES),
    "set-integer": feature_seed(0, 1, 15, FEATURES),
    "set-negative": feature_seed(2, 1, -7, FEATURES),
    "set-string": feature_seed(3, 2, 58, FEATURES),
    "set-bytes": feature_seed(4, 3, 0x01020304, FEATURES),
    "set-array": feature_seed(1, 4, 1, FEATURES, REG_SZ),
    "empty-option": feature_seed(6, 1, 3, FEATURES),
    "no-separator-at-end": feature_seed(0, 1, 9, record("layout_ScalingMode", b"I2", b"")),
    "no-terminator-at-end": feature_seed(0, 1, 9, b"layout_ScalingMode\0I2"),
    "foreign-separator": feature_seed(
        0, 1, 9, record("layout_ScalingMode", b"I2", b"X") + record("font_TTFSEnabled", b"true")),
    "duplicate": feature_seed(
        0, 1, 4, record("layout_ScalingMode", b"I1") + record("layout_ScalingMode", b"I2")),
    "prefix": feature_seed(3, 1, 4, record("command_Move_x_unit", b"I1") + record("command_Move_x", b"I2")),
    "other-features": feature_seed(0, 1, 1, EXAMPLE),
    "missing": feature_seed(0, 1, 1, b""),
}

SEEDS["option_keyword"] = {
    name: value
    for name, value in {
        "integer": b"I42",
        "negative": b"I_15",
        "bare-i": b"I",
        "bare-negative": b"I_",
        "saturating": b"I99999999999",
        "bytes": b"B00ff10A0",
        "odd-digit": b"B123",
        "not-hex": b"Bxyz1",
        "text": b"Sabc",
        "text-number": b"S  -12x",
        "empty-text": b"S",
        "high-ansi": b"S\x80\x81\x9f\xe9\xff",
        "true": b"true",
        "false": b"false",
        "truthy": b"trueish",
        "other": b"X1",
        "wide-text": utf16("Caf\u00e9 \u20ac", nul=False),
    }.items()
}


def table(strings, selector=0, tail=b"\0\0"):
    return bytes([selector]) + b"".join(utf16(s) for s in strings) + tail


SEEDS["substitution_table"] = {
    "one-pair": table(["Arial", "A"]),
    "two-pairs": table(["Arial", "A", "Times New Roman", "B"]),
    "empty": bytes([0]) + b"\0\0",
    "odd": table(["Arial", "A", "Courier"]),
    "empty-device": table(["Arial", "", "Times", "B"], tail=b""),
    "names-31": table(["F" * 31, "D" * 31]),
    "names-40": table(["F" * 40, "D" * 33]),
    "sz": table(["Arial"], selector=4, tail=b""),
    "sz-empty": bytes([4]) + b"\0\0",
    "no-final-nul": table(["Arial", "A"], tail=b"") + utf16("Tahoma", nul=False),
    "odd-byte": table(["Arial", "A"], tail=b"\x41"),
    "binary": table(["Arial", "A"], selector=6),
}


def snapshot(flags, level9, level8):
    return bytes([flags]) + struct.pack("<H", len(level9)) + level9 + level8


VALID = devmode()
SEEDS["snapshot"] = {
    "both": snapshot(0, VALID, devmode(seed=5)),
    "no-user": snapshot(4, b"", devmode(seed=5)),
    "none": snapshot(12, b"", b""),
    "short-user": snapshot(0, VALID[:150], devmode(seed=5)),
    "small-extra": snapshot(0, devmode(unidrv=0, oem=10), devmode()),
    "long-area": snapshot(0, devmode(oem=400), devmode()),
    "bytes-after-devmode": snapshot(0, VALID + b"\xee" * 100, devmode()),
    "unidrv-too-big": snapshot(0, devmode(unidrv=64, oem=364, extra=20), devmode()),
    "extra-past-end": snapshot(0, devmode(extra=0xFFFF), devmode()),
    "dm-size-past-end": snapshot(0, devmode(dm_size=0xFFF0), devmode()),
    "dm-size-small": snapshot(0, devmode(dm_size=10), devmode()),
    "raw-level9": snapshot(1, b"\x10\x20\x30\x40\x50\x60\x70\x80" + VALID, devmode()),
    "raw-both": snapshot(3, b"\0" * 8 + VALID, b"\xff" * 8 + VALID),
}


def buffers(list_, type_selector, selectors, value):
    header = bytes([list_, type_selector, len(selectors) if list_ else 0])
    return header + bytes(selectors) + value


SEEDS["string_buffers"] = {
    "value-fits": buffers(0, 0, [20], utf16("hello")),
    "value-length-query": buffers(0, 0, [0xFF], utf16("hello")),
    "value-exact": buffers(0, 0, [5], utf16("hello")),
    "value-empty": buffers(0, 0, [1], utf16("")),
    "value-multi": buffers(0, 1, [8], multi(["first", "second"])),
    "value-binary": buffers(0, 3, [8], b"\x01\x02"),
    "list-fits": buffers(1, 1, [10, 10, 10], multi(["ab", "cdef", "g"])),
    "list-mixed": buffers(1, 1, [10, 0xFF, 2, 4], multi(["ab", "cdef", "g"])),
    "list-short": buffers(1, 1, [10], multi(["ab", "cdef", "g"])),
    "list-empty": buffers(1, 1, [4], b"\0\0"),
    "list-sz": buffers(1, 0, [8, 8], utf16("single")),
}

PRINTERS = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"


def reg_hex(data):
    return ",".join("%02x" % b for b in data)


def wrap(line):
    """Breaks hexadecimal data as the registry editor does: "\\" and two spaces of indent."""
    out, current = [], line
    while len(current) > 78:
        cut = current.rfind(",", 0, 76) + 1
        out.append(current[:cut] + "\\")
        current = "  " + current[cut:]
    out.append(current)
    return "\r\n".join(out)


def version5(lines):
    return b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le")


PRINTER_FILE = [
    "Windows Registry Editor Version 5.00",
    "",
    "; a simulated receipt printer",
    "",
    "[%s\\Receipt]" % PRINTERS,
    wrap('"Default DevMode"=hex:' + reg_hex(devmode()[:40])),
    '"Name"="Receipt"',
    "",
    "[%s\\Receipt\\PrinterDriverData]" % PRINTERS,
    '"count"=dword:0000002a',
    '"title"="Receipt \\"58\\" \\\\ mm"',
    '"names"=hex(7):' + reg_hex(multi(["alpha", "beta"])),
    '"table"=hex(2):' + reg_hex(utf16("%SystemRoot%")),
    '"none"=hex(0):',
    "@=\"default\"",
    "",
    "[HKEY_CURRENT_USER\\Printers\\DevModePerUser]",
    '"Receipt"=hex:' + reg_hex(b"\x01\x02\x03"),
    "",
]

SEEDS["reg_file"] = {
    "printer": version5(PRINTER_FILE),
    "regedit4": ("REGEDIT4\r\n\r\n[%s\\Receipt\\PrinterDriverData]\r\n"
                 '"text"="caf\xe9"\r\n"list"=hex(7):61,00,62,00,00\r\n"n"=dword:00000001\r\n\r\n'
                 % PRINTERS).encode("latin-1"),
    "continued": version5(["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\A]",
                           '"b"=hex:01,02,\\', "  03,04", ""]),
    "deletion": version5(["Windows Registry Editor Version 5.00", "", "[-HKEY_CURRENT_USER\\A]", ""]),
    "bad-dword": version5(["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\A]",
                           '"b"=dword:123456789', ""]),
    "no-header": version5(["[HKEY_CURRENT_USER\\A]", '"b"="c"']),
    "lf-only": b"\xff\xfe" + "Windows Registry Editor Version 5.00\n\n[K]\n\"v\"=\"x\"\n".encode("utf-16-le"),
}

DICTIONARIES = {
    "feature_keyword": [
        "layout_ScalingMode", "font_TTFSEnabled", "font_AliasEnabled", "command_Move_x",
        "command_Move_x_unit", "command_cut_0", "printer_width", "\0", "\n", "\0\n", "\0\0\n",
        "I_", "true", "false",
    ],
    "option_keyword": ["I", "I_", "B", "S", "true", "false", "2147483647", "2147483648", "-", "+"],
    "reg_file": [],
}

REG_TOKENS = [
    "Windows Registry Editor Version 5.00", "REGEDIT4", "[", "]", "[-", "\"", "\"=", "=", "=-",
    "@=", "dword:", "hex:", "hex(0):", "hex(1):", "hex(2):", "hex(7):", "hex(b):", ",", "\\\r\n",
    "\r\n", "\n", ";", "\\\\", "\\\"", PRINTERS, "PrinterDriverData", "Default DevMode",
    "HKEY_CURRENT_USER\\Printers\\DevModePerUser",
]


def escape(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in "\\\"" else "\\x%02X" % b for b in data)


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if not name.startswith("regression-"):
                os.remove(os.path.join(folder, name))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    for target, tokens in DICTIONARIES.items():
        entries = [token.encode("latin-1") for token in tokens]
        if target == "reg_file":
            for token in REG_TOKENS:
                entries.append(token.encode("latin-1"))
                entries.append(token.encode("utf-16-le"))
        with open(os.path.join(HERE, target + ".dict"), "w") as out:
            out.write("# Tokens of the input format, for libFuzzer's -dict (written by make_seeds.py).\n")
            for i, entry in enumerate(entries):
                out.write('t%d="%s"\n' % (i, escape(entry)))


if __name__ == "__main__":
    main()
