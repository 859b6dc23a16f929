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

echo "building 50 apps of 200 files and one of 4 MiB each, with their records" >&2
python3 "$(dirname "$0")/export_folder.py" "$steam" 50 200 102400 4194304 --records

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
