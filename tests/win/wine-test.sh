#!/bin/sh
# Runs one step of the Windows tests under Wine, in the prefix of this test
# run (WINEPREFIX in the build tree, made by the "prefix" step).
#   wine-test.sh PREFIX prefix [ARCH]          make a fresh prefix, win32 (the default)
#                                              or win64
#   wine-test.sh PREFIX stop                   end the prefix's wineserver
#   wine-test.sh PREFIX run PROGRAM ARGS...    run a Windows program; a PROGRAM
#                                              "wine64:NAME" is started by the 64-bit
#                                              loader (the plain one starts the 32-bit
#                                              builtin of a name such as cscript)
#   wine-test.sh PREFIX unregister DLL...      regsvr32 /u twice per DLL, each 0
#   wine-test.sh PREFIX repeat COUNT SECONDS PROGRAM ARGS...
#       run a Windows program COUNT times; each run must end with 0 within
#       SECONDS (a run that does not end counts as a hang)
#   wine-test.sh PREFIX install FOLDER DLL...  copy the DLLs into C:\FOLDER of the prefix and
#       register them from there (regsvr32 started in that folder, so that
#       the folder's name needs no conversion on the command line)
#   wine-test.sh PREFIX uninstall FOLDER NAME...  regsvr32 /u twice per DLL in C:\FOLDER, each 0
#   wine-test.sh PREFIX unregister-with REGSVR32 DLL...   the same with that regsvr32
#   wine-test.sh PREFIX target SIM PORT FLASH IMAGE SKIP [SIMOPTION...] -- PROGRAM ARGS...
#       serve COM PORT by the Linux simulator SIM (a pty linked into the
#       prefix's dosdevices; SIMOPTIONs such as --baud N go to SIM), run the
#       program, stop the simulator and compare the flash it wrote (FLASH)
#       with IMAGE, except the SKIP byte offsets. A SKIP of "unfinished:
#       OFFSETS" expects a run that stopped early: the flash must differ from
#       the image outside OFFSETS.
set -eu
prefix=$1
step=$2
shift 2
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

launch() {
    case "$1" in
    wine64:*)
        program=${1#wine64:}
        shift
        "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$program" "$@"
        ;;
    *) wine "$@" ;;
    esac
}

case "$step" in
prefix)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # With wine64 installed a new prefix would be 64-bit unless told.
    WINEARCH=${1:-win32} wineboot -i >/dev/null 2>&1
    wineserver -w
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
run)
    launch "$@"
    ;;
repeat)
    count=$1 seconds=$2
    shift 2
    run=1
    while [ $run -le "$count" ]; do
        status=0
        timeout -k 5 "$seconds" wine "$@" || status=$?
        if [ $status -eq 124 ] || [ $status -eq 137 ]; then
            echo "run $run of $count did not end within $seconds s"
            exit 1
        fi
        [ $status -eq 0 ] || { echo "run $run of $count ended with $status"; exit 1; }
        run=$((run + 1))
    done
    echo "$count runs ended"
    ;;
unregister | unregister-with)
    regsvr32=regsvr32
    if [ "$step" = unregister-with ]; then
        regsvr32=$1
        shift
    fi
    for dll in "$@"; do
        for pass in 1 2; do
            launch "$regsvr32" /s /u "$dll" || { echo "regsvr32 /u $dll (pass $pass) failed: $?"; exit 1; }
        done
    done
    ;;
install)
    folder="$prefix/drive_c/$1"
    shift
    mkdir -p "$folder"
    for dll in "$@"; do
        cp "$dll" "$folder/"
        name=$(basename "$dll")
        (cd "$folder" && wine regsvr32 /s "$name") || { echo "regsvr32 $name in C:\\$(basename "$folder") failed: $?"; exit 1; }
    done
    ;;
uninstall)
    folder="$prefix/drive_c/$1"
    shift
    for name in "$@"; do
        for pass in 1 2; do
            (cd "$folder" && wine regsvr32 /s /u "$name") || { echo "regsvr32 /u $name (pass $pass) failed: $?"; exit 1; }
        done
    done
    ;;
target)
    sim=$1 port=$2 flash=$3 image=$4 skip=$5
    shift 5
    simOptions=""
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        simOptions="$simOptions $1"
        shift
    done
    [ $# -gt 0 ] && shift
    expect=match
    case "$skip" in
    unfinished:*) expect=unfinished skip=${skip#unfinished:} ;;
    esac
    link="$prefix/dosdevices/$(echo "$port" | tr 'A-Z' 'a-z')"
    rm -f "$flash"
    # shellcheck disable=SC2086  # the options are words
    "$sim" --link "$link" --flash-out "$flash" $simOptions >/dev/null &
    simPid=$!
    trap 'kill $simPid 2>/dev/null || true' EXIT
    tries=0
    while [ ! -L "$link" ]; do
        tries=$((tries + 1))
        [ $tries -le 500 ] || { echo "the simulator made no $link"; exit 1; }
        sleep 0.01
    done
    status=0
    launch "$@" || status=$?
    # A simulator that closed its line itself (a fault) has ended already.
    kill -TERM $simPid 2>/dev/null || true
    wait $simPid || true
    trap - EXIT
    rm -f "$link"
    [ $status -eq 0 ] || exit $status
    [ -s "$flash" ] || { echo "the simulator wrote no flash"; exit 1; }
    size=$(stat -c %s "$image")
    # Only the bytes named in SKIP may differ between image and flash.
    differ=$(cmp -l -n "$size" "$image" "$flash" | awk '{print $1 - 1}' | tr '\n' ' ' || true)
    first=""
    for offset in $differ; do
        case " $skip " in
        *" $offset "*) ;;
        *) first=$offset; break ;;
        esac
    done
    if [ "$expect" = match ]; then
        [ -z "$first" ] || { echo "flash differs from the image at offset $first"; exit 1; }
        echo "flash matches the image ($size bytes)"
    else
        [ -n "$first" ] || { echo "flash holds the whole image after a run that stopped early"; exit 1; }
        echo "flash is not fully programmed: it first differs from the image at offset $first"
    fi
    ;;
*)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
