# bash completion for kestoflash-cli: commands, options, files and serial ports.
# The words come from the program's own --help, so they always match the installed
# version; the ports come from `kestoflash-cli ports`.

# Reads `PROGRAM [COMMAND] --help` and prints one line per word it offers:
# "command NAME", or "option NAME [VALUE-KIND]" (no kind for a flag).
_kestoflash_cli_help_words() {
    "$@" --help 2>/dev/null | awk '
        /^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
        /^  [^ ]/ {
            line = substr($0, 3)
            gap = index(line, "  ")
            left = gap ? substr(line, 1, gap - 1) : line
            n = split(left, part, " ")
            if (section == "Subcommands:") {
                print "command", part[1]
            } else if (section == "Options:") {
                kind = (n > 1 && part[2] != "REQUIRED") ? part[2] : ""
                count = split(part[1], name, ",")
                for (i = 1; i <= count; i++) print "option", name[i], kind
            }
        }'
}

_kestoflash_cli() {
    local cur prev words cword split
    _init_completion -s || return

    local program=${words[0]}
    # Every option offered, with the kind of value it takes ("" for a flag).
    local -A kind_of=()
    local commands=() what name kind
    while read -r what name kind; do
        if [[ $what == command ]]; then
            commands+=("$name")
        else
            kind_of[$name]=$kind
        fi
    done < <(_kestoflash_cli_help_words "$program")

    # The command is the first word that is neither an option nor an option's value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ ${words[i]} != *=* && -n ${kind_of[${words[i]}]-} ]] && ((i++))
        else
            command=${words[i]}
            break
        fi
    done
    if [[ -n $command ]]; then
        while read -r what name kind; do
            if [[ $what == option ]]; then
                kind_of[$name]=$kind
            fi
        done < <(_kestoflash_cli_help_words "$program" "$command")
    fi

    if [[ -n ${kind_of[$prev]-} ]]; then
        case ${kind_of[$prev]} in
        PORT)
            local ports
            ports=$("$program" ports 2>/dev/null | grep '^/')
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            ;;
        FILE*) _filedir ;;
        esac
        return
    fi
    $split && return

    if [[ $cur == -* || -n $command ]]; then
        COMPREPLY=($(compgen -W "${!kind_of[*]}" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "${commands[*]}" -- "$cur"))
    fi
} && complete -F _kestoflash_cli kestoflash-cli
