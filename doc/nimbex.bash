# Bash completion of nimbex's arguments: ALL, the options and the mode words,
# then a folder; after --restore, the folder's run folders for the run.
_nimbex_restore() {
    local current=$1 at=$COMP_CWORD
    [ "${COMP_WORDS[2]}" = --dry-run ] && at=$((at - 1))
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
    if [ "$COMP_CWORD" -gt 1 ] && [ "${COMP_WORDS[1]}" = --restore ]; then
        _nimbex_restore "$current"
        return
    fi
    case $COMP_CWORD in
        1) mapfile -t COMPREPLY < <(compgen -W 'ALL --backup --verify --restore --help --version' -- "$current") ;;
        2)
            # Names as names: a space or a quote escaped, a folder given its /.
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            ;;
    esac
}
complete -F _nimbex nimbex
