#!/usr/bin/env bash
# Whether a killed export ever loses an earlier copy it was replacing: `nimbex
# ALL out` over an earlier export whose every copy holds other bytes than its
# cloud file (half of the same size, half of another, so that both ways a
# copy replaces one are taken), killed with SIGKILL at a random moment of its
# run, KILLS times (default 100). After each kill, every earlier copy must
# still be at its destination or in a folder of earlier versions at its own
# path (.nimbex-versions/<run>/<path>), and every destination must hold the
# earlier copy or its cloud file whole. Target: none lost, none torn.
#
# Usage: bench/version_kills.sh [BUILD_DIR] [KILLS]
# Needs python3. BENCH_DIR picks the folder the data is built in.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
source "$bench/random_kills.bash"
source "$bench/earlier_copies.bash"
start_kill_bench "${1:-build}" "${2:-100}" version-kills

# 20 apps of 100 files of up to 16 KiB and one of 1 MiB: a run of about a
# tenth of a second, most of it spent replacing copies.
python3 "$bench/export_folder.py" "$work/steam" 20 100 16384 1048576 >/dev/null
export NIMBEX_STEAM_DIR=$work/steam HOME=$work
"$nimbex" ALL "$work/out" >/dev/null 2>&1

change_copies
start=$(date +%s%N)
"$nimbex" ALL "$work/out" >/dev/null 2>&1
run_ns=$(( $(date +%s%N) - start ))

lost=0
torn=0
for ((kill = 0; kill < kills; ++kill)); do
  change_copies
  kill_export_at_random "$run_ns" "$work/out"
  read -r found_lost found_torn < <(check_copies)
  lost=$(( lost + found_lost ))
  torn=$(( torn + found_torn ))
  # Staging files a kill leaves are counted by bench/staging_leftovers.sh.
  find "$work/out" -type f -name '.nimbex-[0-9]*' -delete
done
echo "kills: $kills over a run of $(( run_ns / 1000000 )) ms replacing every copy"
echo "run folders of earlier versions at the end: $(find "$work/out/.nimbex-versions" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)"
echo "earlier copies found neither at their destination nor among the versions: $lost (target 0)"
echo "destinations holding neither version whole: $torn (target 0)"
