#!/usr/bin/env bash
# Two runs into one folder at once, as a timer's run and one started by hand:
# `nimbex ALL out` twice, started together over an earlier export whose
# every copy holds other bytes than its cloud file, PAIRS times (default 50)
# with NIMBEX_KEEP_VERSIONS 10 and again with 1. Counts the runs that did not
# end with status 0, the copies told as replaced by another of the same run
# (no two cloud files share a path here, so each is false), the earlier
# copies found neither at their destination nor among the versions, and the
# pairs where one run waited for the other. Target: 0, 0, 0.
#
# Usage: bench/concurrent_runs.sh [BUILD_DIR] [PAIRS]
# Needs python3. BENCH_DIR picks the folder the data is built in.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/random_kills.bash"
source "$bench/earlier_copies.bash"
start_kill_bench "${1:-build}" "${2:-50}" concurrent-runs
pairs=$kills

# 2 apps of 186 files of up to 16 KiB: 372 copies, a run of some tens of
# milliseconds.
python3 "$bench/export_folder.py" "$work/steam" 2 186 16384 0 >/dev/null
export NIMBEX_STEAM_DIR=$work/steam HOME=$work
"$nimbex" ALL "$work/out" >/dev/null 2>&1

for keep in 10 1; do
  failed=0 collisions=0 lost=0 torn=0 waited=0
  for ((pair = 0; pair < pairs; ++pair)); do
    change_copies
    NIMBEX_KEEP_VERSIONS=$keep "$nimbex" ALL "$work/out" >/dev/null 2>"$work/first.err" &
    first=$!
    NIMBEX_KEEP_VERSIONS=$keep "$nimbex" ALL "$work/out" >/dev/null 2>"$work/second.err" &
    second=$!
    wait "$first" || failed=$(( failed + 1 ))
    wait "$second" || failed=$(( failed + 1 ))
    collisions=$(( collisions + $(cat "$work/first.err" "$work/second.err" | grep -c 'has the same path' || true) ))
    cat "$work/first.err" "$work/second.err" | grep -q '^nimbex: waiting for another nimbex run' && waited=$(( waited + 1 ))
    read -r found_lost found_torn < <(check_copies)
    lost=$(( lost + found_lost ))
    torn=$(( torn + found_torn ))
  done
  echo "NIMBEX_KEEP_VERSIONS=$keep, $pairs pairs of runs of 372 copies:"
  echo "  runs that did not end with status 0: $failed (target 0)"
  echo "  copies told as replaced by another of the run: $collisions (target 0)"
  echo "  earlier copies found neither at their destination nor among the versions: $lost (target 0)"
  echo "  destinations holding neither version whole: $torn (target 0)"
  echo "  pairs where one run waited for the other: $waited"
done
