#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shell completions: bash offers what each command's --help lists (so the two cannot drift
# apart) and completes the values it knows; the zsh file parses.
. "$(dirname "$0")/lib.sh"
completions=$(dirname "$0")/../../tools/completions

# complete WORD...: COMPREPLY for the last word, as bash computes it, one a line.
complete_words() {
    (
        . "$completions/xtui.bash"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        case $1 in
            xtui) _xtui ;;
            zelstream) _zelstream ;;
            *) _xtui_agent ;;
        esac
        printf '%s\n' "${COMPREPLY[@]}"
    )
}

expect_offers() {  # what, expected word, words...
    local what=$1 word=$2
    shift 2
    # Not a pipe into grep -q: under pipefail, grep leaving early would fail the check.
    local offered
    offered=$(complete_words "$@")
    grep -qxF -- "$word" <<<"$offered" || fail "$what: '$word' not offered for [$*]"
}

# Every option a help text names is offered after "-" (the help text is English here).
for command in confirm override warn status; do
    for option in $(LC_ALL=C "$XTUI" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        expect_offers "xtui $command" "$option" xtui "$command" -
    done
done
for option in $(LC_ALL=C "$XTUI_AGENT" --help | grep -o -- '^ *--[a-z][a-z-]*' | tr -d ' ' | sort -u); do
    expect_offers "xtui-agent" "$option" xtui-agent -
done

# The table: expected word, then the words on the line (the last one being completed).
while read -r expected words; do
    # shellcheck disable=SC2086
    expect_offers "table" "$expected" $words ''
done <<'TABLE'
confirm   xtui
status    xtui
--version xtui
allow     xtui-agent --answer
dialog    xtui-agent --ask
terminal  xtui-agent --notify
decode    zelstream
explain   zelstream
TABLE
expect_offers "zelstream decode" --json zelstream decode -
# --forget offers the programs with a remembered answer, by path and by file name.
mkdir -p "$XDG_STATE_HOME/xtui"
printf 'allow\t/usr/bin/text-editor\n' >"$XDG_STATE_HOME/xtui/remembered-answers"
chmod 600 "$XDG_STATE_HOME/xtui/remembered-answers"
expect_offers "--forget by path" /usr/bin/text-editor "$XTUI_AGENT" --forget /usr
expect_offers "--forget by name" text-editor "$XTUI_AGENT" --forget te
cd "$FONT_DIR" || exit 1
expect_offers "font files" Alpha.ttf xtui confirm --json Al
expect_offers "--fonts-from file" Beta.ttf xtui confirm --fonts-from Be
[ -z "$(complete_words xtui confirm --request '')" ] || fail "--request takes JSON, not a file"

if command -v zsh >/dev/null; then
    zsh -n "$completions/_xtui" || fail "_xtui does not parse"
    head -n1 "$completions/_xtui" | grep -qx '#compdef xtui xtui-agent zelstream' || fail "_xtui: #compdef line"
else
    # A package build without the nocheck dependencies, say; scripts/test installs zsh.
    echo "skipped: zsh is not installed, _xtui not parsed"
fi

finish
