#!/usr/bin/env bash
# Whether an interrupted run of nimbex.exe under Wine ever ends with status
# 0 or leaves a staging file: `nimbex.exe ALL out` over an earlier export of
# other bytes, so that every copy is staged, sent SIGINT (as kill -INT, which
# Wine hands to the console's handler as Ctrl-C) at a random moment of its
# run, KILLS times (default 200). Counts the runs that ended with status 0
# though the signal reached them, and the staging files (.nimbex-*) left
# after each; runs that had ended before the signal came are counted apart,
# and so are those that Wine ended while it was still starting the process,
# before any of nimbex's code ran (nothing on standard error, not even the
# banner): there its own handler ends a process with status 0. Target: 0 and
# 0.
#
# Usage: bench/wine_interruptions.sh [BUILD_DIR] [KILLS]
# BUILD_DIR is the Windows build (default build-windows). Needs python3 and
# Wine; the runs use a Wine prefix of their own, made in the work folder and
# ended with it. BENCH_DIR picks the folder the data is built in.
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
kills=${2:-200}
nimbex=$build/nimbex.exe
[[ -f $nimbex ]] || { echo "no nimbex.exe in $build" >&2; exit 2; }
loader=$(command -v /usr/lib/wine/wine64 wine64 wine | head -n 1)
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/nimbex-wine-interruptions-XXXXXX")
export WINEPREFIX=$work/wine WINEDEBUG=-all LANG=C.UTF-8
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
# One Wine session for every run, so that each starts in tens of milliseconds.
wineserver -p30
wineboot --init >/dev/null 2>&1

# 5 apps of 60 files of up to 16 KiB: a run of about a second under Wine,
# most of it spent staging and moving copies.
python3 "$bench/export_folder.py" "$work/steam" 5 60 16384 0 >/dev/null
export NIMBEX_STEAM_DIR=Z:$work/steam
"$loader" "$nimbex" ALL "Z:$work/out" >/dev/null 2>&1
find "$work/out" -type f ! -name .nimbex-lock ! -name .nimbex-catalogue -exec sh -c 'printf x >> "$1"' _ {} \;
start=$(date +%s%N)
"$loader" "$nimbex" ALL "Z:$work/timing" >/dev/null 2>&1
run_ns=$(( $(date +%s%N) - start ))
rm -rf "$work/timing"

ended_well=0 ended_before=0 unstarted=0 leftovers=0
declare -A statuses=()
for ((kill = 0; kill < kills; ++kill)); do
  "$loader" "$nimbex" ALL "Z:$work/out" >/dev/null 2>"$work/err" &
  pid=$! delay_ns=$(( (RANDOM * 32768 + RANDOM) % run_ns ))
  python3 -c "import time; time.sleep($delay_ns / 1e9)"
  reached=true
  kill -INT "$pid" 2>/dev/null || reached=false
  status=0
  wait "$pid" 2>/dev/null || status=$?
  if ! $reached; then
    ended_before=$(( ended_before + 1 ))
  elif (( status == 0 )) && [[ ! -s $work/err ]]; then
    unstarted=$(( unstarted + 1 ))
  else
    statuses[$status]=$(( ${statuses[$status]:-0} + 1 ))
    (( status != 0 )) || ended_well=$(( ended_well + 1 ))
  fi
  found=$(find "$work/out" -type f -name '.nimbex-[0-9]*' | wc -l)
  leftovers=$(( leftovers + found ))
  find "$work/out" -type f -name '.nimbex-[0-9]*' -delete
  # Every copy is to be replaced again by the next run.
  find "$work/out" -path "$work/out/.nimbex-versions" -prune -o \
    -type f ! -name .nimbex-lock ! -name .nimbex-catalogue \
    -exec sh -c 'for copy; do printf x >> "$copy"; done' _ {} +
done
echo "interruptions: $kills over a run of $(( run_ns / 1000000 )) ms replacing every copy"
echo "runs that had ended before the signal: $ended_before"
echo "runs that Wine ended before nimbex's code ran: $unstarted"
echo "exit statuses of the runs it reached: $(for s in "${!statuses[@]}"; do printf '%s: %s, ' "$s" "${statuses[$s]}"; done)"
echo "runs the signal reached that ended with status 0: $ended_well (target 0)"
echo "staging files left: $leftovers (target 0)"
