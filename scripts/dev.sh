#!/usr/bin/env bash
# One entry point for developers and CI:
#   scripts/dev.sh setup   install the packages the build and tests need (apt-get)
#   scripts/dev.sh build   configure and build the linux preset
#   scripts/dev.sh test    setup, build, and run every test this machine can run
#                          (also under ASan/UBSan and TSan, and the fuzz targets),
#                          then cross-build for 32-bit and 64-bit Windows and
#                          run the Windows tests under Wine (a 32-bit and a
#                          64-bit prefix)
#   scripts/dev.sh asan    the unit suite under AddressSanitizer and UBSan (build/linux-asan)
#   scripts/dev.sh tsan    the log and parallel programming tests under TSan (build/linux-tsan)
#   scripts/dev.sh fuzz    build the libFuzzer targets with clang (build/fuzz) and run
#                          each for FUZZ_SECONDS (60) from its seed corpus
#   scripts/dev.sh demo    setup, build, and run the main job on the simulated targets
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest
          libcli11-dev binutils srecord g++-mingw-w64-i686 clang-format
          clang libclang-rt-14-dev dpkg-dev time python3 man-db lintian zsh
          mingw-w64-tools libwine-dev wine wine32:i386 g++-mingw-w64-x86-64 wine64)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
    # wine32 is an i386 package.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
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

# The whole unit suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan() {
    cmake --preset linux-asan >/dev/null
    cmake --build --preset linux-asan
    ctest --preset linux-asan -L unit -j "$(nproc)"
}

# The log's concurrency test and programming in parallel under ThreadSanitizer.
tsan() {
    cmake --preset linux-tsan >/dev/null
    cmake --build --preset linux-tsan --target support_tests parallel_tests
    ctest --preset linux-tsan -j "$(nproc)"
}

# The libFuzzer targets, each run for a bounded time on a copy of its seed
# corpus (what they find stays in build/fuzz, the committed seeds stay as
# they are). A crash leaves its input in build/fuzz/findings/.
fuzz() {
    local dir="${FUZZ_BUILD_DIR:-build/fuzz}" seconds="${FUZZ_SECONDS:-60}" pids=() failed=0
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DISP_FUZZ=ON >/dev/null
    cmake --build "$dir" --target isp_fuzzers
    mkdir -p "$dir/findings"
    for seeds in tests/fuzz/corpus/*/; do
        local target
        target="$(basename "$seeds")"
        rm -rf "$dir/corpus/$target"
        mkdir -p "$dir/corpus/$target"
        cp "$seeds"* "$dir/corpus/$target/"
        "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
            "$dir/corpus/$target" >"$dir/$target.log" 2>&1 &
        pids+=("$!:$target")
    done
    for entry in "${pids[@]}"; do
        if wait "${entry%%:*}"; then
            echo "fuzz ${entry#*:}: $(grep -m1 '^stat::number_of_executed_units' \
                "$dir/${entry#*:}.log" || true)"
        else
            echo "fuzz ${entry#*:} FAILED; see $dir/${entry#*:}.log" >&2
            tail -40 "$dir/${entry#*:}.log" >&2
            failed=1
        fi
    done
    return "$failed"
}

test_all() {
    setup
    build
    ctest --preset linux -j "$(nproc)"
    asan
    tsan
    fuzz
    cmake --preset mingw-i686 >/dev/null
    cmake --build --preset mingw-i686
    # The automation servers under Wine, one test at a time in one prefix;
    # the programming runs use the simulators of the linux build above.
    ctest --test-dir build/mingw-i686 -L win --output-on-failure
    # The 64-bit servers in a 64-bit prefix, alone and beside the 32-bit ones
    # built above, and the distribution archive that carries both.
    cmake --preset mingw-x86_64 >/dev/null
    cmake --build --preset mingw-x86_64
    ctest --test-dir build/mingw-x86_64 -L win --output-on-failure
}

# Builds the two programmers and their simulators, then programs the sample
# images into the simulated targets and compares their flash (scripts/demo.sh).
demo() {
    setup
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target kestova-cli lpc-target-sim marivel-cli atmel-target-sim
    bash scripts/demo.sh build/linux/bin
}

case "${1:-}" in
    setup) setup ;;
    build) setup; build ;;
    test) test_all ;;
    asan) setup; asan ;;
    tsan) setup; tsan ;;
    fuzz) setup; fuzz ;;
    demo) demo ;;
    *) echo "usage: $0 setup|build|test|asan|tsan|fuzz|demo" >&2; exit 2 ;;
esac
