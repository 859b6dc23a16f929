#!/usr/bin/env bash
# Whether a killed restore ever loses a save it was replacing: `nimbex
# --restore ALL backup` over a Steam folder whose every cloud file holds
# other bytes than its backup copy (half of the same size, half of another),
# killed with SIGKILL at a random moment of its run, KILLS times (default
# 100). After each kill, every file that stood in the Steam folder must still
# be at its place or among the backup's earlier versions at its backup path
# (.nimbex-versions/<run>/<path>), whole; every place must hold that file or
# its backup copy whole; and the catalogue must still be one that a restore
# reads and a verify of the backup finds whole; then the restore is run
# again, as the README advises, and must end well and leave no staging file.
# Target: none lost, none torn, no catalogue refused, no verify failed, none
# left after the second restore.
#
# Usage: bench/restore_kills.sh [BUILD_DIR] [KILLS]
# Needs python3. BENCH_DIR picks the folder the data is built in. Pin it as
# the other benchmarks: taskset -c 12-14 bench/restore_kills.sh.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/random_kills.bash"
start_kill_bench "${1:-build}" "${2:-100}" restore-kills

# 10 apps of 100 files of up to 16 KiB and one of 1 MiB, backed up into one
# folder per game with the backup's catalogue.
python3 "$bench/export_folder.py" "$work/steam" 10 100 16384 1048576 >/dev/null
export NIMBEX_STEAM_DIR=$work/steam HOME=$work NIMBEX_QUIET_TIME=0
"$nimbex" --backup "$work/backup" >/dev/null 2>&1
cp "$work/backup/.nimbex-catalogue" "$work/catalogue"

# Gives every file of the Steam folder other bytes than its backup copy,
# and keeps what each holds now in earlier/.
change_saves() {
  python3 "$bench/change_files.py" "$work/steam/userdata/5" "$work/earlier"
}

# Prints the saves found nowhere whole, and the places that hold neither
# the save nor its backup copy whole.
check_saves() {
  python3 - "$work" <<'PYTHON'
import os, sys
work = sys.argv[1]
userdata, earlier = os.path.join(work, "steam/userdata/5"), os.path.join(work, "earlier")
backup = os.path.join(work, "backup")
versions = os.path.join(backup, ".nimbex-versions")
runs = sorted(os.listdir(versions)) if os.path.isdir(versions) else []
games = {game.split(" - ")[0]: game for game in os.listdir(backup) if not game.startswith(".")}
lost = torn = 0
for folder, _, names in os.walk(earlier):
    for name in names:
        below = os.path.relpath(os.path.join(folder, name), earlier)
        data = open(os.path.join(earlier, below), "rb").read()
        app, rest = below.split(os.sep, 1)
        backup_path = os.path.join(games[app], rest.split(os.sep, 1)[1])
        place = os.path.join(userdata, below)
        now = open(place, "rb").read() if os.path.isfile(place) else None
        if now != data and now != open(os.path.join(backup, backup_path), "rb").read():
            torn += 1
        kept = [place] + [os.path.join(versions, run, backup_path) for run in runs]
        if not any(os.path.isfile(k) and open(k, "rb").read() == data for k in kept):
            lost += 1
print(lost, torn)
PYTHON
}

change_saves
start=$(date +%s%N)
"$nimbex" --restore ALL "$work/backup" >/dev/null 2>&1
run_ns=$(( $(date +%s%N) - start ))

lost=0
torn=0
refused=0
unverified=0
leftovers=0
failed_again=0
left_after=0
for ((kill = 0; kill < kills; ++kill)); do
  rm -rf "$work/backup/.nimbex-versions"
  cp "$work/catalogue" "$work/backup/.nimbex-catalogue"
  change_saves
  kill_run_at_random "$run_ns" --restore ALL "$work/backup"
  read -r found_lost found_torn < <(check_saves)
  lost=$(( lost + found_lost ))
  torn=$(( torn + found_torn ))
  "$nimbex" --restore --dry-run ALL "$work/backup" >/dev/null 2>&1 || refused=$(( refused + 1 ))
  "$nimbex" --verify "$work/backup" >/dev/null 2>&1 || unverified=$(( unverified + 1 ))
  leftovers=$(( leftovers + $(find "$work/steam" -type f -name '.nimbex-[0-9]*' | wc -l) ))
  # The README's advice after a killed restore: run it again, which removes
  # the staging files the kill left beside the files it still replaces.
  "$nimbex" --restore ALL "$work/backup" >/dev/null 2>&1 || failed_again=$(( failed_again + 1 ))
  left_after=$(( left_after + $(find "$work/steam" -type f -name '.nimbex-[0-9]*' | wc -l) ))
  find "$work/steam" -type f -name '.nimbex-[0-9]*' -delete
done
echo "kills: $kills over a restore of $(( run_ns / 1000000 )) ms replacing every save"
echo "saves found neither at their place nor among the backup's versions: $lost (target 0)"
echo "places holding neither the save nor its backup copy whole: $torn (target 0)"
echo "catalogues a restore refused after a kill: $refused (target 0)"
echo "verifies of the backup after a kill that failed: $unverified (target 0)"
echo "staging files left in the Steam folder by the kills: $leftovers"
echo "restores run again after a kill that failed: $failed_again (target 0)"
echo "staging files left after the restore run again: $left_after (target 0)"
