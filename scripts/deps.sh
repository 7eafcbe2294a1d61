# SPDX-License-Identifier: MIT
# Sourced by the project's commands: installs the Debian packages that a list names and that are
# not installed yet. Lists live in scripts/packages/, one package a line, '#' starts a comment.

xtui_missing_packages() {
    local list=$1 name
    while read -r name; do
        name=${name%%#*}
        name=$(echo "$name" | tr -d '[:space:]')
        [ -n "$name" ] || continue
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || echo "$name"
    done <"$list"
}

xtui_install_packages() {
    local missing
    missing=$(xtui_missing_packages "$1" | sort -u | tr '\n' ' ')
    [ -n "${missing// /}" ] || return 0
    echo "installing: $missing"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing
}
