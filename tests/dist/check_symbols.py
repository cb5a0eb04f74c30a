#!/usr/bin/python3
"""What dist/ ships carries no debug sections, and a crash address still resolves.

Usage: check_symbols.py DIST

For every staged binary: no .debug_* or .zdebug_* section; a .gnu_debuglink naming
<file>.debug, which lies in DIST/symbols/<platform>/ and whose CRC-32 the link holds;
the libraries' symbol files hold their debug sections (other files, built
without debug information, have none). For each library, the address of an
export in the stripped file resolves, through the symbol file, to the function and
its source file, as an address from a crash report would.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# platform folder: (binutils prefix, binaries, library with its export to resolve)
PLATFORMS = {
    "linux-x64": ("", ["libworldnative.so", "worldnative-tool"], "libworldnative.so"),
    "linux-arm64": ("aarch64-linux-gnu-", ["libworldnative.so"], "libworldnative.so"),
    "windows-x64": ("x86_64-w64-mingw32-", ["worldnative.dll", "worldnative-tool.exe"], "worldnative.dll"),
    "windows-x86": ("i686-w64-mingw32-", ["Korvella32.exe"], None),
}
EXPORT, SOURCE = "SimplifyMesh", "plugin/mesh/simplifier.cpp"

faults = []


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def sections(prefix, path):
    names = []
    for line in run(prefix + "objdump", "-h", path).splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].isdigit():
            names.append(parts[1])
    return names


def debuglink(prefix, path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "link")
        try:
            run(prefix + "objcopy", "--dump-section", ".gnu_debuglink=" + out, path, os.path.join(tmp, "copy"))
        except subprocess.CalledProcessError:
            return None, None
        if not os.path.exists(out):  # no such section: objcopy only warns
            return None, None
        data = open(out, "rb").read()
    name = data[:data.index(b"\0")].decode()
    crc = struct.unpack("<I", data[-4:])[0]
    return name, crc


def export_address(prefix, path):
    if path.endswith(".dll"):
        base = None
        for line in run(prefix + "objdump", "-p", path).splitlines():
            if line.startswith("ImageBase"):
                base = int(line.split()[1], 16)
        rva = pe_export_rva(path)
        return None if base is None or rva is None else base + rva
    for line in run(prefix + "nm", "-D", "--defined-only", path).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == EXPORT:
            return int(parts[0], 16)
    return None


def pe_export_rva(path):
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if symbol.name and symbol.name.decode() == EXPORT:
            return symbol.address
    return None


def check(dist, platform, prefix, name, library):
    path = os.path.join(dist, platform, name)
    symbols = os.path.join(dist, "symbols", platform, name + ".debug")
    if not os.path.isfile(path):
        faults.append("%s is missing" % path)
        return
    debug = [s for s in sections(prefix, path) if s.startswith((".debug", ".zdebug"))]
    if debug:
        faults.append("%s carries debug sections: %s" % (path, " ".join(debug)))
    link, crc = debuglink(prefix, path)
    if not os.path.isfile(symbols):
        # Only what is built with debug information has a symbol file: the libraries must.
        if name == library:
            faults.append("%s is missing" % symbols)
        elif link is not None:
            faults.append("%s links to %s, which is missing" % (path, link))
        print("%-40s %9d bytes, no symbol file" % (os.path.join(platform, name), os.path.getsize(path)))
        return
    if ".debug_info" not in sections(prefix, symbols):
        faults.append("%s holds no .debug_info" % symbols)
    if link != name + ".debug":
        faults.append("%s: .gnu_debuglink names %r, expected %r" % (path, link, name + ".debug"))
    elif crc != zlib.crc32(open(symbols, "rb").read()):
        faults.append("%s: .gnu_debuglink CRC does not match %s" % (path, symbols))
    print("%-40s %9d bytes, symbols %9d bytes" % (os.path.join(platform, name), os.path.getsize(path),
                                                 os.path.getsize(symbols)))
    if name != library:
        return
    address = export_address(prefix, path)
    if address is None:
        faults.append("%s: no export %s" % (path, EXPORT))
        return
    lines = run(prefix + "addr2line", "-f", "-e", symbols, hex(address)).splitlines()
    function, where = (lines + ["", ""])[:2]
    if function != EXPORT or SOURCE not in where:
        faults.append("%s: %s at %#x resolved to %r at %r, expected %s in %s" %
                      (path, EXPORT, address, function, where, EXPORT, SOURCE))
    else:
        print("  %s at %#x -> %s %s" % (EXPORT, address, function, where[where.index(SOURCE):]))


def main():
    dist = sys.argv[1]
    if not os.path.isdir(dist):
        print("%s is missing: run make dist first" % dist, file=sys.stderr)
        return 1
    for platform, (prefix, names, library) in PLATFORMS.items():
        for name in names:
            check(dist, platform, prefix, name, library)
    for fault in faults:
        print("FAULT", fault)
    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
