#!/usr/bin/env bash
# What a killed export leaves behind: `nimbex ALL out` over an earlier export
# of the same apps, killed with SIGKILL at a random moment of its run, KILLS
# times (default 100). Counts the staging files (.nimbex-*) left in the
# output folder after each, and the copies that are no whole version of their
# cloud file (every copy must be the earlier export's or the new one's).
# Target: none of either.
#
# Usage: bench/staging_leftovers.sh [BUILD_DIR] [KILLS]
# Needs python3. BENCH_DIR picks the folder the data is built in.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/random_kills.bash"
start_kill_bench "${1:-build}" "${2:-100}" leftovers

# 20 apps of 200 files of up to 64 KiB and one of 2 MiB: a run of a few
# tenths of a second, most of it spent copying.
python3 "$bench/export_folder.py" "$work/steam" 20 200 65536 2097152 >/dev/null
export NIMBEX_STEAM_DIR=$work/steam HOME=$work
"$nimbex" ALL "$work/out" >/dev/null 2>&1
# The earlier export is of other bytes, so that every copy replaces a file.
find "$work/out" -type f ! -name .nimbex-lock ! -name .nimbex-catalogue -exec sh -c 'printf x >> "$1"' _ {} \;
cp -a "$work/out" "$work/earlier"
start=$(date +%s%N)
"$nimbex" ALL "$work/timing" >/dev/null 2>&1
run_ns=$(( $(date +%s%N) - start ))
rm -rf "$work/timing"

leftovers=0
torn=0
for ((kill = 0; kill < kills; ++kill)); do
  kill_export_at_random "$run_ns" "$work/out"
  # Staging files are named .nimbex-<process>-<n>; .nimbex-versions holds
  # the earlier versions the runs keep.
  found=$(find "$work/out" -type f -name '.nimbex-[0-9]*' | wc -l)
  leftovers=$(( leftovers + found ))
  find "$work/out" -type f -name '.nimbex-[0-9]*' -delete
  # Each copy is the earlier one or its cloud file, whole.
  torn=$(( torn + $(python3 - "$work" <<'EOF'
import os, sys
work = sys.argv[1]
bad = 0
for folder, folders, names in os.walk(os.path.join(work, "out")):
    if ".nimbex-versions" in folders:
        folders.remove(".nimbex-versions")
    names = [name for name in names if name not in (".nimbex-lock", ".nimbex-catalogue")]
    for name in names:
        copy = os.path.join(folder, name)
        below = os.path.relpath(copy, os.path.join(work, "out"))
        app = below.split(os.sep)[0].split(" - ")[0]
        rest = below.split(os.sep, 1)[1]
        source = os.path.join(work, "steam/userdata/5", app, "remote", rest)
        earlier = os.path.join(work, "earlier", below)
        data = open(copy, "rb").read()
        if data != open(source, "rb").read() and data != open(earlier, "rb").read():
            bad += 1
print(bad)
EOF
) ))
done
echo "kills: $kills over a run of $(( run_ns / 1000000 )) ms"
echo "staging files left: $leftovers (target 0)"
echo "copies of no whole version: $torn (target 0)"
