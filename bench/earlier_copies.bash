# Sourced by the benchmarks that check that no earlier copy is lost
# (version_kills.sh, concurrent_runs.sh, catalogue_kills.sh); each needs
# $work, with the Steam folder in $work/steam and the export in $work/out,
# $bench, and python3.

# Gives every copy below out other bytes than its cloud file, and keeps
# what each copy holds now in earlier/.
change_copies() {
  python3 "$bench/change_files.py" "$work/out" "$work/earlier"
}

# Prints the earlier copies found nowhere, and the destinations that hold
# neither version whole.
check_copies() {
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
