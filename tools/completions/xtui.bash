# SPDX-License-Identifier: MIT
# bash completion for xtui, xtui-agent and zelstream.
_xtui() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) return 0 ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "confirm override warn status --help --version" -- "$cur"))
        return 0
    fi
    case $prev in
        --fonts-from) COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --request) return 0 ;;
    esac
    local options="--json --help --"
    case $command in
        confirm) options="--request --fonts-from --allow-missing $options" ;;
        override) options="--allow-missing $options" ;;
        warn|status) ;;
        *) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == confirm || $command == override ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _xtui xtui

_xtui_agent() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --answer) COMPREPLY=($(compgen -W "allow deny" -- "$cur")); return 0 ;;
        --ask) COMPREPLY=($(compgen -W "auto terminal dialog" -- "$cur")); return 0 ;;
        --notify) COMPREPLY=($(compgen -W "auto terminal" -- "$cur")); return 0 ;;
        --log) COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --timeout|--client-deadlines) return 0 ;;
        --forget)
            # The programs that have a remembered answer, by path and by file name.
            local IFS=$'\n' programs
            programs=$("${COMP_WORDS[0]}" --list-remembered 2>/dev/null | sed -n 's/^[a-z]*\t//p')
            COMPREPLY=($(compgen -W "$programs"$'\n'"$(sed 's|.*/||' <<<"$programs")" -- "$cur"))
            return 0 ;;
    esac
    COMPREPLY=($(compgen -W "--answer --ask --timeout --notify --log --replace --client-deadlines --list-remembered
                             --forget --font --help --version" -- "$cur"))
}
complete -o filenames -F _xtui_agent xtui-agent

_zelstream() {
    local cur=${COMP_WORDS[COMP_CWORD]} options
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "decode explain encode --help --version" -- "$cur"))
        return 0
    fi
    case ${COMP_WORDS[1]} in
        decode) options="--json --help" ;;
        explain|encode) options="--help" ;;
        *) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _zelstream zelstream
