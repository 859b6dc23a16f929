#!/usr/bin/env bash
# tools/install-packages against stand-ins for dpkg-query, apt-get, sudo and
# id: what it installs, how (without a question, as root or through sudo),
# and what it says when it cannot.
# Usage: tests/unit/install_packages_test.sh INSTALL_PACKAGES
set -euo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# One case: the user's ID, whether sudo is there, the packages installed (-:
# no dpkg, as on another system), whether apt-get fails; then the packages asked for. Compares the calls made,
# the exit status and standard error with what is expected.
check() {
    local name=$1 uid=$2 sudo=$3 installed=$4 apt_fails=$5 expected_calls=$6 expected_status=$7 expected_err=$8
    shift 8
    local bin=$work/$name
    mkdir "$bin"
    local tool
    for tool in grep mktemp rm cat env; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
    printf '#!/bin/sh\necho %s\n' "$uid" >"$bin/id"
    [ "$installed" = - ] ||
        printf '#!/bin/sh\ncase " %s " in *" $3 "*) echo "install ok installed" ;; esac\n' "$installed" \
            >"$bin/dpkg-query"
    printf '#!/bin/sh\necho "apt-get $* ($DEBIAN_FRONTEND)" >>"%s"\n[ %s = 0 ] || { echo "apt-get: failed"; exit 1; }\n' \
        "$work/$name.calls" "$apt_fails" >"$bin/apt-get"
    [ "$sudo" = no ] || printf '#!/bin/sh\nprintf "sudo " >>"%s"\nexec "$@"\n' "$work/$name.calls" >"$bin/sudo"
    # The stand-ins alone: the tools linked beside them are not the test's to change.
    find "$bin" -type f -exec chmod +x {} +
    local status=0 calls err
    PATH=$bin "$BASH" "$script" "$@" 2>"$work/$name.err" || status=$?
    calls=$(cat "$work/$name.calls" 2>/dev/null || true)
    err=$(cat "$work/$name.err")
    if [ "$calls" != "$expected_calls" ] || [ "$status" != "$expected_status" ] || [ "$err" != "$expected_err" ]; then
        printf '%s: calls\n%s\nstatus %s, standard error\n%s\n' "$name" "$calls" "$status" "$err"
        failed=1
    fi
}
install_calls() {
    echo "${1}apt-get update -qq (noninteractive)"
    echo "${1}apt-get install -y -qq --no-install-recommends ${*:2} (noninteractive)"
}
#     name             uid   sudo installed apt  calls                            status err
check all-there        0     no   "a b"     0    ""                               0 "" a b
check no-dpkg          0     no   -         0    ""                               0 "" a b
check root             0     no   "a"       0    "$(install_calls "" b c)"        0 "== installing b c" a b c
check sudo             1000  yes  "a"       0    "$(install_calls "sudo " b)"     0 "== installing b" a b
check no-sudo          1000  no   ""        0    ""                               2 \
      "missing Debian packages: a b (install them, or run this as root)" a b
check apt-fails        0     no   ""        1    "apt-get update -qq (noninteractive)" 2 \
      "== installing a
apt-get: failed
missing Debian packages: a (they could not be installed: above)" a
exit "$failed"
