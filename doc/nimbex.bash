# Bash completion of nimbex's arguments: ALL, the options and the mode words
# first, then a folder, or - for standard output after ALL or an app ID. An
# option that prints and ends the run takes nothing after it; a mode word
# takes a folder alone, and --restore its --dry-run, ALL or app IDs, then the
# folder, then one of the folder's run folders for the run.
_nimbex_restore() {
    local current=$1 at=$COMP_CWORD
    [ "$at" -gt 2 ] && [ "${COMP_WORDS[2]}" = --dry-run ] && at=$((at - 1))
    case $at in
        2)
            local words=ALL
            [ "$COMP_CWORD" -eq 2 ] && words='--dry-run ALL'
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$current")
            ;;
        3)
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            ;;
        4)
            local versions=${COMP_WORDS[COMP_CWORD - 1]}/.nimbex-versions
            [ -d "$versions" ] &&
                mapfile -t COMPREPLY < <(cd "$versions" && compgen -d -- "$current")
            ;;
    esac
}
_nimbex() {
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W 'ALL --backup --verify --restore -h --help -V --version' -- "$current")
        return
    fi
    local stream='-'
    case ${COMP_WORDS[1]} in
        -h | --help | -V | --version) return ;;
        --backup | --verify) stream='' ;;
        --restore)
            _nimbex_restore "$current"
            return
            ;;
    esac
    if [ "$COMP_CWORD" -eq 2 ]; then
        # Names as names: a space or a quote escaped, a folder given its /.
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -W "$stream" -- "$current"; compgen -d -- "$current")
    fi
}
complete -F _nimbex nimbex
