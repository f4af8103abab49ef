#!/usr/bin/env python3
"""Fails when an include points up the house: code of one layer reaching into a later one.

Usage: check_includes.py TOP LAYER... with the layers lowest first (the top CMakeLists.txt's
FLIPO_LAYERS). A file belongs to the longest layer folder that holds it (platform/lines, not
platform); it may include its own layer and those listed before it, never one listed after it,
and no layer includes the tests, the fuzz targets or the benchmarks.
"""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1])
layers = sys.argv[2:]
if not layers:
    sys.exit("no layers given")
rank = {layer: i for i, layer in enumerate(layers)}
outside = ["tests", "fuzz", "bench"]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path: str):
    """The longest layer folder that `path` lies in, or None."""
    best = None
    for layer in layers:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


faults = []
checked = 0
for layer in layers:
    folder = top / layer
    if not folder.is_dir():
        faults.append(f"{layer}: listed as a layer but not a folder")
        continue
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        name = path.relative_to(top).as_posix()
        if layer_of(name) != layer:
            continue  # a file of a deeper layer inside this folder is checked as that layer's
        checked += 1
        for target in include.findall(path.read_text(encoding="utf-8", errors="replace")):
            if any(target.startswith(o + "/") for o in outside):
                faults.append(f"{name} includes {target}, which is not part of the program")
                continue
            target_layer = layer_of(target)
            if target_layer is not None and rank[target_layer] > rank[layer]:
                faults.append(f"{name} ({layer}) includes {target} ({target_layer}, a layer above)")
for fault in faults:
    print(fault)
print(f"{checked} files in {len(layers)} layers; {len(faults)} upward includes")
sys.exit(1 if faults else 0)
