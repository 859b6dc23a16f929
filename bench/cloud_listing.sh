#!/usr/bin/env bash
# Listing an app's cloud files against find: 100,000 files in 1,000 folders,
# listed by `find remote -type f -printf '%s %P\n'`, by the library alone
# (local_client_bench list) and by `nimbex 7`. Target: within 1.5 times find.
# Best of several warm runs each.
#
# Then 10,000 files that app 8's record lists below Documents in its
# compatibility prefix (100 folders), listed by `nimbex 8` against find over
# that folder, in alternate rounds. Target: the median within 1.5 times
# find's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-5}
files=${FILES:-100000}
auto_cloud_files=${AUTO_CLOUD_FILES:-10000}
# The bench programs are built only where a build asks for them.
cmake -S . -B "$build" -DNIMBEX_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target nimbex local_client_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/steam"
python3 bench/steam_folder.py "$folder" 0 1 "$files" "$auto_cloud_files"
remote="$folder/userdata/5/7/remote"

best_seconds() {
    local best=
    for _ in $(seq $((runs + 1))); do
        local start end
        start=$(date +%s%N)
        env -i PATH="$PATH" HOME="$work" NIMBEX_STEAM_DIR="$folder" "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        local ns=$((end - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

find_s=$(best_seconds find "$remote" -type f -printf '%s %P\n')
library_s=$(best_seconds "$build/bench/local_client_bench" list 7)
nimbex_s=$(best_seconds "$build/nimbex" 7)
listed=$(NIMBEX_STEAM_DIR="$folder" "$build/bench/local_client_bench" list 7 | wc -l)
[ "$listed" -eq "$files" ] || { echo "listed $listed files, not $files" >&2; exit 1; }

printf '%-20s %10s %10s\n' lister seconds 'x find'
for row in "find $find_s" "local_client_bench $library_s" "nimbex $nimbex_s"; do
    set -- $row
    awk -v n="$1" -v s="$2" -v f="$find_s" 'BEGIN { printf "%-20s %10.4f %10.2f\n", n, s, s / f }'
done

seconds() {
    local start end
    start=$(date +%s%N)
    env -i PATH="$PATH" HOME="$work" NIMBEX_STEAM_DIR="$folder" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.4f", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

documents="$work/library/steamapps/compatdata/8/pfx/drive_c/users/steamuser/Documents"
listed=$(NIMBEX_STEAM_DIR="$folder" "$build/nimbex" 8 2>/dev/null | grep -c '^FILE ')
[ "$listed" -eq "$auto_cloud_files" ] || { echo "listed $listed Auto-Cloud files, not $auto_cloud_files" >&2; exit 1; }
finds=() nimbexes=()
for round in $(seq $((runs * 2 + 1))); do
    if [ $((round % 2)) -eq 0 ]; then
        finds+=("$(seconds find "$documents" -type f -printf '%s %P\n')")
        nimbexes+=("$(seconds "$build/nimbex" 8)")
    else
        nimbexes+=("$(seconds "$build/nimbex" 8)")
        finds+=("$(seconds find "$documents" -type f -printf '%s %P\n')")
    fi
done
echo
printf '%s Auto-Cloud files in a compatibility prefix, medians of %s rounds\n' "$auto_cloud_files" "${#finds[@]}"
awk -v f="$(median "${finds[@]}")" -v n="$(median "${nimbexes[@]}")" \
    'BEGIN { printf "find %.4fs, nimbex 8 %.4fs: %.2f x find (target 1.5): %s\n", f, n, n / f, n / f <= 1.5 ? "met" : "MISSED" }'
