# shellcheck shell=bash
# Shared by scripts/demo.sh and scripts/test.sh (sourced, not run).
#
# Both scripts must work on a machine that has never seen this project, so they
# install their Debian packages themselves; on a machine that has them already,
# the dpkg check below keeps a re-run free of apt entirely.

QTX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QTX_ROOT

qtx_say() { printf '==> %s\n' "$*"; }
qtx_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Prints the packages of the argument list that are not fully installed.
qtx_missing_packages() {
    local pkg status
    for pkg in "$@"; do
        status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)"
        # "ii " is installed; anything else (not known, removed, half-configured) is not.
        if [[ "$status" != ii* ]]; then
            printf '%s\n' "$pkg"
        fi
    done
}

# Installs whichever of the given packages are missing; does nothing when all are there.
qtx_ensure_packages() {
    command -v dpkg-query >/dev/null 2>&1 || qtx_die "dpkg-query not found: these scripts expect Debian 12"
    local missing
    missing="$(qtx_missing_packages "$@" | tr '\n' ' ')"
    missing="${missing% }"
    if [[ -z "$missing" ]]; then
        qtx_say "packages: all present"
        return 0
    fi
    local sudo=()
    if [[ "$(id -u)" -ne 0 ]]; then
        command -v sudo >/dev/null 2>&1 || qtx_die "need root (or sudo) to install: $missing"
        sudo=(sudo)
    fi
    qtx_say "installing missing packages: $missing"
    export DEBIAN_FRONTEND=noninteractive
    local try
    for try in 1 2 3; do
        if "${sudo[@]}" apt-get -qq update </dev/null; then
            break
        fi
        [[ $try -lt 3 ]] || qtx_die "apt-get update failed"
        sleep 5
    done
    # shellcheck disable=SC2086  # the list is meant to split into words
    "${sudo[@]}" apt-get -y -qq --no-install-recommends install $missing </dev/null >/dev/null \
        || qtx_die "apt-get install failed for: $missing"
    missing="$(qtx_missing_packages "$@" | tr '\n' ' ')"
    [[ -z "${missing// /}" ]] || qtx_die "still missing after install: $missing"
}

# Makes <dir> usable for a Ninja configure: a cache from another generator
# cannot be reused, so it is dropped (build folders hold nothing but output).
qtx_prepare_build_dir() {
    local dir="$1"
    if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
        qtx_say "$dir was configured with another generator: starting it afresh"
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    mkdir -p "$dir"
}

# True when the configured build tree in <dir> has a target of that name.
qtx_has_target() {
    cmake --build "$1" --target help 2>/dev/null | grep -Eq "^$2(:| )"
}
