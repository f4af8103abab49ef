#!/usr/bin/env python3
"""Builds the archiver benchmark's corpus from files already on the machine.

The files are listed, by category, in corpus_manifest.txt beside this script, so the same corpus
can be rebuilt:

    bench/zip/make_corpus.py build/zip-corpus            # copy the listed files
    bench/zip/make_corpus.py --select corpus_manifest.txt  # choose files anew on this machine

Each category becomes a folder of copies under 8.3 names (T001.TXT, S001.SRC, E001.EXE, C001.CMP)
so that the archive writer can pack them by name, plus one blob per category (all of its files
end to end) in BLOBS/.
"""
import argparse
import glob
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MANIFEST = os.path.join(HERE, "corpus_manifest.txt")

# category: (name prefix, extension, byte budget, patterns in order of preference)
CATEGORIES = {
    "text": ("T", "TXT", 8_000_000, [
        "/usr/share/common-licenses/*",
        "/usr/share/vim/vim9*/doc/*.txt",
        "/usr/share/perl/5.*/pod/*.pod",
        "/usr/share/doc/*/README*",
    ]),
    "source": ("S", "SRC", 8_000_000, [
        "/usr/include/c++/*/bits/*.h",
        "/usr/lib/python3.*/*.py",
        "/usr/include/*.h",
        "/usr/include/linux/*.h",
    ]),
    "executables": ("E", "EXE", 8_000_000, [
        "/usr/bin/*",
        "/usr/lib/x86_64-linux-gnu/*.so*",
    ]),
    "compressed": ("C", "CMP", 6_000_000, [
        "/usr/share/doc/*/*.gz",
        "/usr/share/man/man1/*.gz",
        "/usr/share/doc/*/*/*.png",
        "/usr/share/doc/**/*.png",
    ]),
}
MAX_FILE = 4_000_000


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def select(manifest):
    lines = ["# category path -- files of the archiver benchmark corpus (make_corpus.py --select)"]
    for category, (_, _, budget, patterns) in CATEGORIES.items():
        total, seen = 0, set()
        for pattern in patterns:
            for path in sorted(glob.glob(pattern, recursive=True)):
                real = os.path.realpath(path)
                if real in seen or not os.path.isfile(real) or os.path.islink(path):
                    continue
                size = os.path.getsize(real)
                if size == 0 or size > MAX_FILE or total + size > budget:
                    continue
                if category == "executables" and not is_elf(real):
                    continue
                seen.add(real)
                total += size
                lines.append(f"{category} {path}")
        print(f"{category}: {len(seen)} files, {total} bytes")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")


def build(out, manifest):
    os.makedirs(os.path.join(out, "BLOBS"), exist_ok=True)
    counts, blobs = {}, {}
    with open(manifest) as f:
        entries = [line.split(" ", 1) for line in f.read().splitlines() if line and not line.startswith("#")]
    for category, path in entries:
        prefix, ext, _, _ = CATEGORIES[category]
        if not os.path.isfile(path):
            print(f"missing, skipped: {path}", file=sys.stderr)
            continue
        folder = os.path.join(out, category)
        if category not in counts:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            blobs[category] = open(os.path.join(out, "BLOBS", prefix + "BLOB.DAT"), "wb")
        counts[category] = counts.get(category, 0) + 1
        target = os.path.join(folder, f"{prefix}{counts[category]:03d}.{ext}")
        shutil.copyfile(path, target)
        with open(target, "rb") as src:
            blobs[category].write(src.read())
    for blob in blobs.values():
        blob.close()
    for category, n in counts.items():
        print(f"{category}: {n} files")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", nargs="?", help="folder to build the corpus in")
    parser.add_argument("--manifest", default=DEFAULT_MANIFEST)
    parser.add_argument("--select", metavar="MANIFEST", help="choose files on this machine and write them here")
    args = parser.parse_args()
    if args.select:
        select(args.select)
    elif args.out:
        build(args.out, args.manifest)
    else:
        parser.error("give a corpus folder, or --select MANIFEST")


if __name__ == "__main__":
    main()
