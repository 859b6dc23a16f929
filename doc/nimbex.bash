# Bash completion of nimbex's arguments: ALL, the options and the mode words
# first, then a folder, or - for standard output after ALL or an app ID. An
# option that prints and ends the run takes nothing after it; a mode word
# takes a folder alone.
_nimbex() {
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W 'ALL --backup --verify -h --help -V --version' -- "$current")
        return
    fi
    local stream='-'
    case ${COMP_WORDS[1]} in
        -h | --help | -V | --version) return ;;
        --backup | --verify) stream='' ;;
    esac
    if [ "$COMP_CWORD" -eq 2 ]; then
        # Names as names: a space or a quote escaped, a folder given its /.
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -W "$stream" -- "$current"; compgen -d -- "$current")
    fi
}
complete -F _nimbex nimbex
