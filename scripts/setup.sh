#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt that is not yet present.
# Idempotent and quiet when everything is installed already.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# A line is a package name, optionally followed by --no-install-recommends for a package whose
# recommended packages are not wanted.
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed 's/\s*#.*//' | awk 'NF')
missing=()
missing_bare=()
for line in "${wanted[@]}"; do
    read -r pkg flag <<<"$line"
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        if [ "${flag:-}" = "--no-install-recommends" ]; then
            missing_bare+=("$pkg")
        else
            missing+=("$pkg")
        fi
    fi
done

if [ $((${#missing[@]} + ${#missing_bare[@]})) -gt 0 ]; then
    echo "setup: installing $((${#missing[@]} + ${#missing_bare[@]})) package(s): ${missing[*]} ${missing_bare[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    if [ ${#missing_bare[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_bare[@]}" >/dev/null
    fi
fi

# Node.js runs the page tests. Debian's nodejs/npm are installed only when no node is present, so a
# node from another Debian-format source is left alone.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing nodejs and npm"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm >/dev/null
fi

# npm packages for the browser tests, installed from the lock file when one exists.
if [ -f "$here/../package.json" ]; then
    if [ ! -d "$here/../node_modules" ] || [ "$here/../package-lock.json" -nt "$here/../node_modules" ]; then
        (cd "$here/.." && npm ci --no-audit --no-fund --silent && touch node_modules)
    fi
fi
