#!/usr/bin/env bash
# The main job on the built-in simulators: program the sample images into a
# simulated LPC2148 and a simulated AT89C51 (each behind a pseudo-terminal,
# paced at 115200 baud so the progress is real), then compare what each
# target's flash holds with the image.
#   scripts/demo.sh [BIN_DIR]     BIN_DIR: the built programs (build/linux/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

bin="${1:-build/linux/bin}"
baud=115200
lpc_hex=examples/blinky-lpc2148.hex
atmel_hex=examples/blinky-at89c51.hex
work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo.XXXXXX")"
# The libraries' log settings go to the demo's folder, not to /etc.
export KESTOVA_LOG_SETTINGS="$work/kestova-log.conf" MARIVEL_LOG_SETTINGS="$work/marivel-log.conf"
printf 'level=0\npath=%s/\n' "$work" | tee "$KESTOVA_LOG_SETTINGS" >"$MARIVEL_LOG_SETTINGS"

sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator; its first stdout line is the port. Sets $port and $sim_pid.
start_sim() {
    local name="$1"
    shift
    "$bin/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pid=$!
    sims+=("$sim_pid")
    port=""
    for _ in $(seq 1 100); do
        port="$(head -n 1 "$work/$name.out" 2>/dev/null || true)"
        [ -n "$port" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "demo: $name did not start:" >&2
    cat "$work/$name.err" >&2
    exit 1
}

# Stops a simulator with SIGTERM; it writes its flash on the way out.
stop_sim() {
    kill -TERM "$1"
    wait "$1"
}

# The image's offset and length ("Offset: 0x... Start: 0x... Len: 0x...").
placement() {
    sed -n 's/^Offset: \(0x[0-9A-Fa-f]*\) Start: 0x[0-9A-Fa-f]* Len: \(0x[0-9A-Fa-f]*\).*/\1 \2/p' "$1"
}

# Bytes [from, from+count) of a file, as hex text.
bytes_hex() {
    od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}

# LE 32-bit word at byte offset of a file.
word_at() {
    local b
    b="$(bytes_hex "$1" "$2" 4)"
    echo $((16#${b:6:2}${b:4:2}${b:2:2}${b:0:2}))
}

verdicts=()
failed=0

echo "== LPC2148 (kestova) =="
start_sim lpc-target-sim --part LPC2148 --baud "$baud" --flash-out "$work/lpc-flash.bin"
lpc_sim=$sim_pid
lpc_status=0
"$bin/kestova" program "$lpc_hex" --port "$port" --baud "$baud" --progress bar || lpc_status=$?
stop_sim "$lpc_sim"

# MARIVEL-DEMO: the Atmel half (marivel and atmel-target-sim).
echo "== AT89C51 (marivel) =="
atmel_status=0
if [ -x "$bin/atmel-target-sim" ] && [ -x "$bin/marivel" ]; then
    start_sim atmel-target-sim --baud "$baud" --flash-out "$work/atmel-flash.bin"
    atmel_sim=$sim_pid
    "$bin/marivel" program "$atmel_hex" --port "$port" --baud "$baud" --progress bar ||
        atmel_status=$?
    stop_sim "$atmel_sim"
else
    atmel_status=-1
fi

echo "== flash compared with the images =="
# LPC: the programmer writes the vector checksum into the word at 0x14, so
# every other byte must equal the image, and the eight vectors with the
# patched word must sum to 0.
if [ "$lpc_status" -ne 0 ]; then
    verdicts+=("LPC2148: programming failed (exit $lpc_status)")
    failed=1
else
    "$bin/kestova" image "$lpc_hex" --bin "$work/lpc-image.bin" >"$work/lpc-image.txt"
    read -r offset length < <(placement "$work/lpc-image.txt")
    offset=$((offset)) length=$((length))
    image_head="$(bytes_hex "$work/lpc-image.bin" 0 20)$(bytes_hex "$work/lpc-image.bin" 24 $((length - 24)))"
    flash_head="$(bytes_hex "$work/lpc-flash.bin" "$offset" 20)$(bytes_hex "$work/lpc-flash.bin" $((offset + 24)) $((length - 24)))"
    sum=0
    for k in 0 1 2 3 4 5 6 7; do
        sum=$(((sum + $(word_at "$work/lpc-flash.bin" $((offset + 4 * k)))) & 0xFFFFFFFF))
    done
    printf -v patched '0x%08X' "$(word_at "$work/lpc-flash.bin" $((offset + 0x14)))"
    printf -v original '0x%08X' "$(word_at "$work/lpc-image.bin" 0x14)"
    if [ "$image_head" = "$flash_head" ] && [ "$sum" -eq 0 ]; then
        verdicts+=("LPC2148: OK, $length bytes equal to $lpc_hex (vector checksum at 0x14: $original in the file, $patched written; the vectors sum to 0)")
    else
        verdicts+=("LPC2148: MISMATCH between the simulated flash and $lpc_hex")
        failed=1
    fi
fi
if [ "$atmel_status" -eq -1 ]; then
    verdicts+=("AT89C51: skipped (marivel or atmel-target-sim not built)")
elif [ "$atmel_status" -ne 0 ]; then
    verdicts+=("AT89C51: programming failed (exit $atmel_status)")
    failed=1
else
    "$bin/marivel" image "$atmel_hex" --bin "$work/atmel-image.bin" >"$work/atmel-image.txt"
    read -r offset length < <(placement "$work/atmel-image.txt")
    offset=$((offset)) length=$((length))
    if [ "$(bytes_hex "$work/atmel-image.bin" 0 "$length")" = \
        "$(bytes_hex "$work/atmel-flash.bin" "$offset" "$length")" ]; then
        verdicts+=("AT89C51: OK, $length bytes equal to $atmel_hex")
    else
        verdicts+=("AT89C51: MISMATCH between the simulated flash and $atmel_hex")
        failed=1
    fi
fi
for line in "${verdicts[@]}"; do echo "  $line"; done
if [ "$failed" -eq 0 ] && [ "$atmel_status" -eq -1 ]; then
    echo "demo: the simulated LPC2148 holds its image (the Atmel half was not built)"
elif [ "$failed" -eq 0 ]; then
    echo "demo: both simulated targets hold their images"
else
    echo "demo: FAILED" >&2
fi
exit "$failed"
