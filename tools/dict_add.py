#!/usr/bin/env python3
"""Adds or replaces translations in the built-in dictionary src/resources/DICT.XML.

    tools/dict_add.py "English text" "Русский текст" [more pairs ...]

The dictionary is stored in Windows-1251, the code page the program's texts use."""
import pathlib
import sys
from xml.sax.saxutils import escape, quoteattr

DICT = pathlib.Path(__file__).resolve().parent.parent / "src" / "resources" / "DICT.XML"
HEADER = '<?xml version="1.0" encoding="windows-1251"?>\n<dictionary>\n'
FOOTER = "</dictionary>\n"


def load():
    import xml.etree.ElementTree as ET
    if not DICT.exists():
        return []
    root = ET.parse(DICT).getroot()
    return [(item.get("id"), item.find("ru").text) for item in root.findall("item")]


def save(entries):
    lines = [HEADER]
    for ident, ru in entries:
        lines.append(f"  <item id={quoteattr(ident)}><ru>{escape(ru)}</ru></item>\n")
    lines.append(FOOTER)
    DICT.write_bytes("".join(lines).encode("cp1251"))


def main(args):
    if len(args) % 2 or not args:
        print(__doc__)
        return 2
    entries = dict(load())
    for english, russian in zip(args[::2], args[1::2]):
        entries[english] = russian
    save(sorted(entries.items(), key=lambda e: e[0].lower()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
