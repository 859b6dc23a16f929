#!/usr/bin/env bash
# What checking the copies against the client's record costs an export: 50
# apps, each with 200 files of 0 to 100 KiB and one of 4 MiB, copied out to a
# folder three ways: with a record that lists every file as live (so each is
# hashed and takes the record's time), with the same record listing every
# file as deleted (read and passed over: the cost of reading records alone),
# and with no record. Target: the checks cost at most 15%, live against
# deleted. Prints the median of each and exits 1 when the target is missed.
#
#   bench/record_check_cost.sh [nimbex binary] [runs]
set -euo pipefail
binary=$(realpath "${1:-build/nimbex}")
runs=${2:-7}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steam=$work/steam

# The export benchmark's folder: 50 installed apps of 200 files of 0 to 100
# KiB (a quarter in a subfolder) and one of 4 MiB each, every app with a
# record of its files set aside twice: remotecache.vdf.live, and
# remotecache.vdf.deleted with the same entries marked deleted.
echo "building 50 apps of 200 files and one of 4 MiB each, with their records" >&2
python3 - "$steam" <<'PY'
import hashlib, os, random, sys
root = sys.argv[1]
random.seed(1)
os.makedirs(f"{root}/config")
os.makedirs(f"{root}/steamapps")
with open(f"{root}/config/loginusers.vdf", "w") as out:
    out.write('"users"\n{\n\t"76561197960265733"\n\t{\n\t\t"AccountName"\t\t"bench"\n'
              '\t\t"PersonaName"\t\t"Bench"\n\t\t"MostRecent"\t\t"1"\n\t}\n}\n')
noise = os.urandom((4 << 20) + 4096)
for app in range(1, 51):
    app_id = 100000 + app
    with open(f"{root}/steamapps/appmanifest_{app_id}.acf", "w") as out:
        out.write(f'"AppState"\n{{\n\t"appid"\t\t"{app_id}"\n\t"name"\t\t"Bench Game {app}"\n'
                  f'\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"Bench Game {app}"\n}}\n')
    folder = f"{root}/userdata/5/{app_id}"
    os.makedirs(f"{folder}/remote/saves")
    files = {}
    for index in range(200):
        name = f"saves/slot_{index:04d}.sav" if index % 4 == 0 else f"file_{index:04d}.dat"
        start = random.randint(0, 4096)
        files[name] = noise[start:start + random.randint(0, 102400)]
    files["big.bin"] = noise[:4 << 20]
    record = f'"{app_id}"\n{{\n\t"ChangeNumber"\t\t"1"\n\t"OSType"\t\t"0"\n'
    for name, data in files.items():
        with open(f"{folder}/remote/{name}", "wb") as out:
            out.write(data)
        record += (f'\t"{name}"\n\t{{\n\t\t"root"\t\t"0"\n\t\t"size"\t\t"{len(data)}"\n'
                   f'\t\t"time"\t\t"1769016366"\n\t\t"sha"\t\t"{hashlib.sha1(data).hexdigest()}"\n'
                   f'\t\t"persiststate"\t\t"0"\n\t}}\n')
    with open(f"{folder}/remotecache.vdf.live", "w") as out:
        out.write(record + "}\n")
    with open(f"{folder}/remotecache.vdf.deleted", "w") as out:
        out.write(record.replace('"persiststate"\t\t"0"', '"persiststate"\t\t"1"') + "}\n")
PY

set_records() {  # live|deleted|none
    for folder in "$steam"/userdata/5/*; do
        if [ "$1" = none ]; then
            rm -f "$folder/remotecache.vdf"
        else
            cp "$folder/remotecache.vdf.$1" "$folder/remotecache.vdf"
        fi
    done
}

# Milliseconds of one export into a fresh folder, of the clock and of the
# processor (user and system); the records must raise no warning, or the run
# would not have hashed what it claims. The removal of the last run's copies
# is written out first, so that it burdens neither run.
export_ms() {
    rm -rf "$work/out"
    sync
    local TIMEFORMAT='%R %U %S'
    { time NIMBEX_STEAM_DIR=$steam HOME=$work "$binary" ALL "$work/out" >/dev/null 2>"$work/err"; } 2>"$work/time"
    if grep -q warning "$work/err"; then
        cat "$work/err" >&2
        exit 2
    fi
    awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs take turns, the order rotated every round, so that a change in the
# machine's load falls on every kind alike and each follows each.
kinds=(none deleted live)
export_ms >/dev/null  # the page cache holds every file from here on
for kind in "${kinds[@]}"; do : >"$work/$kind"; done
for run in $(seq 0 $((runs - 1))); do
    for turn in 0 1 2; do
        kind=${kinds[$(((run + turn) % 3))]}
        set_records "$kind"
        export_ms >>"$work/$kind"
    done
done

cost() {  # the median's and the best runs' share, in percent, of kind $1 over kind $2
    local column
    for column in median best; do
        awk -v a="$(cut -d' ' -f1 "$work/$1" | pick $column)" -v b="$(cut -d' ' -f1 "$work/$2" | pick $column)" \
            'BEGIN { printf "%.1f ", (a - b) * 100 / b }'
    done
    echo
}
pick() { if [ "$1" = best ]; then sort -n | head -n 1; else median; fi; }

echo "medians of $runs runs: wall ms, processor ms (user and system)"
for kind in "${kinds[@]}"; do
    printf 'export, records %-8s %s %s\n' "$kind:" "$(cut -d' ' -f1 "$work/$kind" | median)" \
        "$(cut -d' ' -f2 "$work/$kind" | median)"
done
read -r reading reading_best < <(cost deleted none)
read -r checks checks_best < <(cost live deleted)
echo "reading the records:  ${reading}% of the wall time (${reading_best}% between the best runs)"
echo "checking the copies:  ${checks}% of the wall time (${checks_best}% between the best runs); target: at most 15%"
awk -v c="$checks" 'BEGIN { exit !(c <= 15) }'
