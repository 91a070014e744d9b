#!/usr/bin/env python3
"""Checks that code includes only the floors below it.

  check_includes.py SOURCE_DIR

Every folder under SOURCE_DIR/src has a DEPS file naming the folders its code may include
besides its own (lines of plain names) and single outside headers ("+name.h"). An include
"folder/File.h" of a folder not named there, or an outside header not allowed there, is an
error, and so is a DEPS file that names a folder which may in turn include the first one.
Prints one line per error and exits 1 when there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_deps(folder):
    folders, headers = set(), set()
    for line in (folder / "DEPS").read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("+"):
            headers.add(line[1:])
        else:
            folders.add(line)
    return folders, headers


def reachable(start, deps):
    seen, todo = set(), [start]
    while todo:
        for name in deps.get(todo.pop(), (set(), set()))[0]:
            if name not in seen:
                seen.add(name)
                todo.append(name)
    return seen


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    layers = sorted(p.name for p in src.iterdir() if (p / "DEPS").is_file())
    deps = {name: read_deps(src / name) for name in layers}
    errors = []
    for name in layers:
        for used in sorted(deps[name][0]):
            if used not in deps:
                errors.append(f"src/{name}/DEPS: '{used}' is no folder with a DEPS file")
            elif name in reachable(used, deps):
                errors.append(f"src/{name}/DEPS: '{used}' may include '{name}' in turn: a circle")
    for name in layers:
        folders, headers = deps[name]
        for path in sorted((src / name).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                where = f"src/{name}/{path.name}:{line}"
                if "/" in target:
                    floor = target.split("/", 1)[0]
                    if floor != name and floor not in folders:
                        errors.append(f"{where}: includes \"{target}\", but src/{name}/DEPS "
                                      f"does not allow '{floor}'")
                elif target not in headers and not (src / name / target).is_file():
                    errors.append(f"{where}: includes \"{target}\", an outside header "
                                  f"src/{name}/DEPS does not allow")
    for error in errors:
        print(error)
    if errors:
        return 1
    print(f"include rules hold in {len(layers)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
