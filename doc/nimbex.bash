# Bash completion of nimbex's arguments: ALL, the options and the mode words,
# then a folder.
_nimbex() {
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $COMP_CWORD in
        1) mapfile -t COMPREPLY < <(compgen -W 'ALL --backup --verify --help --version' -- "$current") ;;
        2)
            # Names as names: a space or a quote escaped, a folder given its /.
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            ;;
    esac
}
complete -F _nimbex nimbex
