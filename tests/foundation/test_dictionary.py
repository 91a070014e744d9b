"""Every English text the program passes to the translator has a Russian translation in
the built-in dictionary, and the dictionary is well-formed for the translator."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

TR_CALL = re.compile(r'\bTr\(\s*"((?:[^"\\]|\\.)*)"\s*\)')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def translated_literals(source_dir):
    found = {}
    for path in sorted(source_dir.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        for match in TR_CALL.finditer(path.read_text(encoding="utf-8")):
            found.setdefault(unescape(match.group(1)), path.relative_to(source_dir))
    return found


def dictionary(path):
    root = ET.parse(path).getroot()
    assert root.tag == "dictionary", "the root element must be <dictionary>"
    entries = {}
    for item in root.findall("item"):
        ident = item.get("id")
        ru = item.find("ru")
        assert ident is not None, "an item without id"
        assert ru is not None and ru.text, f"item {ident!r} has no Russian text"
        assert ident not in entries, f"item {ident!r} appears twice"
        entries[ident] = ru.text
    return entries


def placeholders(text):
    return re.findall(r"%[-+ #0]*\d*(?:\.\d+)?[a-zA-Z]", text.replace("%%", ""))


def main():
    source = pathlib.Path(sys.argv[1])
    texts = translated_literals(source / "src")
    entries = dictionary(source / "src" / "resources" / "DICT.XML")
    problems = []
    for text, where in texts.items():
        if text not in entries:
            problems.append(f"missing translation for {text!r} (used in {where})")
        elif placeholders(text) != placeholders(entries[text]):
            problems.append(f"placeholders differ for {text!r}: {entries[text]!r}")
    for problem in problems:
        print(problem)
    print(f"{len(texts)} translated texts checked against {len(entries)} dictionary items")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
