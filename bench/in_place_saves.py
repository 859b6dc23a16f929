#!/usr/bin/env python3
"""Whole copies of a save rewritten in place while `nimbex 100 out` runs.

in_place_saves.py [BUILD_DIR] [RUNS]

App 100 has 40 files of 64 KiB and one save of 8 MiB below remote/. Each run
starts `nimbex 100 out` over an earlier export and, at a random moment of a
run's time, a game's save of the next version over the file itself, in one
of two ways (RUNS runs of each, default 200):

  same-size:  the new version written over the old in 64 KiB pwrites;
  truncate:   the file cut to nothing, then the new version written in
              64 KiB writes.

Every version is one byte repeated, so that a copy of one whole version is
told at once. Counts the runs that exit 0 with a copy of the save that is no
whole version (torn; target 0), the runs that exit 1, and the others.
Needs python3. BENCH_DIR picks the folder the data is built in.
"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
nimbex = os.path.abspath(os.path.join(build, "nimbex"))
if not os.access(nimbex, os.X_OK):
    sys.exit(f"no nimbex in {build}")

SAVE_SIZE = 8 << 20
CHUNK = 64 << 10
APP = 100


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def steam_folder(root):
    write(f"{root}/config/loginusers.vdf",
          b'"users"\n{\n\t"76561197960265733"\n\t{\n\t\t"AccountName"\t\t"bench"\n'
          b'\t\t"PersonaName"\t\t"Bench"\n\t\t"MostRecent"\t\t"1"\n'
          b'\t\t"Timestamp"\t\t"1725770071"\n\t}\n}\n')
    write(f"{root}/steamapps/appmanifest_{APP}.acf",
          f'"AppState"\n{{\n\t"appid"\t\t"{APP}"\n\t"name"\t\t"Saving Game"\n'
          f'\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"Saving Game"\n}}\n'.encode())
    remote = f"{root}/userdata/5/{APP}/remote"
    for index in range(40):
        write(f"{remote}/file_{index:02d}.dat", os.urandom(CHUNK))
    write(f"{remote}/zz_slot.sav", version_bytes(0))
    return f"{remote}/zz_slot.sav"


def version_bytes(version):
    return bytes([version % 251 + 1]) * SAVE_SIZE


def save(path, version, kind):
    data = version_bytes(version)
    flags = os.O_WRONLY | (os.O_TRUNC if kind == "truncate" else 0)
    descriptor = os.open(path, flags)
    try:
        for offset in range(0, SAVE_SIZE, CHUNK):
            if kind == "truncate":
                os.write(descriptor, data[offset:offset + CHUNK])
            else:
                os.pwrite(descriptor, data[offset:offset + CHUNK], offset)
    finally:
        os.close(descriptor)


def whole_version(copy):
    try:
        with open(copy, "rb") as source:
            data = source.read()
    except FileNotFoundError:
        return False
    return len(data) == SAVE_SIZE and data == data[:1] * SAVE_SIZE


def run_once(environment, out):
    return subprocess.run([nimbex, str(APP), out], env=environment, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE).returncode


def main():
    work = tempfile.mkdtemp(prefix="nimbex-in-place-",
                            dir=os.environ.get("BENCH_DIR", os.environ.get("TMPDIR", "/tmp")))
    steam = f"{work}/steam"
    saved = steam_folder(steam)
    out = f"{work}/out"
    environment = {"HOME": work, "NIMBEX_STEAM_DIR": steam, "PATH": os.environ.get("PATH", "")}
    # The save quiet for longer than the quiet time, as before a game saves;
    # the saves fall in the time of a run over it (the median of five).
    time.sleep(2.5)
    times = []
    for _ in range(5):
        start = time.monotonic()
        run_once(environment, out)
        times.append(time.monotonic() - start)
    run_time = sorted(times)[2]
    print(f"one run over a quiet save: {run_time:.3f} s")
    version = 0
    random.seed(1)
    for kind in ("same-size", "truncate"):
        torn = failed = whole = 0
        for _ in range(runs):
            version += 1
            delay = random.uniform(0, run_time)
            saver = threading.Timer(delay, save, (saved, version, kind))
            process = subprocess.Popen([nimbex, str(APP), out], env=environment, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            saver.start()
            status = process.wait()
            saver.join()
            if status == 0 and not whole_version(f"{out}/zz_slot.sav"):
                torn += 1
            elif status == 0:
                whole += 1
            else:
                failed += 1
        print(f"{kind}: {runs} runs: {torn} exit 0 with a torn copy (target 0), "
              f"{failed} exit 1, {whole} exit 0 with a whole copy")
    subprocess.run(["rm", "-rf", work])


main()
