#!/usr/bin/env python3
"""The door's bring-up with lrzsz's rz as the receiver, on a pty.

A small caller answers the door's questions as a terminal would (its identity, its screen, and
the signatures of the files it holds), hands the line to rz when the door's upload begins, then
tests the archives with unzip, unpacks them and answers the re-check and the verification from
what arrived. It presses a key at the title and lets the visit end.

    rz_bringup.py FLIPO SOURCE_DIR
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty

FLIPO, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RESOURCES = [  # name, size, local time stamp (even seconds, as DOS keeps them)
    ("FLIPOv1.S3M", 30000, (1998, 3, 7, 14, 5, 8)),
    ("O8x8.FNT", 2048, (1997, 11, 2, 9, 0, 0)),
    ("FLIPO1v1.S3M", 12000, (1998, 3, 7, 14, 5, 10)),
    ("FLIPOv1.FLC", 9000, (1998, 2, 1, 10, 10, 10)),
    ("FLIPOv1.THE", 700, (1999, 12, 31, 23, 59, 58)),
    ("FLIPOv1.bit", 5000, (1998, 1, 1, 0, 0, 0)),
    ("FLIPOv1.RES", 40000, (1998, 3, 7, 14, 5, 8)),
    ("FLIPOv1.REM", 300, (1998, 3, 7, 14, 5, 12)),
]
ZRQINIT = b"**\x18B00"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def sample(size, seed):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 24) if i % 3 == 0 else 0x41 + i % 7
    return bytes(out)


def stamp(path, fields):
    t = time.mktime(fields + (0, 0, -1))
    os.utime(path, (t, t))


def signature(store, name):
    """What a terminal holding the files of `store` answers for `name`."""
    for have in os.listdir(store):
        if have.lower() == name.lower():
            st = os.stat(os.path.join(store, have))
            t = time.localtime(st.st_mtime)
            return ",".join(str(v) for v in (st.st_size, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec))
    return "NO"


def main():
    work = tempfile.mkdtemp(prefix="flipo-rz-bringup-")
    game, received, store = (os.path.join(work, d) for d in ("game", "received", "store"))
    for d in (game, received, store):
        os.mkdir(d)
    shutil.copy(os.path.join(SOURCE, "assets/sample/SETUP.DAT"), game)
    shutil.copy(os.path.join(SOURCE, "tests/common/DOOR.SYS"), game)
    with open(os.path.join(game, "SCORE.DAT"), "wb") as f:  # the bulletin's header
        f.write(b"SCORES\r\n")
    for i, (name, size, fields) in enumerate(RESOURCES):
        with open(os.path.join(game, name), "wb") as f:
            f.write(sample(size, i + 1))
        stamp(os.path.join(game, name), fields)

    master, slave = pty.openpty()
    tty.setraw(master)
    env = dict(os.environ, FLIPO_COM1=os.ttyname(slave), FLIPO_DRIVES="C=/", FLIPO_KEYS="",
               FLIPO_SCREEN=os.path.join(game, "SCREEN.TXT"))
    door = subprocess.Popen(["setsid", FLIPO, "1"], cwd=game, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The slave stays open here too, so the master reads no hang-up before the door opens it.

    pending = b""
    frames = []
    rz_runs = 0
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if not ready:
            if door.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the door hung up
            break
        if not chunk:
            break
        pending += chunk
        if ZRQINIT in pending:
            # The upload begins: rz takes the line until the session ends.
            pending = b""
            rz_runs += 1
            rz = subprocess.run(["rz", "-b", "-y"], cwd=received, stdin=master, stdout=master,
                                stderr=subprocess.PIPE, timeout=90)
            check(rz.returncode == 0, f"rz ended with {rz.returncode}: {rz.stderr.decode(errors='replace')}")
            for name in sorted(os.listdir(received)):
                test = subprocess.run(["unzip", "-t", os.path.join(received, name)], capture_output=True)
                check(test.returncode == 0, f"unzip -t {name}: {test.stdout.decode(errors='replace')}")
                if test.returncode == 0:
                    subprocess.run(["unzip", "-o", "-qq", os.path.join(received, name), "-d", store], check=False)
            continue
        while True:
            m = re.search(rb"\x1d\{([^}]*)\}", pending)
            if not m:
                break
            pending = pending[m.end():]
            text = m.group(1).decode("latin-1")
            frames.append(text)
            answer = None
            if text == "dQKTERM":
                answer = "QKTERM (rz script)"
            elif text == "dVCARD":
                answer = "SVGA"
            elif text in ("dGETMUSIC", "dGETTHEME", "dSOUNDON"):
                answer = ""
            elif re.match(r"d[mfr].", text):
                answer = signature(store, text[2:])
            if answer is not None:
                os.write(master, answer.encode("latin-1") + b"\xff")
            if text == "*MAIN.FX1":
                time.sleep(0.2)
                os.write(master, b"\r")
            if text == "*MAIN1.FX1":
                # The lobby's start: the caller leaves it with "q", and the visit ends.
                os.write(master, b"q")
    try:
        code = door.wait(timeout=30)
    except subprocess.TimeoutExpired:
        door.kill()
        code = None
    os.close(master)
    os.close(slave)

    check(code == 0, f"the door ended with {code}")
    check(rz_runs == 1, f"rz ran {rz_runs} times")
    check(sorted(os.listdir(received)) == ["$qk$f001.zip", "$qk$m001.zip", "$qk$t001.zip"],
          f"received {sorted(os.listdir(received))}")
    for name, _, _ in RESOURCES:
        check(signature(store, name) == signature(game, name), f"{name} arrived with its signature")
    check("QKGMODE" in frames, "the game started after the verification")
    left = sorted(os.listdir(game))
    check(not [n for n in left if n.upper().startswith("$QK$")], f"archives left: {left}")
    check("ZIP001.TXT" in left and "ZMODM001.TXT" in left, f"work files: {left}")
    check("QKERROR.LOG" not in left, "no error was logged")
    if failures:
        print("game directory kept in", work, file=sys.stderr)
        return 1
    print("rz received", ", ".join(sorted(os.listdir(received))), "and the game started")
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
