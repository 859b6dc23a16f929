#!/usr/bin/env bash
# How fast nimbex copies and lists cloud files, against the standard tools
# doing the same work on the same files, on a warm cache.
#
#   export:  `nimbex ALL out` over 50 apps of 200 files (0 to 100 KiB) and one
#            4 MiB file each, about 700 MiB, into an empty folder: against
#            `cp -r` (target at most 1.10x), `cp -a` (1.0x) and `rsync -a`
#            of the same remote/ folders into an empty folder, and with the
#            client's records of every file against without (1.15x).
#   again:   the same export over an earlier one: unchanged, against the
#            export into an empty folder (0.5x) and against
#            `rsync -a --checksum` over its own unchanged copy (1.0x); and
#            with one copy in a hundred changed since, against the export
#            into an empty folder (0.6x), and with the earlier versions of
#            the changed copies kept against none (NIMBEX_KEEP_VERSIONS=0,
#            1.05x).
#   listing: `nimbex ALL` over 100,000 files against
#            `find remote -type f -printf '%s %P\n'`. Target: at most 1.5x.
#
# Every round runs each kind of run once, a tool's run before each of
# nimbex's so that nimbex never runs right after itself: a user's backup runs
# after whatever ran before, and the kernel's caches treat a program that
# follows itself more kindly. The order of the tools and of nimbex's kinds
# turns every round.
#
# Usage: bench/export_speed.sh [BUILD_DIR] [ROUNDS]
# Needs cp, rsync and python3. BENCH_DIR picks the folder the data is built
# in (default: a new folder below $TMPDIR); it needs about 3.5 GiB free.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
nimbex=$build/nimbex
[[ -x $nimbex ]] || { echo "no nimbex in $build" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 2; }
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
least() { printf '%s\n' "$@" | sort -n | head -n 1; }

run_nimbex() { env -i HOME="$work" NIMBEX_STEAM_DIR="$1" ${KEEP_VERSIONS:+NIMBEX_KEEP_VERSIONS=$KEEP_VERSIONS} "$nimbex" "${@:2}"; }

# Removes the copies of the last run and lets their write-back finish, so
# that no run pays for the one before it.
fresh_folder() { rm -rf "$1"; sync; }

echo "building the export folder (50 apps x 200 files, ~700 MiB) in $work"
python3 "$bench/export_folder.py" "$work/export" 50 200 102400 4194304 --records
echo "building the listing folder (50 apps x 2000 files)"
python3 "$bench/export_folder.py" "$work/listing" 50 2000 512 0

export_steam=$work/export
export_users=$export_steam/userdata/5
listing_users=$work/listing/userdata/5
records_live=false

