#!/usr/bin/env bash
# Whether a killed backup ever loses a save or leaves a backup that does not
# verify: `nimbex --backup out` after a quarter of the saves changed, killed
# with SIGKILL at a random moment of its run, KILLS times (default 100), with
# three versions of each file kept so that the killed runs remove old ones
# too. After each kill, every copy the backup held before it must still be at
# its destination or among the versions at its own path, whole, and every
# destination must hold that copy or the save whole; then a backup that runs
# to its end must be followed by a `nimbex --verify out` that exits 0.
# Target: none lost, none torn, every verify 0.
#
# Usage: bench/catalogue_kills.sh [BUILD_DIR] [KILLS]
# Needs python3. BENCH_DIR picks the folder the data is built in.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/random_kills.bash"
source "$bench/earlier_copies.bash"
start_kill_bench "${1:-build}" "${2:-100}" catalogue-kills

# 20 apps of 100 files of up to 16 KiB and one of 1 MiB.
python3 "$bench/export_folder.py" "$work/steam" 20 100 16384 1048576 >/dev/null
export NIMBEX_STEAM_DIR=$work/steam HOME=$work NIMBEX_KEEP_VERSIONS=3
"$nimbex" --backup "$work/out" >/dev/null 2>&1

# ROUND: gives a quarter of the saves other bytes (a new file put in each
# one's place, as games save), which quarter turning with the round, and
# keeps what each copy of the backup holds now in earlier/.
change_saves() {
  python3 - "$work" "$1" <<'EOF'
import os, shutil, sys
work, round_number = sys.argv[1], int(sys.argv[2])
users = os.path.join(work, "steam/userdata/5")
for app in sorted(os.listdir(users)):
    remote = os.path.join(users, app, "remote")
    for folder, _, names in os.walk(remote):
        for number, name in enumerate(sorted(names)):
            if (number + round_number) % 4:
                continue
            save = os.path.join(folder, name)
            data = open(save, "rb").read()
            data = (bytes([data[0] ^ 0xFF]) + data[1:]) if number % 2 and data else data + b"x"
            with open(save + ".new", "wb") as new:
                new.write(data)
            os.replace(save + ".new", save)
out, earlier = os.path.join(work, "out"), os.path.join(work, "earlier")
shutil.rmtree(earlier, ignore_errors=True)
for folder, folders, names in os.walk(out):
    if ".nimbex-versions" in folders:
        folders.remove(".nimbex-versions")
    for name in names:
        if name.startswith(".nimbex-"):
            continue
        copy = os.path.join(folder, name)
        kept = os.path.join(earlier, os.path.relpath(copy, out))
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.copyfile(copy, kept)
EOF
}

change_saves 0
start=$(date +%s%N)
"$nimbex" --backup "$work/out" >/dev/null 2>&1
run_ns=$(( $(date +%s%N) - start ))

lost=0 torn=0 backups_failed=0 verifies_failed=0
for ((kill = 1; kill <= kills; ++kill)); do
  change_saves "$kill"
  kill_run_at_random "$run_ns" --backup "$work/out"
  read -r found_lost found_torn < <(check_copies)
  lost=$(( lost + found_lost ))
  torn=$(( torn + found_torn ))
  "$nimbex" --backup "$work/out" >/dev/null 2>"$work/backup.err" || {
    backups_failed=$(( backups_failed + 1 )); tail -n 3 "$work/backup.err"; }
  "$nimbex" --verify "$work/out" >/dev/null 2>"$work/verify.err" || {
    verifies_failed=$(( verifies_failed + 1 )); tail -n 5 "$work/verify.err"; }
done
echo "kills: $kills over a backup of $(( run_ns / 1000000 )) ms replacing a quarter of the copies"
echo "run folders of earlier versions at the end: $(find "$work/out/.nimbex-versions" -mindepth 1 -maxdepth 1 | wc -l)"
echo "catalogue at the end: $(wc -l <"$work/out/.nimbex-catalogue") lines, $(wc -c <"$work/out/.nimbex-catalogue") bytes"
echo "earlier copies found neither at their destination nor among the versions: $lost (target 0)"
echo "destinations holding neither the earlier copy nor the save whole: $torn (target 0)"
echo "backups after a kill that failed: $backups_failed (target 0)"
echo "verifies after the next backup that did not exit 0: $verifies_failed (target 0)"
