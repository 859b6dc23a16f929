#!/usr/bin/env python3
"""Whole copies of a save that a game writes while `nimbex 100 out` runs.

in_place_saves.py [BUILD_DIR] [RUNS] [JOBS]

App 100 has 40 files of 64 KiB and one save below remote/. Each run starts
`nimbex 100 out` over an earlier export and, from a writer of its own (a
process apart, as a game is), the save's next version, in one of three ways:

  same-size:  the new version written over the old in 64 KiB pwrites;
  truncate:   the file cut to nothing, then the new version written in
              64 KiB writes;
  rename:     the new version written to zz_slot.sav.tmp, which is then
              renamed over the save, as a careful game saves.

Each way is run with a save of 200 KiB and one of 8 MiB (read in ranges),
and with the save landing in the first 4 ms of a run (about when nimbex
lists and opens the files) or at a random moment of a run's time: RUNS runs
of each row (default 200), JOBS rows at a time (default 4), each row on a
Steam folder of its own. Every 4 KiB block of a version carries the
version's number and its own place, so that a copy of one whole version is
told from any other. Counts the runs that exit 0 with a copy that is no
whole version (torn; target 0), those that exit 1 (with the warnings that
made them; target: only files still changing after their last read, and
none in the rename rows), and those that exit 0 with a whole copy.

Pin it to the cores that are free (taskset -c 12-14) and give the load.
Needs python3. BENCH_DIR picks the folder the data is built in.
"""
import collections
import concurrent.futures
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
nimbex = os.path.abspath(os.path.join(build, "nimbex"))
if not os.access(nimbex, os.X_OK):
    sys.exit(f"no nimbex in {build}")

CHUNK = 64 << 10
BLOCK = 4 << 10
APP = 100
SIZES = {"200 KiB": 200 << 10, "8 MiB": 8 << 20}
KINDS = ("same-size", "truncate", "rename")
LANDINGS = ("first 4 ms", "random")
START_WINDOW = 0.004


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def version_bytes(version, size):
    filler = bytes([version % 251 + 1]) * (BLOCK - 16)
    return b"".join(struct.pack("<QQ", version, block) + filler for block in range(size // BLOCK))


def steam_folder(root, size):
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
    write(f"{remote}/zz_slot.sav", version_bytes(0, size))
    return f"{remote}/zz_slot.sav"


def save(path, data, kind):
    target = path + ".tmp" if kind == "rename" else path
    flags = os.O_WRONLY | (os.O_TRUNC if kind != "same-size" else 0) | (os.O_CREAT if kind == "rename" else 0)
    descriptor = os.open(target, flags, 0o644)
    try:
        for offset in range(0, len(data), CHUNK):
            if kind == "same-size":
                os.pwrite(descriptor, data[offset:offset + CHUNK], offset)
            else:
                os.write(descriptor, data[offset:offset + CHUNK])
    finally:
        os.close(descriptor)
    if kind == "rename":
        os.rename(target, path)


def writer(commands, answers):
    """The game: saves each version it is given at the moment it is given,
    then says so."""
    with os.fdopen(commands, "rb") as incoming, os.fdopen(answers, "wb", buffering=0) as outgoing:
        while True:
            line = incoming.readline()
            if not line:
                return
            at, version, size, kind, path = line.decode().rstrip("\n").split(" ", 4)
            data = version_bytes(int(version), int(size))
            left = float(at) - time.monotonic()
            if left > 0:
                time.sleep(left)
            save(path, data, kind)
            outgoing.write(b"saved\n")


def start_writer():
    command_read, command_write = os.pipe()
    answer_read, answer_write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(command_write)
        os.close(answer_read)
        try:
            writer(command_read, answer_write)
        finally:
            os._exit(0)
    os.close(command_read)
    os.close(answer_write)
    return child, os.fdopen(command_write, "wb", buffering=0), os.fdopen(answer_read, "rb")


def whole_version(copy, size):
    try:
        with open(copy, "rb") as source:
            data = source.read()
    except FileNotFoundError:
        return False
    if len(data) != size:
        return False
    version = struct.unpack_from("<Q", data)[0]
    return data == version_bytes(version, size)


WARNING = re.compile(r": warning: (.*)$", re.MULTILINE)


def why_it_failed(stderr):
    reasons = [re.sub(r"\d+", "N", reason) for reason in WARNING.findall(stderr)]
    return "; ".join(reasons) if reasons else "no warning (" + stderr.strip().splitlines()[-1] + ")"


def run_row(kind, size_name, landing, row_seed):
    size = SIZES[size_name]
    work = tempfile.mkdtemp(prefix="nimbex-in-place-",
                            dir=os.environ.get("BENCH_DIR", os.environ.get("TMPDIR", "/tmp")))
    steam = f"{work}/steam"
    saved = steam_folder(steam, size)
    out = f"{work}/out"
    environment = {"HOME": work, "NIMBEX_STEAM_DIR": steam, "PATH": os.environ.get("PATH", "")}

    def start():
        return subprocess.Popen([nimbex, str(APP), out], env=environment, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    # The save quiet for longer than the quiet time, as before a game saves;
    # the random saves fall in the time of a run over it (the median of five).
    time.sleep(2.5)
    times = []
    for _ in range(5):
        began = time.monotonic()
        start().communicate()
        times.append(time.monotonic() - began)
    run_time = sorted(times)[2]
    child, commands, answers = start_writer()
    rng = random.Random(row_seed)
    torn = whole = 0
    failures = collections.Counter()
    for version in range(1, runs + 1):
        delay = rng.uniform(0, START_WINDOW if landing == "first 4 ms" else run_time)
        process = start()
        commands.write(f"{time.monotonic() + delay} {version} {size} {kind} {saved}\n".encode())
        _, stderr = process.communicate()
        answers.readline()
        if process.returncode == 0 and whole_version(f"{out}/zz_slot.sav", size):
            whole += 1
        elif process.returncode == 0:
            torn += 1
        else:
            failures[why_it_failed(stderr)] += 1
    commands.close()
    os.waitpid(child, 0)
    subprocess.run(["rm", "-rf", work])
    return kind, size_name, landing, run_time, torn, whole, failures


def main():
    print(f"load at the start: {os.getloadavg()}, pinned to cores {sorted(os.sched_getaffinity(0))}")
    rows = [(kind, size, landing) for kind in KINDS for size in SIZES for landing in LANDINGS]
    results = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(run_row, *row, seed) for seed, row in enumerate(rows, 1)]
        for future in concurrent.futures.as_completed(futures):
            kind, size, landing, run_time, torn, whole, failures = future.result()
            results[(kind, size, landing)] = (run_time, torn, whole, failures)
            print(f"done: {kind}, {size}, {landing} (load {os.getloadavg()[0]:.2f})", flush=True)
    print(f"load at the end: {os.getloadavg()}")
    print(f"\n| save | size | lands | quiet run | runs | torn, status 0 (target 0) | status 1 | whole, status 0 |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        run_time, torn, whole, failures = results[row]
        failed = sum(failures.values())
        print(f"| {row[0]} | {row[1]} | {row[2]} | {run_time:.3f} s | {runs} | {torn} | {failed} | {whole} |")
    for row in rows:
        for reason, count in sorted(results[row][3].items()):
            print(f"status 1, {row[0]}, {row[1]}, {row[2]}: {count} x {reason}")


main()
