# bash completion for vornbd-cli                                    -*- shell-script -*-
# Completes the subcommands, each one's options and file or folder names.

_vornbd_cli() {
    local cur prev words cword
    _init_completion -s || return

    local commands="show check print get set encrypt decrypt export-default bulk fields diff
        passwd verify"
    local global="--password-file --verbose -v --debug --quiet -q --help -h --version"
    # The options followed by a value (a pattern for case).
    local takes_value="@(--password-file|--password-file-a|--password-file-b|--new-password-file|--out|--jobs|--report|--in|--value-from|--value-stdin|--csv-encoding|--csv-separator|--mac-case|--mode|--prune-max|--wait)"

    # The subcommand is the first word that is neither an option nor an option's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            $takes_value) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --password-file | --password-file-a | --password-file-b | --new-password-file | --in)
            _filedir
            return ;;
        --report)
            _filedir json
            return ;;
        --out)
            case $command in
                export-default | bulk | verify) _filedir -d ;;
                *) _filedir xml ;;
            esac
            return ;;
        --jobs)
            mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")
            return ;;
        --csv-encoding)
            mapfile -t COMPREPLY < <(compgen -W "auto utf-8 iso-8859-1 latin1" -- "$cur")
            return ;;
        --csv-separator)
            mapfile -t COMPREPLY < <(compgen -W "',' ';'" -- "$cur")
            return ;;
        --mac-case)
            mapfile -t COMPREPLY < <(compgen -W "upper lower" -- "$cur")
            return ;;
        --value-stdin | --mode | --prune-max | --wait)
            return ;;
        --value-from)
            # PATH=FILE: complete the file after the equals sign.
            if [[ $cur == *=* ]]; then
                local prefix=${cur%%=*}=
                cur=${cur#*=}
                _filedir
                COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
            fi
            return ;;
    esac
    [[ $was_split ]] && return

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$global" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        local options=""
        case $command in
            check) options="--strict --json" ;;
            get) options="--json --show-secrets" ;;
            set) options="--out --value-from --value-stdin" ;;
            export-default) options="--out --mode --force --wait --no-lock" ;;
            bulk) options="--out --jobs --report --dry-run --mode --force --prune --prune-max --wait --no-lock --csv-encoding --csv-separator --mac-case" ;;
            fields) options="--in --json --show-secrets" ;;
            diff) options="--json --show-secrets --password-file-a --password-file-b" ;;
            passwd) options="--new-password-file" ;;
            verify) options="--out --json --prune --jobs --wait --no-lock --csv-encoding --csv-separator --mac-case" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options $global" -- "$cur")
        return
    fi

    # Which argument of the command this is (options and their values not counted).
    local position=0
    for ((i = i + 1; i < cword; i++)); do
        case ${words[i]} in
            $takes_value) ((i++)) ;;
            -*) ;;
            *) ((position++)) ;;
        esac
    done

    # Setting paths, from the program's own list.
    _vornbd_cli_paths() {
        local paths
        paths=$("${words[0]}" fields 2>/dev/null | cut -f1)
        mapfile -t COMPREPLY < <(compgen -W "$paths" -- "$cur")
    }

    case $command in
        bulk | verify)
            # CONFIG then the CSV list.
            _filedir '@(xml|csv)' ;;
        fields)
            _vornbd_cli_paths ;;
        get)
            if ((position >= 1)); then _vornbd_cli_paths; else _filedir; fi ;;
        set)
            if ((position >= 1)); then
                _vornbd_cli_paths
                COMPREPLY=("${COMPREPLY[@]/%/=}")
                compopt -o nospace 2>/dev/null
            else
                _filedir
            fi ;;
        *) _filedir ;;
    esac
} &&
    complete -F _vornbd_cli vornbd-cli

# ex: filetype=sh
