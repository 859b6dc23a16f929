#!/usr/bin/env python3
"""Gives every file below a folder other bytes, for the benchmarks that kill
runs replacing files.

change_files.py FOLDER EARLIER
  Every regular file below FOLDER (but those below a .nimbex-versions folder,
  and the lock file and the catalogue at its top) gets other bytes, every
  second one of the same size (its first byte flipped) and the others one
  byte longer, each by a new file put in its place so that no other name of
  the old file changes. EARLIER is made anew and holds, at each file's path
  below FOLDER, the bytes the file holds now.
"""
import os
import shutil
import sys

folder, earlier = sys.argv[1], sys.argv[2]
shutil.rmtree(earlier, ignore_errors=True)
for place, folders, names in os.walk(folder):
    if ".nimbex-versions" in folders:
        folders.remove(".nimbex-versions")
    if place == folder:
        names = [name for name in names if name not in (".nimbex-lock", ".nimbex-catalogue")]
    for number, name in enumerate(sorted(names)):
        path = os.path.join(place, name)
        data = open(path, "rb").read()
        data = bytes([data[0] ^ 0xFF]) + data[1:] if number % 2 and data else data + b"x"
        with open(path + ".changing", "wb") as new:
            new.write(data)
        os.replace(path + ".changing", path)
        kept = os.path.join(earlier, os.path.relpath(path, folder))
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        with open(kept, "wb") as record:
            record.write(data)
