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
