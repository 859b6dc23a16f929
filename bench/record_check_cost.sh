#!/usr/bin/env bash
# What checking the copies against the client's record costs an export: 50
# apps, each with 200 files of 0 to 100 KiB and one of 4 MiB, copied out to a
# folder with a record that lists every file (so each is hashed), and again
# with no record. Target: at most 15% more time with the records. Prints the
# median of each and exits 1 when the target is missed.
#
#   bench/record_check_cost.sh [nimbex binary] [runs]
set -euo pipefail
binary=$(realpath "${1:-build/nimbex}")
runs=${2:-7}
apps=50
files_per_app=200

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steam=$work/steam
mkdir -p "$steam/config" "$steam/steamapps"
cat >"$steam/config/loginusers.vdf" <<'VDF'
"users"
{
	"76561197960265733"
	{
		"AccountName"		"bench"
		"PersonaName"		"Bench"
		"MostRecent"		"1"
	}
}
VDF

echo "generating $apps apps of $files_per_app files and one of 4 MiB each" >&2
RANDOM=7
for app in $(seq 1 "$apps"); do
    remote=$steam/userdata/5/$app/remote
    mkdir -p "$remote/saves"
    for file in $(seq 1 "$files_per_app"); do
        head -c $(( (RANDOM * 32768 + RANDOM) % 102401 )) /dev/urandom >"$remote/saves/$file.sav"
    done
    head -c $(( 4 << 20 )) /dev/urandom >"$remote/big.bin"
    {
        printf '"%s"\n{\n\t"ChangeNumber"\t\t"1"\n\t"OSType"\t\t"0"\n' "$app"
        (cd "$remote" && find . -type f -printf '%P\n' | sort | xargs sha1sum) |
            while read -r sha name; do
                printf '\t"%s"\n\t{\n\t\t"root"\t\t"0"\n\t\t"size"\t\t"%s"\n\t\t"time"\t\t"1769016366"\n\t\t"sha"\t\t"%s"\n\t\t"persiststate"\t\t"0"\n\t}\n' \
                    "$name" "$(stat -c %s "$remote/$name")" "$sha"
            done
        printf '}\n'
    } >"$steam/userdata/5/$app/remotecache.vdf.off"
done

declare -A wall processor

set_records() {  # on|off
    for app in $(seq 1 "$apps"); do
        local folder=$steam/userdata/5/$app
        if [ "$1" = on ]; then
            mv "$folder/remotecache.vdf.off" "$folder/remotecache.vdf"
        else
            mv "$folder/remotecache.vdf" "$folder/remotecache.vdf.off"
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
    { time NIMBEX_STEAM_DIR=$steam HOME=$work "$binary" "1-$apps" "$work/out" >/dev/null 2>"$work/err"; } 2>"$work/time"
    if grep -q warning "$work/err"; then
        cat "$work/err" >&2
        exit 2
    fi
    awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs alternate, so that a change in the machine's load falls on both.
export_ms >/dev/null  # the page cache holds every file from here on
: >"$work/without" >"$work/with"
for run in $(seq 1 "$runs"); do
    export_ms >>"$work/without"
    set_records on
    export_ms >>"$work/with"
    set_records off
done
for kind in without with; do
    wall[$kind]=$(cut -d' ' -f1 "$work/$kind" | median)
    processor[$kind]=$(cut -d' ' -f2 "$work/$kind" | median)
done
cost=$(awk -v a="${wall[with]}" -v b="${wall[without]}" 'BEGIN { printf "%.1f", (a - b) * 100 / b }')
echo "medians of $runs runs: wall ms, processor ms (user and system)"
echo "export without records: ${wall[without]} ${processor[without]}"
echo "export with records:    ${wall[with]} ${processor[with]}"
echo "cost of the checks:     ${cost}% of the wall time (target: at most 15%)"
awk -v c="$cost" 'BEGIN { exit !(c <= 15) }'
