#!/usr/bin/env python3
"""Checks the sample games library of both build trees as a host's loader sees it: the seven
entry points under their plain names (the 32-bit build is the one where __stdcall names get
decorated, and it cannot be run on this machine), the right machine type, and no DLL beyond
the system's own, so that it loads from any folder.

  test_plugin_exports.py SOURCE_DIR BINARY_DIR

BINARY_DIR is the x64 tree; the i686 tree is its sibling "x86" (the test command builds both).
"""

import os
import struct
import sys

EXPORTS = {"RegisterPlugin", "GetPluginClassName", "GetPluginGameList", "UnregisterPlugin",
           "SetMouseVisible", "SetSoundEnabled", "SetLanguage"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ws2_32.dll", "msvcrt.dll"}
MACHINES = {"x64": 0x8664, "x86": 0x14C}


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data,
                                                                               pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(2)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address %#x outside every section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        rva, size = self.directories[0]
        if not size:
            return set()
        at = self.offset(rva)
        names, name_table = struct.unpack_from("<I", self.data, at + 24)[0], \
            struct.unpack_from("<I", self.data, at + 32)[0]
        table = self.offset(name_table)
        return {self.text(struct.unpack_from("<I", self.data, table + 4 * i)[0])
                for i in range(names)}

    def imports(self):
        rva, size = self.directories[1]
        found = set()
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return found
            found.add(self.text(descriptor[3]))
            at += 20


def check(tree, path):
    problems = []
    if not os.path.exists(path):
        return ["%s: %s is missing (build the %s tree first)" % (tree, path, tree)]
    with open(path, "rb") as f:
        image = PeImage(f.read())
    if image.machine != MACHINES[tree]:
        problems.append("%s: machine %#x, expected %#x" % (tree, image.machine, MACHINES[tree]))
    exports = image.exports()
    if exports != EXPORTS:
        problems.append("%s: exports %s; missing %s, unexpected %s" % (
            tree, sorted(exports), sorted(EXPORTS - exports), sorted(exports - EXPORTS)))
    foreign = {name for name in image.imports() if name.lower() not in SYSTEM_DLLS}
    if foreign:
        problems.append("%s: needs DLLs that are not the system's: %s" % (tree, sorted(foreign)))
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary_dir = os.path.abspath(argv[2])
    trees = {"x64": binary_dir, "x86": os.path.join(os.path.dirname(binary_dir), "x86")}
    problems = []
    for tree, directory in trees.items():
        problems += check(tree, os.path.join(directory, "SampleGames.dll"))
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("both builds export the seven entry points by plain name and need only system DLLs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
