#!/usr/bin/env bash
# How fast nimbex copies and lists cloud files, against the standard tools
# doing the same work on the same files, on a warm cache.
#
#   export:  `nimbex ALL out` over 50 apps of 200 files (0 to 100 KiB) and one
#            4 MiB file each, about 700 MiB, against `cp -r` of the same
#            remote/ folders into a fresh folder. Target: at most 1.15x.
#   listing: `nimbex ALL` over 100,000 files against
#            `find remote -type f -printf '%s %P\n'`. Target: at most 1.5x.
#
# Usage: bench/export_speed.sh [BUILD_DIR] [ROUNDS]
# BENCH_DIR picks the folder the data is built in (default: a new folder below
# $TMPDIR); it needs about 1.5 GiB free.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
nimbex=$build/nimbex
[[ -x $nimbex ]] || { echo "no nimbex in $build" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/nimbex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs the command with its output thrown away and prints the seconds it took
# on the clock and in processor time (user and system).
seconds_of() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.3f/%.3f", $1, $2 + $3 }' <<<"$times"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_nimbex() { env -i HOME="$work" NIMBEX_STEAM_DIR="$1" "$nimbex" "${@:2}"; }

# Removes the copies of the last run and lets their write-back finish, so
# that no run pays for the one before it.
fresh_folder() { rm -rf "$1"; sync; }

# Compares two commands run in turn, the order swapped every round, after one
# unmeasured run of each to warm the cache.
compare() {
  local label=$1 target=$2 ours_setup=$3 ours=$4 theirs_setup=$5 theirs=$6
  local -a ours_times=() theirs_times=()
  $ours_setup; $ours >/dev/null 2>&1
  $theirs_setup; $theirs >/dev/null 2>&1
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
      $ours_setup; ours_times+=("$(seconds_of $ours)")
      $theirs_setup; theirs_times+=("$(seconds_of $theirs)")
    else
      $theirs_setup; theirs_times+=("$(seconds_of $theirs)")
      $ours_setup; ours_times+=("$(seconds_of $ours)")
    fi
  done
  report "$label" "$target" "${ours_times[*]}" "${theirs_times[*]}"
}

least() { printf '%s\n' "$@" | sort -n | head -n 1; }

# The median clock seconds decide; processor seconds are shown beside them,
# since other work on a shared machine stretches the clock more than the
# processor time, and so is the best round of each, which such work cannot
# shorten.
report() {
  local label=$1 target=$2 ours=($3) theirs=($4)
  local ours_wall ours_cpu theirs_wall theirs_cpu
  ours_wall=$(median "${ours[@]%/*}"); ours_cpu=$(median "${ours[@]#*/}")
  theirs_wall=$(median "${theirs[@]%/*}"); theirs_cpu=$(median "${theirs[@]#*/}")
  echo "$label (clock/processor seconds per round)"
  echo "  nimbex    ${ours[*]}"
  echo "  reference ${theirs[*]}"
  awk -v a="$ours_wall" -v b="$theirs_wall" -v c="$ours_cpu" -v d="$theirs_cpu" -v t="$target" \
    'BEGIN { r = a / b; printf "  median clock %.3fs vs %.3fs: ratio %.3f (target %.2f): %s; processor ratio %.3f\n", a, b, r, t, r <= t ? "met" : "MISSED", c / d }'
  awk -v a="$(least "${ours[@]%/*}")" -v b="$(least "${theirs[@]%/*}")" \
    'BEGIN { printf "  best clock %.3fs vs %.3fs: ratio %.3f\n", a, b, a / b }'
}

echo "building the export folder (50 apps x 200 files, ~700 MiB) in $work"
python3 "$bench/export_folder.py" "$work/export" 50 200 102400 4194304
echo "building the listing folder (50 apps x 2000 files)"
python3 "$bench/export_folder.py" "$work/listing" 50 2000 512 0

export_steam=$work/export
export_users=$export_steam/userdata/5
listing_users=$work/listing/userdata/5

nimbex_setup() { fresh_folder "$work/out"; }
nimbex_export() { run_nimbex "$export_steam" ALL "$work/out"; }
cp_setup() { fresh_folder "$work/copy"; }
cp_export() { cp -r "$export_users" "$work/copy"; }
compare "export: nimbex ALL out vs cp -r" 1.15 nimbex_setup nimbex_export cp_setup cp_export
fresh_folder "$work/out"
fresh_folder "$work/copy"

nothing() { :; }
nimbex_listing() { run_nimbex "$work/listing" ALL; }
find_listing() { (cd "$listing_users" && find . -type f -printf '%s %P\n'); }
compare "listing: nimbex ALL vs find -type f -printf" 1.5 nothing nimbex_listing nothing find_listing
