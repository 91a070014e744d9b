#!/usr/bin/env python3
"""Checks that the program's logic compiles without Windows.

  check_portable.py SOURCE_DIR INCLUDE_DIR...

Windows calls live in files named *_win.cpp; every other .cpp file under SOURCE_DIR/src must
compile with the build machine's own C++17 compiler (syntax only), with the project's and the
given outside include folders and nothing of Windows. Prints the first error of each file
that does not, and exits 1 when there is any.
"""
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys


def check(compiler, path, flags):
    result = subprocess.run([compiler, "-std=c++17", "-fsyntax-only", *flags, str(path)],
                            capture_output=True, text=True)
    if result.returncode == 0:
        return None
    lines = [l for l in result.stderr.splitlines() if "error" in l]
    return f"{path}: {lines[0] if lines else result.stderr.strip()}"


def main():
    source = pathlib.Path(sys.argv[1])
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        print("no host C++ compiler (g++)")
        return 1
    flags = ["-I" + str(source / "src"), "-DTIXML_USE_STL"]
    flags += ["-I" + d for d in sys.argv[2:]]
    files = sorted(p for p in (source / "src").glob("*/*.cpp") if not p.name.endswith("_win.cpp"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        errors = [e for e in pool.map(lambda p: check(compiler, p, flags), files) if e]
    for error in errors:
        print(error)
    if errors:
        return 1
    print(f"{len(files)} files compile without Windows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
