#!/usr/bin/env bash
# The bash completion: what it offers at each argument.
# Usage: tests/unit/completion_test.sh COMPLETION_FILE
set -euo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir backup 'old saves' backup/.nimbex-versions backup/.nimbex-versions/2027-01-04T08-00-00Z
touch bundle

failed=0
expect() {
    local expected=$1; shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    _nimbex
    local offered="" word
    for word in "${COMPREPLY[@]}"; do offered+="$word|"; done
    if [ "$offered" != "$expected" ]; then
        echo "nimbex ${*:2}: offered '$offered', expected '$expected'"
        failed=1
    fi
}
expect 'ALL|--backup|--verify|--restore|--help|--version|' nimbex ''
expect '--backup|' nimbex --b
expect 'backup|' nimbex --verify b
expect 'ALL|' nimbex A
expect '--verify|--version|' nimbex --v
expect '--version|' nimbex --vers
expect '' nimbex 730
expect 'backup|' nimbex ALL b
expect 'old saves|' nimbex 730 o
expect '' nimbex ALL backup ''
expect '--dry-run|' nimbex --restore --d
expect 'ALL|' nimbex --restore --dry-run A
expect 'backup|' nimbex --restore 730 b
expect 'backup|' nimbex --restore --dry-run ALL b
expect '2027-01-04T08-00-00Z|' nimbex --restore 730 backup 2
expect '' nimbex --restore 730 backup 2027-01-04T08-00-00Z ''
exit "$failed"
