#!/usr/bin/env bash
# How fast nimbex copies and lists cloud files, against the standard tools
# doing the same work on the same files, on a warm cache.
#
# nimbex puts its copies on the disk before it ends, so its peers are the
# tools followed by `sync -f` of their copy's file system:
#   export:  `nimbex ALL out` over 50 apps of 200 files (0 to 100 KiB) and one
#            4 MiB file each, about 700 MiB, into an empty folder: against
#            `cp -r && sync -f` (target at most 0.80x), `cp -a && sync -f`
#            (for information) and `rsync -a && sync -f` (0.80x) of the same
#            remote/ folders into an empty folder, and with the client's
#            records of every file against without (1.15x). Plain `cp -r`,
#            which leaves its copies to the kernel, is shown for information.
#            With BASELINE_NIMBEX naming a nimbex that keeps no catalogue
#            (main's before it), the export with the catalogue against that
#            one's (1.10x).
#   verify:  `nimbex --verify` of that export against
#            `find ... -print0 | xargs -0 sha1sum` of the same files (1.3x).
#   small:   100,000 files of 1 KiB (10 apps of 10,000) into an empty
#            folder, against `cp -r && sync -f` (1.0x).
#   again:   the same export over an earlier one: unchanged, against the
#            export into an empty folder (0.5x) and against
#            `rsync -a --checksum` over its own unchanged copy (1.0x); and
#            with one copy in a hundred changed since, against the export
#            into an empty folder (0.6x), and with the earlier versions of
#            the changed copies kept against none (NIMBEX_KEEP_VERSIONS=0,
#            1.05x).
#   memory:  the peak resident memory of an export of one 200 MiB save with
#            its record, into a folder and onto standard output (16 MiB),
#            beside that of `cp -r` of it.
#   listing: `nimbex ALL` over 100,000 files against
#            `find remote -type f -printf '%s %P\n'`. Target: at most 1.5x.
#
# Every round runs each kind of run once, a tool's run before each of
# nimbex's so that nimbex never runs right after itself: a user's backup runs
# after whatever ran before, and the kernel's caches treat a program that
# follows itself more kindly. The order of the tools and of nimbex's kinds
# turns every round. The load of the machine is shown with the figures, as
# the writing to the disk of other work stretches every run that syncs.
#
# Usage: [BASELINE_NIMBEX=path] bench/export_speed.sh [BUILD_DIR] [ROUNDS]
# Needs cp, rsync, GNU time (/usr/bin/time) and python3. BENCH_DIR picks the
# folder the data is built in (default: a new folder below $TMPDIR); it needs
# about 5 GiB free.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
nimbex=$build/nimbex
[[ -x $nimbex ]] || { echo "no nimbex in $build" >&2; exit 2; }
baseline=${BASELINE_NIMBEX:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE_NIMBEX is no program: $baseline" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/nimbex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

load() { uptime | sed 's/.*load average/load average/'; }

# Runs the command with its output thrown away and prints the seconds it took
# on the clock and in processor time (user and system).
seconds_of() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.3f/%.3f", $1, $2 + $3 }' <<<"$times"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { printf '%s\n' "$@" | sort -n | head -n 1; }

run_nimbex() { env -i HOME="$work" NIMBEX_STEAM_DIR="$1" ${KEEP_VERSIONS:+NIMBEX_KEEP_VERSIONS=$KEEP_VERSIONS} "${PROGRAM:-$nimbex}" "${@:2}"; }

# Removes the copies of the last run and lets their write-back finish, so
# that no run pays for the one before it.
fresh_folder() { rm -rf "$1"; sync; }

echo "load at the start: $(load)"
echo "building the export folder (50 apps x 200 files, ~700 MiB) in $work"
python3 "$bench/export_folder.py" "$work/export" 50 200 102400 4194304 --records
echo "building the small files' folder (10 apps x 10,000 files of 1 KiB)"
python3 "$bench/export_folder.py" "$work/small" 10 10000 1024 0 --exact
echo "building the listing folder (50 apps x 2000 files)"
python3 "$bench/export_folder.py" "$work/listing" 50 2000 512 0
echo "building the folder of one 200 MiB save"
python3 "$bench/export_folder.py" "$work/large" 1 0 0 209715200 --records
cp "$work/large/userdata/5/100001/remotecache.vdf.live" "$work/large/userdata/5/100001/remotecache.vdf"

export_steam=$work/export
export_users=$export_steam/userdata/5
small_users=$work/small/userdata/5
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
# size, so that only its bytes tell it apart; the catalogue stays as it is.
change_earlier_copies() {
  find "$work/earlier" -path "$work/earlier/.nimbex-versions" -prune -o -path "$work/earlier/.nimbex-catalogue" \
    -prune -o -type f -size +0 -print | sort |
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
setup_small() { fresh_folder "$work/out"; }
run_small() { run_nimbex "$work/small" ALL "$work/out"; }
setup_cp_r_sync() { set_records none; fresh_folder "$work/copy"; }
run_cp_r_sync() { cp -r "$export_users" "$work/copy" && sync -f "$work/copy"; }
setup_cp_a_sync() { set_records none; fresh_folder "$work/copy"; }
run_cp_a_sync() { cp -a "$export_users" "$work/copy" && sync -f "$work/copy"; }
setup_rsync_sync() { set_records none; fresh_folder "$work/copy"; }
run_rsync_sync() { rsync -a "$export_users/" "$work/copy/" && sync -f "$work/copy"; }
setup_cp_r() { set_records none; fresh_folder "$work/copy"; }
run_cp_r() { cp -r "$export_users" "$work/copy"; }
setup_rsync_checksum() { set_records none; sync; }
run_rsync_checksum() { rsync -a --checksum "$export_users/" "$work/rsync-earlier/"; }
setup_small_cp_r_sync() { fresh_folder "$work/copy"; }
run_small_cp_r_sync() { cp -r "$small_users" "$work/copy" && sync -f "$work/copy"; }
setup_verify() { set_records none; sync; }
run_verify() { run_nimbex "$export_steam" --verify "$work/earlier"; }
setup_sha1sum() { set_records none; sync; }
run_sha1sum() { find "$work/earlier" -type f -print0 | xargs -0 sha1sum; }
# Another program than this nimbex, as the tools are: it runs among them.
setup_baseline() { set_records none; fresh_folder "$work/out"; }
run_baseline() { PROGRAM=$baseline run_nimbex "$export_steam" ALL "$work/out"; }

tools=(cp_r_sync cp_a_sync rsync_sync cp_r rsync_checksum small_cp_r_sync sha1sum)
kinds=(first records unchanged changed changed_unversioned small verify)
if [[ -n $baseline ]]; then tools+=(baseline); fi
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
  for ((turn = 0; turn < ${#tools[@]}; turn++)); do
    measure "${tools[$(((round + turn) % ${#tools[@]}))]}"
    if ((turn < ${#kinds[@]})); then measure "${kinds[$(((round * 2 + turn) % ${#kinds[@]}))]}"; fi
  done
  # With fewer tools than kinds, the kinds left this round, each after a tool.
  for ((turn = ${#tools[@]}; turn < ${#kinds[@]}; turn++)); do
    measure "${tools[$(((round + turn) % ${#tools[@]}))]}"
    measure "${kinds[$(((round * 2 + turn) % ${#kinds[@]}))]}"
  done
  echo "round $((round + 1)) of $rounds done, $(load)" >&2
done
fresh_folder "$work/out"
fresh_folder "$work/copy"

# The median clock seconds decide; processor seconds are shown beside them,
# since other work on a shared machine stretches the clock more than the
# processor time, and so is the best round of each, which such work cannot
# shorten.
echo
echo "clock/processor seconds of each round"
for kind in "${kinds[@]}" "${tools[@]}"; do printf '  %-16s %s\n' "$kind" "${times[$kind]}"; done

compare() {  # label target ours theirs
  local ours=(${times[$3]}) theirs=(${times[$4]})
  awk -v l="$1" -v t="$2" -v a="$(median "${ours[@]%/*}")" -v b="$(median "${theirs[@]%/*}")" \
    -v c="$(median "${ours[@]#*/}")" -v d="$(median "${theirs[@]#*/}")" \
    -v e="$(least "${ours[@]%/*}")" -v f="$(least "${theirs[@]%/*}")" \
    'BEGIN { r = a / b; printf "%-40s %6.3fs vs %6.3fs: %5.3f (target %-4s: %-6s) best %5.3f, processor %5.3f\n",
             l, a, b, r, t, t == "-" ? "info" : r <= t ? "met" : "MISSED", e / f, c / d }'
}

echo
echo "median clock seconds and their ratio; the best rounds' and the processor times' ratios"
echo "($rounds rounds, $(load))"
compare "export vs cp -r && sync -f" 0.80 first cp_r_sync
compare "export vs rsync -a && sync -f" 0.80 first rsync_sync
compare "export vs cp -a && sync -f" - first cp_a_sync
compare "export vs cp -r (no sync)" - first cp_r
compare "100,000 x 1 KiB vs cp -r && sync -f" 1.00 small small_cp_r_sync
compare "export with records vs without" 1.15 records first
compare "over unchanged export vs into empty" 0.50 unchanged first
compare "over unchanged vs rsync -a --checksum" 1.00 unchanged rsync_checksum
compare "over 1% changed vs into empty" 0.60 changed first
compare "over 1% changed, versions kept vs none" 1.05 changed changed_unversioned
if [[ -n $baseline ]]; then compare "export with the catalogue vs without" 1.10 first baseline; fi
compare "--verify vs find | xargs -0 sha1sum" 1.30 verify sha1sum

# Peak resident memory in MiB, the largest of three runs.
peak_mib() {
  local peak=0 kib
  for _ in 1 2 3; do
    fresh_folder "$work/out"
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>/dev/null || true
    kib=$(tail -n 1 "$work/peak")
    if ((kib > peak)); then peak=$kib; fi
  done
  awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }'
}
large_nimbex=(env -i HOME="$work" NIMBEX_STEAM_DIR="$work/large" "$nimbex" ALL)
large_to_folder=$(peak_mib "${large_nimbex[@]}" "$work/out")
large_to_output=$(peak_mib "${large_nimbex[@]}" -)
large_cp=$(peak_mib cp -r "$work/large/userdata/5" "$work/out")
fresh_folder "$work/out"
echo
echo "peak memory with one 200 MiB save ($(load)):"
awk -v f="$large_to_folder" -v o="$large_to_output" -v c="$large_cp" \
  'BEGIN { printf "  into a folder %.1f MiB, onto standard output %.1f MiB (target 16: %s); cp -r %.1f MiB\n",
           f, o, f <= 16 && o <= 16 ? "met" : "MISSED", c }'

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
echo "load at the end: $(load)"
