#!/usr/bin/env python3
"""Checks that each subsystem folder includes only the folders it builds on.

A folder builds on the folders that its screen_subsystem(NAME DEPS ...) call in
the top CMakeLists.txt names (screen_X stands for folder X). Every
#include "X/..." in the folder's sources, where X is another subsystem folder,
must be one of them. The program's entry (app/main) ties the whole program
together and may include every folder; platform/ is the floor and may include
none of the others, whatever its call says.

Usage: check_folder_includes.py SOURCE_DIR
Prints each include that breaks the rule (file, line, include, the folder's
declaration) and exits 1 when there is one.
"""

import os
import re
import sys

# Folders whose sources may include every subsystem folder.
ENTRY_FOLDERS = ("app/main",)
# The folder that may include none of the other subsystem folders.
FLOOR = "platform"

CALL = re.compile(r"\bscreen_subsystem\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^">]+[">]')


def read_declarations(cmake_file):
    """Returns {folder: set of folders it declares} from the screen_subsystem calls."""
    with open(cmake_file, encoding="utf-8") as f:
        # Comments may mention screen_subsystem or parentheses; drop them first.
        text = "\n".join(line.split("#", 1)[0] for line in f)
    declared = {}
    for match in CALL.finditer(text):
        words = match.group(1).split()
        if not words:
            continue
        name, deps = words[0], set()
        for word in words[1:]:
            # A folder named under DEPS or PRIVATE_DEPS is one it builds on; the
            # screen_deps_* targets are the system libraries, not folders.
            if word.startswith("screen_") and not word.startswith("screen_deps_"):
                deps.add(word[len("screen_"):])
        declared[name] = deps
    return declared


def sources_of(root, folder):
    """Every C++ source and header under root/folder, subfolders included."""
    for base, dirs, files in os.walk(os.path.join(root, folder)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".hpp", ".cc")):
                yield os.path.join(base, name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    cmake_file = os.path.join(root, "CMakeLists.txt")
    declared = read_declarations(cmake_file)
    if FLOOR not in declared:
        print(f"{cmake_file}: no screen_subsystem({FLOOR} ...) call found", file=sys.stderr)
        return 1

    faults = []
    floor_deps = declared[FLOOR] & declared.keys()
    if floor_deps:
        faults.append(f"CMakeLists.txt: {FLOOR}/ builds on no other folder, yet it declares "
                      f"{', '.join(sorted(floor_deps))}")

    for folder in sorted(declared):
        allowed = {folder} if folder == FLOOR else {folder} | declared[folder]
        shown = " ".join(sorted(declared[folder])) or "nothing"
        for path in sources_of(root, folder):
            rel = os.path.relpath(path, root)
            if any(rel.startswith(entry + os.sep) for entry in ENTRY_FOLDERS):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    # Generated headers (resources/) and system headers are not folders of the program.
                    if target not in declared or target in allowed:
                        continue
                    include = line.strip()
                    if folder == FLOOR:
                        why = f"{FLOOR}/ may include none of the other folders"
                    else:
                        why = (f"{folder}/ declares only: {shown} "
                               f"(add screen_{target} to its screen_subsystem DEPS in CMakeLists.txt "
                               f"if it is meant to build on {target}/)")
                    faults.append(f"{rel}:{number}: {include}: {why}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) reach a folder that is not declared", file=sys.stderr)
        return 1
    print(f"every include stays within its folder's declaration ({len(declared)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
