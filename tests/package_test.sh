#!/usr/bin/env bash
# The package that cpack makes of a build: the files it holds, where they
# lie, and for the Debian package the libraries it depends on and a program
# that runs.
# Usage: tests/package_test.sh CPACK CPACK_CONFIG deb|zip
set -euo pipefail
cpack=$1 config=$2 kind=$3
# cpack writes the install's manifest into the build folder, which only
# those who may write there can pack: 77 says the test was skipped.
[ -w "$(dirname "$config")" ] || { echo "$(dirname "$config") cannot be written by this user"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

failed=0
expect() {
    if [ "$2" != "$3" ]; then
        printf '%s:\n%s\nexpected:\n%s\n' "$1" "$2" "$3"
        failed=1
    fi
}
case $kind in
    deb)
        package=$(echo "$work"/*.deb)
        expect "the files of $(basename "$package")" "$(dpkg-deb -c "$package" | awk '!/^d/ {print $6}' | sort)" \
"./usr/bin/nimbex
./usr/share/bash-completion/completions/nimbex
./usr/share/doc/nimbex/README.md
./usr/share/doc/nimbex/catalogue.md
./usr/share/doc/nimbex/changelog.Debian.gz
./usr/share/doc/nimbex/changelog.gz
./usr/share/doc/nimbex/copyright
./usr/share/lintian/overrides/nimbex
./usr/share/man/man1/nimbex.1.gz"
        expect "the libraries it depends on" \
            "$(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/' | grep -E '^lib(c6|gcrypt20)$')" \
            "libc6
libgcrypt20"
        dpkg-deb -x "$package" "$work/root"
        expect "its program's version" "$("$work/root/usr/bin/nimbex" --version 2>/dev/null | head -n 1)" \
            "nimbex $(dpkg-deb -f "$package" Version | sed 's/-[^-]*$//')"
        ;;
    zip)
        package=$(echo "$work"/*.zip)
        expect "the files of $(basename "$package")" "$(cmake -E tar tf "$package" | sort)" \
"$(basename "$package" .zip)/CHANGELOG.md
$(basename "$package" .zip)/LICENSE
$(basename "$package" .zip)/README.md
$(basename "$package" .zip)/catalogue.md
$(basename "$package" .zip)/nimbex.exe"
        ;;
esac
exit "$failed"
