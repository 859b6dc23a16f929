#!/usr/bin/env bash
# What one connection costs: times `nimbex 1-1000000 > /dev/null` against
# Steam folders with 0, 500 and 5,000 installed apps (and an account for
# every ten apps), and prints the cost per app ID and the peak memory.
# Targets: at most 2 microseconds per ID, flat within 10% from 0 to 5,000
# apps, and under 16 MiB.
#
# The same walk through local_client_bench makes every query the export
# makes (name, both install folders, every file's name and size), so the
# library's share shows even while the export asks less; its walk over the
# million IDs above 1,000,000, where no app is, shows what a connection for
# an app with nothing costs.
#
# With a Windows build (BUILD=build-windows), nimbex.exe runs under Wine
# instead, `nimbex 1-100000` against the folder of 500 apps, with 0, 50 and
# 200 further environment variables, and the cost per app ID is what the walk
# adds to a run of one ID (Wine's start). Targets: at most 5 microseconds per
# ID, flat within 10% from 0 to 200 variables.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-3}
# The bench programs are built only where a build asks for them.
cmake -S . -B "$build" -DNIMBEX_BENCH=ON >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of the runs: elapsed seconds and peak resident KiB.
measure() {
    local folder=$1
    shift
    local best=
    local peak=
    for _ in $(seq "$runs"); do
        env -i PATH="$PATH" HOME="$work" NIMBEX_STEAM_DIR="$folder" \
            /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; exit 1; }
        read -r elapsed kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($elapsed < $best) }"; then best=$elapsed; fi
        if [ -z "$peak" ] || [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    done
    echo "$best $peak"
}

# Best elapsed seconds of the runs of nimbex.exe under Wine, with the extra
# variables given.
measure_wine() {
    local folder=$1 ids=$2 extra=$3
    local best= variables=()
    for number in $(seq "$extra"); do
        variables+=("NIMBEX_BENCH_VARIABLE_$number=a value of some forty characters, $number")
    done
    for _ in $(seq "$runs"); do
        env -i PATH="$PATH" HOME="$work" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all LANG=C.UTF-8 \
            NIMBEX_STEAM_DIR="Z:$folder" "${variables[@]}" \
            /usr/bin/time -f '%e' -o "$work/time" wine "$build/nimbex.exe" "$ids" >/dev/null 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; exit 1; }
        read -r elapsed <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($elapsed < $best) }"; then best=$elapsed; fi
    done
    echo "$best"
}

if [ -f "$build/nimbex.exe" ]; then
    cmake --build "$build" -j4 --target nimbex >/dev/null
    export WINEPREFIX="$PWD/$build/wine"
    mkdir -p "$WINEPREFIX"
    wineserver -p30
    trap 'wineserver -k; rm -rf "$work"' EXIT
    wineboot --init 2>/dev/null
    folder="$work/steam-500/steam"
    python3 bench/steam_folder.py "$folder" 500 51 0
    printf '%-16s %14s\n' 'extra variables' 'us per app ID'
    for extra in 0 50 200; do
        one=$(measure_wine "$folder" 1 "$extra")
        all=$(measure_wine "$folder" 1-100000 "$extra")
        awk -v e="$extra" -v one="$one" -v all="$all" \
            'BEGIN { printf "%-16s %14.2f\n", e, (all - one) * 1e6 / 99999 }'
    done
    exit 0
fi

cmake --build "$build" -j4 --target nimbex local_client_bench >/dev/null
printf '%-8s %-28s %14s %12s\n' apps program 'us per app ID' 'peak MiB'
for apps in 0 500 5000; do
    folder="$work/steam-$apps/steam"
    python3 bench/steam_folder.py "$folder" "$apps" $((apps / 10 + 1)) 0
    for program in nimbex local_client_bench 'local_client_bench, no app'; do
        case $program in
        nimbex) command=("$build/nimbex" 1-1000000) ;;
        local_client_bench) command=("$build/bench/local_client_bench" walk 1000000) ;;
        *) command=("$build/bench/local_client_bench" walk 1000000 1000001) ;;
        esac
        read -r seconds kib < <(measure "$folder" "${command[@]}")
        awk -v a="$apps" -v p="$program" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-8s %-28s %14.3f %12.1f\n", a, p, s * 1e6 / 1000000, k / 1024 }'
    done
done
