#!/usr/bin/env python3
"""Fails when an include points up the house: a lower folder reaching into a higher one.

Each rule names a folder and the folders it must never include from. The platform's three
pieces depend one way only (hardware on lines, lines on the DOS services), and nothing in the
platform includes a header of the door above it.
"""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1])
door = ["support", "ports", "transfer", "zip", "door", "terminal", "game", "screens", "shell", "tools"]
rules = {
    "platform/dos": ["platform/lines", "platform/hardware"] + door,
    "platform/lines": ["platform/hardware"] + door,
    "platform/hardware": door,
}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for folder, banned in rules.items():
    for path in sorted((top / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for target in include.findall(path.read_text(encoding="utf-8", errors="replace")):
            if any(target.startswith(b + "/") for b in banned):
                faults.append(f"{path.relative_to(top)} includes {target}")
for fault in faults:
    print(fault)
print(f"{len(faults)} upward includes")
sys.exit(1 if faults else 0)