set_records() {  # live|none
  [[ $records_live == "$([[ $1 == live ]] && echo true || echo false)" ]] && return
  local folder
  for folder in "$export_users"/*; do
    if [[ $1 == live ]]; then cp "$folder/remotecache.vdf.live" "$folder/remotecache.vdf"
    else rm -f "$folder/remotecache.vdf"; fi
  done
  records_live=$([[ $1 == live ]] && echo true || echo false)
}

# One copy in a hundred of the earlier export gets other bytes of the same
# size, so that only its bytes tell it apart.
change_earlier_copies() {
  find "$work/earlier" -path "$work/earlier/.nimbex-versions" -prune -o -type f -size +0 -print | sort |
    awk 'NR % 100 == 0' | python3 -c '
import sys
for name in sys.stdin.read().splitlines():
    with open(name, "r+b") as copy:
        first = copy.read(1)
        copy.seek(0)
        copy.write(bytes([first[0] ^ 0xFF]))'
  sync
}

# Each kind: its setup, untimed, and its run.
setup_first() { set_records none; fresh_folder "$work/out"; }
run_first() { run_nimbex "$export_steam" ALL "$work/out"; }
setup_records() { set_records live; fresh_folder "$work/out"; }
run_records() { run_nimbex "$export_steam" ALL "$work/out"; }
setup_unchanged() { set_records none; sync; }
run_unchanged() { run_nimbex "$export_steam" ALL "$work/earlier"; }
setup_changed() { set_records none; change_earlier_copies; }
run_changed() { run_nimbex "$export_steam" ALL "$work/earlier"; }
setup_changed_unversioned() { set_records none; change_earlier_copies; }
run_changed_unversioned() { KEEP_VERSIONS=0 run_nimbex "$export_steam" ALL "$work/earlier"; }
setup_cp_r() { set_records none; fresh_folder "$work/copy"; }
run_cp_r() { cp -r "$export_users" "$work/copy"; }
setup_cp_a() { set_records none; fresh_folder "$work/copy"; }
run_cp_a() { cp -a "$export_users" "$work/copy"; }
setup_rsync() { set_records none; fresh_folder "$work/copy"; }
run_rsync() { rsync -a "$export_users/" "$work/copy/"; }
setup_rsync_checksum() { set_records none; sync; }
run_rsync_checksum() { rsync -a --checksum "$export_users/" "$work/rsync-earlier/"; }

tools=(cp_r cp_a rsync rsync_checksum)
kinds=(first records unchanged changed changed_unversioned)
declare -A times

measure() {  # kind
  "setup_$1"
  times[$1]+="$(seconds_of "run_$1") "
}

# The earlier copies, and one unmeasured run of each kind to warm the cache.
set_records none
run_first >/dev/null 2>&1 || true
cp -a "$work/out" "$work/earlier"
rsync -a "$export_users/" "$work/rsync-earlier/"
for kind in "${tools[@]}" "${kinds[@]}"; do "setup_$kind"; "run_$kind" >/dev/null 2>&1 || true; done

for ((round = 0; round < rounds; round++)); do
  for ((turn = 0; turn < ${#kinds[@]}; turn++)); do
    measure "${tools[$(((round + turn) % ${#tools[@]}))]}"
    measure "${kinds[$(((round * 3 + turn) % ${#kinds[@]}))]}"
  done
  echo "round $((round + 1)) of $rounds done" >&2
done
fresh_folder "$work/out"
fresh_folder "$work/copy"

# The median clock seconds decide; processor seconds are shown beside them,
# since other work on a shared machine stretches the clock more than the
# processor time, and so is the best round of each, which such work cannot
# shorten.
echo
echo "clock/processor seconds of each round"
for kind in "${kinds[@]}" "${tools[@]}"; do printf '  %-15s %s\n' "$kind" "${times[$kind]}"; done

compare() {  # label target ours theirs
  local ours=(${times[$3]}) theirs=(${times[$4]})
  awk -v l="$1" -v t="$2" -v a="$(median "${ours[@]%/*}")" -v b="$(median "${theirs[@]%/*}")" \
    -v c="$(median "${ours[@]#*/}")" -v d="$(median "${theirs[@]#*/}")" \
    -v e="$(least "${ours[@]%/*}")" -v f="$(least "${theirs[@]%/*}")" \
    'BEGIN { r = a / b; printf "%-38s %6.3fs vs %6.3fs: %5.3f (target %4.2f: %-6s) best %5.3f, processor %5.3f\n",
             l, a, b, r, t, r <= t ? "met" : "MISSED", e / f, c / d }'
}

echo
echo "median clock seconds and their ratio; the best rounds' and the processor times' ratios"
compare "export vs cp -r" 1.10 first cp_r
compare "export vs cp -a" 1.00 first cp_a
compare "export vs rsync -a" 1.00 first rsync
compare "export with records vs without" 1.15 records first
compare "over unchanged export vs into empty" 0.50 unchanged first
compare "over unchanged vs rsync -a --checksum" 1.00 unchanged rsync_checksum
compare "over 1% changed vs into empty" 0.60 changed first
compare "over 1% changed, versions kept vs none" 1.05 changed changed_unversioned

nimbex_listing() { run_nimbex "$work/listing" ALL; }
find_listing() { (cd "$listing_users" && find . -type f -printf '%s %P\n'); }
listing_ours=() listing_theirs=()
nimbex_listing >/dev/null 2>&1; find_listing >/dev/null 2>&1
for ((round = 1; round <= rounds; round++)); do
  listing_theirs+=("$(seconds_of find_listing)")
  listing_ours+=("$(seconds_of nimbex_listing)")
done
times[listing]=${listing_ours[*]} times[find]=${listing_theirs[*]}
echo
echo "listing: nimbex ${times[listing]}"
echo "         find   ${times[find]}"
compare "listing: nimbex ALL vs find" 1.50 listing find
