#!/usr/bin/env python3
"""Builds the export benchmarks' Steam folder.

export_folder.py FOLDER APPS FILES MAX_SIZE BIG_SIZE [--records] [--exact]
  APPS installed apps (IDs 100001 on) of one account (userdata/5), each with
  FILES cloud files of 0 to MAX_SIZE bytes (with --exact, of MAX_SIZE bytes
  each), a quarter of them in a subfolder,
  and, when BIG_SIZE is not 0, one more file of BIG_SIZE bytes. With
  --records, every app's record of its files is set aside twice:
  remotecache.vdf.live, and remotecache.vdf.deleted with the same entries
  marked deleted.
"""
import hashlib
import os
import random
import sys

root = sys.argv[1]
apps, files, max_size, big_size = map(int, sys.argv[2:6])
with_records = "--records" in sys.argv[6:]
exact_size = "--exact" in sys.argv[6:]
random.seed(1)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def record_of(app_id, cloud_files, persiststate):
    entries = "".join(
        f'\t"{name}"\n\t{{\n\t\t"root"\t\t"0"\n\t\t"size"\t\t"{len(data)}"\n'
        f'\t\t"time"\t\t"1769016366"\n\t\t"sha"\t\t"{hashlib.sha1(data).hexdigest()}"\n'
        f'\t\t"persiststate"\t\t"{persiststate}"\n\t}}\n'
        for name, data in cloud_files.items())
    return f'"{app_id}"\n{{\n\t"ChangeNumber"\t\t"1"\n\t"OSType"\t\t"0"\n{entries}}}\n'.encode()


write(f"{root}/config/loginusers.vdf",
      b'"users"\n{\n\t"76561197960265733"\n\t{\n\t\t"AccountName"\t\t"bench"\n'
      b'\t\t"PersonaName"\t\t"Bench"\n\t\t"MostRecent"\t\t"1"\n'
      b'\t\t"Timestamp"\t\t"1725770071"\n\t}\n}\n')
noise = os.urandom(max(max_size, big_size) + 4096)
for app in range(1, apps + 1):
    app_id = 100000 + app
    write(f"{root}/steamapps/appmanifest_{app_id}.acf",
          f'"AppState"\n{{\n\t"appid"\t\t"{app_id}"\n\t"name"\t\t"Bench Game {app}"\n'
          f'\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"Bench Game {app}"\n}}\n'.encode())
    cloud_files = {}
    for index in range(files):
        name = f"saves/slot_{index:04d}.sav" if index % 4 == 0 else f"file_{index:04d}.dat"
        size = max_size if exact_size else random.randint(0, max_size)
        start = random.randint(0, 4096)
        cloud_files[name] = noise[start:start + size]
    if big_size:
        cloud_files["big.bin"] = noise[:big_size]
    folder = f"{root}/userdata/5/{app_id}"
    for name, data in cloud_files.items():
        write(f"{folder}/remote/{name}", data)
    if with_records:
        write(f"{folder}/remotecache.vdf.live", record_of(app_id, cloud_files, 0))
        write(f"{folder}/remotecache.vdf.deleted", record_of(app_id, cloud_files, 1))
