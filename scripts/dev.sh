#!/usr/bin/env bash
# One entry point for developers and CI:
#   scripts/dev.sh setup   install the packages the build and tests need (apt-get)
#   scripts/dev.sh build   configure and build the linux preset
#   scripts/dev.sh test    setup, build, and run every test this machine can run,
#                          then cross-build for 32-bit Windows
#   scripts/dev.sh demo    setup, build, and run the main job on the simulated target
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest
          libcli11-dev binutils srecord g++-mingw-w64-i686 clang-format)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

build() {
    cmake --preset linux >/dev/null
    cmake --build --preset linux
}

test_all() {
    setup
    build
    ctest --preset linux -j "$(nproc)"
    cmake --preset mingw-i686 >/dev/null
    cmake --build --preset mingw-i686
}

demo() {
    setup
    build
    ./build/linux/tools/kestova-demo examples/blinky-lpc2148.hex
}

case "${1:-}" in
    setup) setup ;;
    build) setup; build ;;
    test) test_all ;;
    demo) demo ;;
    *) echo "usage: $0 setup|build|test|demo" >&2; exit 2 ;;
esac
