#!/usr/bin/env python3
"""Builds a Steam folder for the benchmarks.

steam_folder.py FOLDER APPS ACCOUNTS CLOUD_FILES [AUTO_CLOUD_FILES]
  APPS installed apps spread over app IDs 10 to 1,000,000 in two libraries,
  every tenth with a few cloud files; ACCOUNTS accounts, the first the most
  recent; CLOUD_FILES more cloud files for app 7, a hundred to a folder;
  AUTO_CLOUD_FILES files that app 8's record lists below Documents in its
  compatibility prefix in the second library, a hundred to a folder.
"""
import os
import sys

folder, apps, accounts, cloud_files = sys.argv[1], *map(int, sys.argv[2:5])
auto_cloud_files = int(sys.argv[5]) if len(sys.argv) > 5 else 0
first_account = 76561197960265733


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


users = "".join(
    f'\t"{first_account + n}"\n\t{{\n\t\t"AccountName"\t\t"user{n}"\n'
    f'\t\t"PersonaName"\t\t"User {n}"\n\t\t"MostRecent"\t\t"{1 if n == 0 else 0}"\n'
    f'\t\t"Timestamp"\t\t"{1725770071 - n}"\n\t}}\n'
    for n in range(max(accounts, 1)))
write(f"{folder}/config/loginusers.vdf", f'"users"\n{{\n{users}}}\n')
write(f"{folder}/steamapps/libraryfolders.vdf",
      '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"."\n\t}\n'
      '\t"1"\n\t{\n\t\t"path"\t\t"../library"\n\t}\n}\n')
os.makedirs(f"{folder}/../library/steamapps", exist_ok=True)

for n in range(apps):
    app_id = 10 + n * 199
    library = folder if n % 2 == 0 else f"{folder}/../library"
    write(f"{library}/steamapps/appmanifest_{app_id}.acf",
          f'"AppState"\n{{\n\t"appid"\t\t"{app_id}"\n\t"Universe"\t\t"1"\n'
          f'\t"name"\t\t"Game {app_id}"\n\t"StateFlags"\t\t"4"\n'
          f'\t"installdir"\t\t"Game {app_id}"\n\t"LastUpdated"\t\t"1725770071"\n}}\n')
    if n % 10 == 0:
        for name in ("save.sav", "profiles/slot1.dat", "profiles/slot2.dat"):
            write(f"{folder}/userdata/5/{app_id}/remote/{name}", f"{app_id} {name}\n")

for n in range(cloud_files):
    write(f"{folder}/userdata/5/7/remote/folder{n // 100:04d}/file{n:06d}.sav", f"{n}\n")

documents = f"{folder}/../library/steamapps/compatdata/8/pfx/drive_c/users/steamuser/Documents"
entries = []
for n in range(auto_cloud_files):
    key = f"My Games/Bench/folder{n // 100:04d}/file{n:06d}.sav"
    write(f"{documents}/{key}", f"{n}\n")
    values = (("root", "2"), ("size", str(len(str(n)) + 1)), ("localtime", "1769016366"),
              ("time", "1769016366"), ("remotetime", "1769016366"), ("sha", "0" * 40),
              ("syncstate", "1"), ("persiststate", "0"), ("platformstosync2", "-1"))
    entries.append(f'\t"{key}"\n\t{{\n' + "".join(f'\t\t"{k}"\t\t"{v}"\n' for k, v in values) + '\t}\n')
if auto_cloud_files:
    write(f"{folder}/userdata/5/8/remotecache.vdf",
          '"8"\n{\n\t"ChangeNumber"\t\t"1"\n' + "".join(entries) + "}\n")
