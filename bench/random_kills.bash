# Sourced by the benchmarks that kill runs at random moments
# (staging_leftovers.sh, version_kills.sh, catalogue_kills.sh, restore_kills.sh).

# BUILD_DIR KILLS NAME: sets build, kills (default 100), nimbex, and work, a
# new folder named after the benchmark that goes when the script ends.
start_kill_bench() {
  build=$(cd "${1:-build}" && pwd)
  kills=${2:-100}
  nimbex=$build/nimbex
  [[ -x $nimbex ]] || { echo "no nimbex in $build" >&2; exit 2; }
  work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/nimbex-$3-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# RUN_NS FOLDER: `nimbex ALL FOLDER`, killed with SIGKILL at a random moment
# of the RUN_NS nanoseconds that such a run takes.
kill_export_at_random() {
  kill_run_at_random "$1" ALL "$2"
}

# RUN_NS ARGUMENTS...: nimbex with the arguments, killed with SIGKILL at a
# random moment of the RUN_NS nanoseconds that such a run takes.
kill_run_at_random() {
  "$nimbex" "${@:2}" >/dev/null 2>&1 &
  local pid=$! delay_ns=$(( (RANDOM * 32768 + RANDOM) % $1 ))
  python3 -c "import time; time.sleep($delay_ns / 1e9)"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Prints how many copies kept in $work/earlier (as they stood below
# $work/out before a killed run) are found neither at their destination nor
# among the versions at their own path, whole, and how many destinations hold
# neither that copy nor the cloud file whole.
check_earlier_copies() {
  python3 - "$work" <<'EOF'
import os, sys
work = sys.argv[1]
out, earlier = os.path.join(work, "out"), os.path.join(work, "earlier")
versions = os.path.join(out, ".nimbex-versions")
runs = sorted(os.listdir(versions)) if os.path.isdir(versions) else []
lost = torn = 0
for folder, _, names in os.walk(earlier):
    for name in names:
        below = os.path.relpath(os.path.join(folder, name), earlier)
        data = open(os.path.join(earlier, below), "rb").read()
        app = below.split(os.sep)[0].split(" - ")[0]
        source = os.path.join(work, "steam/userdata/5", app, "remote", below.split(os.sep, 1)[1])
        destination = os.path.join(out, below)
        now = open(destination, "rb").read() if os.path.isfile(destination) else None
        if now != data and now != open(source, "rb").read():
            torn += 1
        places = [destination] + [os.path.join(versions, run, below) for run in runs]
        if not any(os.path.isfile(place) and open(place, "rb").read() == data for place in places):
            lost += 1
print(lost, torn)
EOF
}
