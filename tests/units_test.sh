#!/usr/bin/env bash
# The systemd user units of the daily backup, as an install into a prefix of
# the test's own puts them: systemd-analyze finds no fault in them, the
# program they run and the manual page they name included, and the service
# runs the program where that install put it.
# Usage: tests/units_test.sh CMAKE BUILD_FOLDER SYSTEMD_ANALYZE
set -euo pipefail
cmake=$1 build=$2 analyze=$3
# An install writes its manifest into the build folder, which only those who
# may write there can install: 77 says the test was skipped.
[ -w "$build" ] || { echo "$build cannot be written by this user"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
units=$prefix/lib/systemd/user

failed=0
grep -qxF "ExecStart=$prefix/bin/nimbex --backup \${NIMBEX_BACKUP_FOLDER}" "$units/nimbex-backup.service" || {
    echo "the service does not run $prefix/bin/nimbex --backup:"
    grep '^ExecStart=' "$units/nimbex-backup.service"
    failed=1
}
# A user manager of the test's own, which reads its units and needs a
# runtime folder; the manual page from the install, where man is there.
mkdir -m 700 "$work/runtime"
man_check=--man=yes
command -v man >/dev/null || man_check=--man=no
if ! XDG_RUNTIME_DIR=$work/runtime MANPATH=$prefix/share/man "$analyze" --user verify "$man_check" \
        "$units/nimbex-backup.service" "$units/nimbex-backup.timer" >"$work/verify.log" 2>&1 ||
   [ -s "$work/verify.log" ]; then
    echo "systemd-analyze verify:"
    cat "$work/verify.log"
    failed=1
fi
exit "$failed"
