#!/usr/bin/env python3
"""Checks that each subsystem folder includes only the folders it builds on.

A folder builds on the folders that its screen_subsystem(NAME DEPS ...) call in
the top CMakeLists.txt names (screen_X stands for folder X). Every
#include "X/..." in the folder's sources, where X is another subsystem folder,
must be one of them. The program's entry (app/main) ties the whole program
together and may include every folder; platform/ is the floor and may include
none of the others, whatever its call says.

platform/ itself is kept in rooms (its subfolders, built as one library from
the FOLDERS its call names). Each room includes only the rooms that ROOMS
below says it builds on: the backend-neutral desktop face under both
backends, the two backends never each other, and the one room that picks the
backend (session) alone above both. The backend rooms are platform/'s own:
no other folder includes them, it uses the desktop face.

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

# The rooms of platform/ and the rooms each builds on.
ROOMS = {
    "util": set(),
    "net": set(),
    "system": {"util"},
    "ipc": {"system", "util"},
    "web": {"system", "util"},
    "desktop": {"system", "util"},
    "x11": {"desktop", "system", "util"},
    "wayland": {"desktop", "system", "util"},
    "session": {"desktop", "x11", "wayland", "system", "util"},
}
# The rooms that only platform/ includes.
PRIVATE_ROOMS = ("x11", "wayland", "session")

CALL = re.compile(r"\bscreen_subsystem\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^">]+[">]')
ROOM_INCLUDE = re.compile(r'^\s*#\s*include\s*"platform/([A-Za-z0-9_]+)/[^"]+"')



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


def read_floor_folders(cmake_file):
    """The FOLDERS that the floor's screen_subsystem call names."""
    with open(cmake_file, encoding="utf-8") as f:
        text = "\n".join(line.split("#", 1)[0] for line in f)
    for match in CALL.finditer(text):
        words = match.group(1).split()
        if words and words[0] == FLOOR and "FOLDERS" in words:
            folders = set()
            for word in words[words.index("FOLDERS") + 1:]:
                if word.isupper():
                    break
                folders.add(word)
            return folders
    return set()


def room_faults(root, cmake_file):
    """Includes between platform/'s rooms that ROOMS does not allow, includes of
    its private rooms from other folders, and rooms the build does not know."""
    faults = []
    base = os.path.join(root, FLOOR)
    on_disk = {d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))}
    built = read_floor_folders(cmake_file)
    for room in sorted(on_disk - set(ROOMS)):
        faults.append(f"{FLOOR}/{room}/: a room that the folder check does not declare (add it to ROOMS)")
    for room in sorted(set(ROOMS) - built):
        faults.append(f"CMakeLists.txt: the {FLOOR} library is not built from {FLOOR}/{room}/ (add it to FOLDERS)")
    for name in sorted(os.listdir(base)):
        if name.endswith((".cpp", ".h")):
            faults.append(f"{FLOOR}/{name}: a source outside the rooms of {FLOOR}/")
    for room in sorted(on_disk & set(ROOMS)):
        for path in sources_of(root, os.path.join(FLOOR, room)):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = ROOM_INCLUDE.match(line)
                    if match and match.group(1) != room and match.group(1) not in ROOMS[room]:
                        shown = " ".join(sorted(ROOMS[room])) or "nothing"
                        faults.append(f"{rel}:{number}: {line.strip()}: {FLOOR}/{room}/ builds on {shown}")
    return faults


def private_room_faults(root, declared):
    """Includes of platform/'s backend rooms from the other folders."""
    faults = []
    for folder in sorted(declared):
        if folder == FLOOR:
            continue
        for path in sources_of(root, folder):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = ROOM_INCLUDE.match(line)
                    if match and match.group(1) in PRIVATE_ROOMS:
                        faults.append(f"{rel}:{number}: {line.strip()}: {FLOOR}/{match.group(1)}/ is {FLOOR}'s own; "
                                      f"include the desktop face ({FLOOR}/desktop/) instead")
    return faults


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

    faults += room_faults(root, cmake_file)
    faults += private_room_faults(root, declared)

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or room(s) break the folders' declarations", file=sys.stderr)
        return 1
    print(f"every include stays within its folder's declaration ({len(declared)} folders, "
          f"{len(ROOMS)} rooms of {FLOOR}/)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
