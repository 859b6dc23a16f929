# Bash completion of nimbex's arguments: ALL and the options first, then a
# folder, or - for standard output. An option that prints and ends the run
# takes nothing after it.
_nimbex() {
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W 'ALL -h --help -V --version' -- "$current")
        return
    fi
    case ${COMP_WORDS[1]} in
        -h | --help | -V | --version) return ;;
    esac
    if [ "$COMP_CWORD" -eq 2 ]; then
        # Names as names: a space or a quote escaped, a folder given its /.
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -W '-' -- "$current"; compgen -d -- "$current")
    fi
}
complete -F _nimbex nimbex
