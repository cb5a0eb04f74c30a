#!/usr/bin/env python3
"""Reads the built notice program as Windows loads it and checks it field by field:
PE headers, the import list, and the resource section (the dialog template and
the manifest, and nothing else).

Usage: check_pe.py EXE --machine i386|amd64
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_DIALOG = 5
RT_MANIFEST = 24
LANG_EN_US = 0x0409

# Each DLL with exactly the functions the program calls; no C runtime.
EXPECTED_IMPORTS = {
    "KERNEL32.dll": {"GetModuleHandleW", "ExitProcess"},
    "USER32.dll": {"DialogBoxParamW", "EndDialog"},
    "SHELL32.dll": {"ShellExecuteW"},
}

LINK_TEXT = ("Korvella requires 64-bit Windows.\n\n"
             "Please consult the <a>minimum system requirements</a>\n"
             "for more information.")

EXPECTED_DIALOG = {
    "dlgVer": 1, "signature": 0xFFFF, "helpID": 0, "exStyle": 0, "style": 0x90C808C8,
    "cDlgItems": 2, "x": 0, "y": 0, "cx": 191, "cy": 79,
    "menu": None, "windowClass": None, "title": "Korvella",
    "pointsize": 8, "weight": 400, "italic": 0, "charset": 1, "typeface": "MS Shell Dlg",
}

# One row per control, in tab order. Class is an atom (int) or a name (str).
EXPECTED_ITEMS = [
    {"helpID": 0, "exStyle": 0, "style": 0x50010001, "x": 67, "y": 57, "cx": 50, "cy": 14,
     "id": 1, "windowClass": 0x0080, "title": "OK", "extraCount": 0},
    {"helpID": 0, "exStyle": 0, "style": 0x50010000, "x": 13, "y": 14, "cx": 158, "cy": 31,
     "id": 1002, "windowClass": "SysLink", "title": LINK_TEXT, "extraCount": 0},
]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def expect_equal(what, actual, expected):
    def show(value):
        return f"{value:#x}" if isinstance(value, int) and value > 0xFF else repr(value)
    check(actual == expected, f"{what}: got {show(actual)}, expected {show(expected)}")


class Reader:
    """Little-endian cursor over a resource's bytes."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def unpack(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values

    def wstring(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
            if end + 2 > len(self.data):
                raise ValueError(f"unterminated string at offset {self.pos}")
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def sz_or_ord(self):
        """None for 0x0000, an int for 0xFFFF + ordinal, else the string."""
        (first,) = struct.unpack_from("<H", self.data, self.pos)
        if first == 0x0000:
            self.pos += 2
            return None
        if first == 0xFFFF:
            self.pos += 2
            return self.unpack("H")[0]
        return self.wstring()

    def align4(self):
        self.pos = (self.pos + 3) & ~3


def parse_dialog(data):
    r = Reader(data)
    header = dict(zip(["dlgVer", "signature", "helpID", "exStyle", "style", "cDlgItems", "x", "y", "cx", "cy"],
                      r.unpack("HHIIIHhhhh")))
    header["menu"] = r.sz_or_ord()
    header["windowClass"] = r.sz_or_ord()
    header["title"] = r.wstring()
    DS_SETFONT, DS_SHELLFONT = 0x40, 0x48
    if header["style"] & DS_SETFONT or header["style"] & DS_SHELLFONT == DS_SHELLFONT:
        header.update(zip(["pointsize", "weight", "italic", "charset"], r.unpack("HHBB")))
        header["typeface"] = r.wstring()
    items = []
    for _ in range(header["cDlgItems"]):
        r.align4()
        item = dict(zip(["helpID", "exStyle", "style", "x", "y", "cx", "cy", "id"], r.unpack("IIIhhhhI")))
        item["windowClass"] = r.sz_or_ord()
        item["title"] = r.sz_or_ord()
        item["extraCount"] = r.unpack("H")[0]
        r.pos += item["extraCount"]
        items.append(item)
    return header, items, r.pos


def check_headers(pe, machine):
    machines = {"i386": (0x014C, 0x10B), "amd64": (0x8664, 0x20B)}
    expected_machine, expected_magic = machines[machine]
    expect_equal("machine", pe.FILE_HEADER.Machine, expected_machine)
    expect_equal("optional header magic", pe.OPTIONAL_HEADER.Magic, expected_magic)
    check(pe.is_exe() and not pe.is_dll(), "image is not an executable")
    expect_equal("subsystem", pe.OPTIONAL_HEADER.Subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI
    expect_equal("subsystem version",
                 (pe.OPTIONAL_HEADER.MajorSubsystemVersion, pe.OPTIONAL_HEADER.MinorSubsystemVersion), (6, 0))
    expect_equal("OS version",
                 (pe.OPTIONAL_HEADER.MajorOperatingSystemVersion, pe.OPTIONAL_HEADER.MinorOperatingSystemVersion),
                 (6, 0))
    # Nothing may run before the entry point: no TLS callbacks.
    tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    expect_equal("TLS directory size", tls.Size, 0)
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    text = [s for s in pe.sections if s.contains_rva(entry)]
    check(len(text) == 1 and text[0].Characteristics & 0x20000000, "entry point is not in an executable section")


def check_imports(pe):
    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = {imp.name.decode() if imp.name else f"#{imp.ordinal}" for imp in entry.imports}
        imports[entry.dll.decode()] = names
    expect_equal("imports", imports, EXPECTED_IMPORTS)
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "image has delay-load imports")


def collect_resources(pe):
    """[(type, name, language, bytes)] for every leaf of the resource tree."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rname in rtype.directory.entries:
            for rlang in rname.directory.entries:
                leaf = rlang.data.struct
                found.append((rtype.id if rtype.name is None else str(rtype.name),
                              rname.id if rname.name is None else str(rname.name),
                              rlang.id,
                              pe.get_data(leaf.OffsetToData, leaf.Size)))
    return found


def check_dialog(data):
    header, items, consumed = parse_dialog(data)
    for field, expected in EXPECTED_DIALOG.items():
        expect_equal(f"dialog {field}", header.get(field), expected)
    expect_equal("dialog control count", len(items), len(EXPECTED_ITEMS))
    for index, (item, expected_item) in enumerate(zip(items, EXPECTED_ITEMS)):
        for field, expected in expected_item.items():
            expect_equal(f"control {index} {field}", item[field], expected)
    expect_equal("dialog template length", consumed, len(data))


def check_manifest(data):
    text = data.decode("utf-8")
    root = ET.fromstring(text)
    expect_equal("manifest root", root.tag, ASM_V1 + "assembly")
    expect_equal("manifest version", root.get("manifestVersion"), "1.0")
    expect_equal("manifest top-level elements", [child.tag for child in root],
                 [ASM_V3 + "trustInfo", ASM_V1 + "dependency"])

    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    expect_equal("requestedExecutionLevel count", len(levels), 1)
    if levels:
        expect_equal("requestedExecutionLevel", dict(levels[0].attrib), {"level": "asInvoker", "uiAccess": "false"})

    identities = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    expect_equal("dependency count", len(identities), 1)
    if identities:
        expect_equal("common controls dependency", dict(identities[0].attrib), {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})


def wide_web_addresses(image):
    """Every NUL-terminated UTF-16 string in `image` that starts with http:// or https://."""
    found = []
    for scheme in ("http://", "https://"):
        marker = scheme.encode("utf-16-le")
        start = image.find(marker)
        while start >= 0:
            end = start
            while end + 2 <= len(image) and image[end:end + 2] != b"\0\0":
                end += 2
            found.append(image[start:end].decode("utf-16-le"))
            start = image.find(marker, end)
    return found


def check_store_address(pe, expected):
    """The store address is one wide-string constant: exactly the configured address."""
    hits = [address for section in pe.sections for address in wide_web_addresses(section.get_data())]
    expect_equal("wide http(s) strings in the image", hits, [expected])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--machine", choices=["i386", "amd64"], required=True)
    parser.add_argument("--address", required=True, help="the configured store address (WN_STORE_ADDRESS)")
    args = parser.parse_args()

    pe = pefile.PE(args.exe)
    check_headers(pe, args.machine)
    check_imports(pe)

    resources = collect_resources(pe)
    expect_equal("resources (type, name, language)", sorted((t, n, l) for t, n, l, _ in resources),
                 [(RT_DIALOG, 101, LANG_EN_US), (RT_MANIFEST, 1, LANG_EN_US)])
    for rtype, name, _, data in resources:
        if (rtype, name) == (RT_DIALOG, 101):
            check_dialog(data)
        elif (rtype, name) == (RT_MANIFEST, 1):
            check_manifest(data)

    check_store_address(pe, args.address)

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{args.exe}: PE headers, imports, dialog template, manifest and store address as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
