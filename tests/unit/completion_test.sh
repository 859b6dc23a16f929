#!/usr/bin/env bash
# The bash completion: what it offers at each argument, and that it offers
# every option and mode word that --help names, and no other.
# Usage: tests/unit/completion_test.sh COMPLETION_FILE NIMBEX
set -euo pipefail
source "$1"
nimbex=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir backup 'old saves' backup/.nimbex-versions backup/.nimbex-versions/2027-01-04T08-00-00Z
touch bundle

failed=0
# The words offered for the last of the words given, in byte order (as
# bash shows them sorted), each followed by |.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    _nimbex
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' '|'
}
expect() {
    local expected=$1; shift
    local got; got=$(offered "$@")
    if [ "$got" != "$expected" ]; then
        echo "nimbex ${*:2}: offered '$got', expected '$expected'"
        failed=1
    fi
}
expect '--backup|--help|--restore|--verify|--version|-V|-h|ALL|' nimbex ''
expect '--backup|' nimbex --b
expect 'backup|' nimbex --verify b
expect 'backup|old saves|' nimbex --backup ''
expect 'ALL|' nimbex A
expect '--verify|--version|' nimbex --v
expect '--version|' nimbex --vers
expect '' nimbex 730
expect '-|backup|old saves|' nimbex ALL ''
expect 'backup|' nimbex ALL b
expect 'old saves|' nimbex 730 o
expect '-|' nimbex 730 -
expect '' nimbex ALL backup ''
expect '--dry-run|' nimbex --restore --d
expect '--dry-run|' nimbex --restore --dry-run
expect 'ALL|' nimbex --restore --dry-run A
expect 'backup|' nimbex --restore 730 b
expect 'backup|' nimbex --restore --dry-run ALL b
expect '2027-01-04T08-00-00Z|' nimbex --restore 730 backup 2
expect '' nimbex --restore 730 backup 2027-01-04T08-00-00Z ''
expect '--dry-run|ALL|' nimbex --restore ''
expect '' nimbex --version ''
expect '' nimbex -h ''

# The words --help names: options and mode words (a - and a letter, or two
# and a word), and ALL. The usage's own words, -h, --help and -V, are known.
help=$("$nimbex" --help 2>/dev/null) || { echo "nimbex --help failed"; exit 1; }
help_words=$( { grep -oE '(^|[[:space:]("[|,])(-[A-Za-z]|--[A-Za-z][A-Za-z-]*|ALL)\b' <<<"$help" |
                  sed -E 's/^[[:space:]("[|,]//'; printf '%s\n' -h --help -V; } | sort -u)
# The words of that kind offered first, and after each of them.
offered_words=$(
    for first in $(offered nimbex '' | tr '|' ' '); do
        echo "$first"
        offered nimbex "$first" '' | tr '|' '\n'
    done | grep -E '^(-[A-Za-z]|--[A-Za-z][A-Za-z-]*|ALL)$' | sort -u)
if [ "$help_words" != "$offered_words" ]; then
    echo "--help names what the completion does not offer, or the other way round:"
    diff <(echo "$help_words") <(echo "$offered_words") | sed -n 's/^</  named by --help alone: /p; s/^>/  offered alone: /p'
    failed=1
fi
exit "$failed"
