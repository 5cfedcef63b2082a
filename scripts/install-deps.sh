#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs, by set:
#
#   scripts/install-deps.sh [SET...]      (default: build)
#
#   build    compile kestoflash, kestoflash-cli and kestoflash-sim
#   test     the tests, benchmarks, fuzzing (clang) and the Xvfb screenshots
#   package  manual pages, icons, the Debian package and the checks of what it installs
#
# Idempotent: when everything is already there it only checks and returns. apt-get
# needs root: as another user it says so and goes through sudo.
set -euo pipefail

declare -A SETS=(
    [build]="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev
             libcli11-dev nlohmann-json3-dev"
    [test]="libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev xvfb xauth imagemagick"
    [package]="help2man librsvg2-bin dpkg-dev file desktop-file-utils appstream bash-completion lintian"
)

sets=("$@")
if ((${#sets[@]} == 0)); then
    sets=(build)
fi
packages=()
for set in "${sets[@]}"; do
    if [[ -z ${SETS[$set]+known} ]]; then
        echo "install-deps: unknown set '$set' (known: ${!SETS[*]})" >&2
        exit 2
    fi
    read -ra words <<<"${SETS[$set]//$'\n'/ }"
    packages+=("${words[@]}")
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: installing ${missing[*]} needs root; run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]} needs root: asking sudo" >&2
    SUDO=(sudo)
else
    echo "install-deps: installing ${missing[*]}" >&2
fi
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
